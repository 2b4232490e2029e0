#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tesserin {

struct AppState;

// When the service has renamed the signed-in account but settings.json could not be written,
// the run goes on under the new name and the account's cache already carries it; only the file
// still holds the old one. This record, beside the caches, is how the next start learns the new
// name: the service address, the SHA-256 (hex) of the bearer token, the name settings.json
// holds and the new one, as JSON with these keys:
//
//   {"server_url": …, "token_sha256": …, "old_username": …, "new_username": …}
//
// The token itself never goes in: the data folder is not as closely kept as the settings.
inline constexpr const char *kRenamedSessionFileName = "renamed-session.json";

std::filesystem::path renamed_session_path(const std::filesystem::path &data_dir);

// Records that the run's session (app.settings, already under the new name) was renamed from
// `old_name`, which settings.json could not take. Written atomically, owner-only; a record that
// cannot be written is logged and the run goes on.
void record_renamed_session(AppState &app, const std::string &old_name);

// Called by every save that succeeds: the file then holds the run's session under the name it goes
// by, and the record goes. Touches the disk only while app.renamed_session_recorded is set.
void forget_renamed_session(AppState &app);

// At start, once the settings are loaded and before the account's cache is opened. A record of
// the session settings.json holds (same service, token and old name) renames the run's account
// as a kept change of save_app_settings; answers the name the file held, for the caller to bring
// along what is still under it. A record of any other session is removed and nothing changes.
// A run that could not read settings.json leaves the record for a start that can.
std::optional<std::string> apply_renamed_session(AppState &app);

} // namespace tesserin
