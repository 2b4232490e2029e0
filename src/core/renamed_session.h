#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tesserin {

struct AppState;

// When the service has renamed the signed-in account but settings.json could not be written,
// the run goes on under the new name and the account's cache usually carries it; only the file
// still holds the old one. When the file took the new name but the cache file could not follow,
// the cache is what stays under the old name. This record, beside the caches, is how the next
// start learns the new name, and where a cache file that could not follow stayed: the service
// address, the SHA-256 (hex) of the bearer token, the old name (the one settings.json holds until
// a start has saved the new one, and the one the cache file is under until it has followed) and
// the new one, as JSON with these keys:
//
//   {"server_url": …, "token_sha256": …, "old_username": …, "new_username": …}
//
// The token itself never goes in: the data folder is not as closely kept as the settings.
inline constexpr const char *kRenamedSessionFileName = "renamed-session.json";

std::filesystem::path renamed_session_path(const std::filesystem::path &data_dir);

// Where the account's cache file went when the account was renamed.
enum class RenamedCache {
    kFollowed, // nothing of it is under the old name
    kLeft,     // the file, or a log file of it, may still be under the old name
};

// Records that the run's session (app.settings, already under the new name) was renamed from
// `old_name`, which settings.json could not take. Written atomically, owner-only; a record that
// cannot be written is logged and the run goes on.
void record_renamed_session(AppState &app, const std::string &old_name, RenamedCache cache);

// Records that the run's account, renamed from `cache_name` and saved under its new name
// (app.settings), has its cache file still under `cache_name`, which it could not leave: the next
// start brings the file along (a record whose new name settings.json holds). Written as
// record_renamed_session writes; a record that cannot be written is logged.
void record_cache_left_behind(AppState &app, const std::string &cache_name);

// The name the account's cache file is under: the run's own name, unless a record says that an
// earlier rename of this account left the file under the name it started from.
std::string renamed_cache_name(const AppState &app);

// Called by every save that succeeds: the file then holds the run's session under the name it goes
// by, and the record goes, unless the account's cache file may still be under the old name while
// the run goes by the record's new one: a start must then find the record to bring the file
// along. Touches the disk only while app.renamed_settings_behind or renamed_cache_behind is set.
void forget_renamed_session(AppState &app);

// At start, once the settings are loaded and before the account's cache is opened. A record of
// the session settings.json holds (same service and token, and the old name) renames the run's
// account as a kept change of save_app_settings; answers the name the file held, for the caller
// to bring along what is still under it and to tell settle_renamed_cache how that went. A record
// whose new name the file already holds (an earlier start saved it but could not move the cache)
// answers the old name as well. A record of any other session is removed and nothing changes.
// A run that could not read settings.json leaves the record for a start that can.
std::optional<std::string> apply_renamed_session(AppState &app);

// After apply_renamed_session, once the caller has brought the cache along. The record goes when
// settings.json has taken the new name too; a cache left under the old name keeps it, whatever
// the run's saves do, for the next start to try again.
void settle_renamed_cache(AppState &app, RenamedCache cache);

} // namespace tesserin
