#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace tesserin {

struct AppState;

// When the service renames the signed-in account, settings.json and the account's cache file
// (named after the account) each have to take the new name, and either may fail to while the run
// goes on under it. The two can part: one rename may move the file but miss the settings, the
// next the other way round. This record, beside the caches, is how a later rename, the sign-out
// and the next start learn what is still under another name: the service address, the SHA-256
// (hex) of the bearer token, the name settings.json holds, the name the cache file is under and
// the name the account has now, as JSON with these keys:
//
//   {"server_url": …, "token_sha256": …, "settings_username": …, "cache_username": …, "new_username": …}
//
// A record with one "old_username" in place of the two (as the program wrote it before it told
// them apart) stood for both, and is read so. The token itself never goes in: the data folder is
// not as closely kept as the settings.
inline constexpr const char *kRenamedSessionFileName = "renamed-session.json";

std::filesystem::path renamed_session_path(const std::filesystem::path &data_dir);

// Where the account's cache file went when the account was renamed.
enum class RenamedCache {
    kFollowed, // nothing of it is under the name it was under
    kLeft,     // the file, or a log file of it, may still be there
};

// Records where the run's account (app.settings, already under the name it has now) stands: the
// name settings.json holds and the name its cache file is under. Once both are its own, the
// record goes. Written atomically, owner-only; a record that cannot be written is logged and the
// run goes on.
void record_renamed_session(AppState &app, const std::string &settings_name, const std::string &cache_name);

// The name settings.json holds for the run's account: the run's own name, unless a record says
// that an earlier rename has not reached the file.
std::string renamed_settings_name(const AppState &app);

// The name the account's cache file is under: the run's own name, unless a record says that an
// earlier rename, or a start, could not take the file along.
std::string renamed_cache_name(const AppState &app);

// Called by every save that succeeds: settings.json then holds the run's session under the name it
// goes by, and the record goes, unless the account's cache file is still under another name: a
// start must then find the record to bring the file along. Touches the disk only while
// app.renamed_settings_behind or renamed_cache_behind is set.
void forget_renamed_session(AppState &app);

// At start, once the settings are loaded and before the account's cache is opened. A record of
// the session settings.json holds (same service and token) whose new name the file does not hold
// yet renames the run's account as a kept change of save_app_settings. Answers the name the
// account's cache file is under when that is not the account's own, for the caller to bring the
// file along and to tell settle_renamed_cache how that went. A record of any other session is
// removed and nothing changes. A run that could not read settings.json leaves the record for a
// start that can.
std::optional<std::string> apply_renamed_session(AppState &app);

// Once the caller has tried to bring the cache file along (at start, or before a sign-out). The
// record goes when settings.json has taken the new name too; a file left under the other name
// keeps it, whatever the run's saves do, for the next start to try again.
void settle_renamed_cache(AppState &app, RenamedCache cache);

} // namespace tesserin
