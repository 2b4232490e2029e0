#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "models/expected.h"

namespace tesserin {

struct Settings;

// When the service renames the signed-in account, settings.json and the account's cache file
// (named after the account) each take the new name, and the program can stop, or a step fail,
// between the two. This record, beside the caches, says what the account is called and where its
// file is while the two may be apart (cache/account_home.h writes it before either moves): the
// service address, the SHA-256 (hex) of the bearer token, the name settings.json holds, the name
// the cache file is under and the name the account has now, as JSON with these keys:
//
//   {"server_url": …, "token_sha256": …, "settings_username": …, "cache_username": …, "new_username": …}
//
// A record with one "old_username" in place of the two (as the program wrote it before it told
// them apart) stood for both, and is read so. The token itself never goes in: the data folder is
// not as closely kept as the settings.
inline constexpr const char *kRenamedSessionFileName = "renamed-session.json";

struct RenamedSession {
    std::string server_url;
    std::string token_sha256;
    std::string settings_username; // what settings.json holds
    std::string cache_username;    // what the account's cache file is named after
    std::string new_username;      // what the service calls the account

    bool operator==(const RenamedSession &) const = default;
};

std::filesystem::path renamed_session_path(const std::filesystem::path &data_dir);

std::string token_sha256(const std::string &token);

// Whether `settings` holds a session of the service at `server_url` whose token has that digest.
// The token stays with the account through its renames, so this is the account whatever names the
// two go by; signed out, it is no session's.
bool holds_session(const Settings &settings, const std::string &server_url, const std::string &token_digest);

// Whether the record is of the session `settings` holds.
bool is_record_of(const RenamedSession &record, const Settings &settings);

// What is at the record's place in `data_dir`.
struct RecordOnDisk {
    enum class Kind {
        kNone,       // nothing there
        kRecord,     // a record, in `record`
        kUnreadable, // something that cannot be read now (`error`): it may name a file, and stays
        kBroken,     // read, but no record of any format
    };
    Kind kind = Kind::kNone;
    RenamedSession record;
    std::string error;
};

RecordOnDisk read_renamed_session(const std::filesystem::path &data_dir);

// Written atomically and owner-only (a start removes what a write that never ended leaves:
// remove_replace_leftovers).
Status write_renamed_session(const std::filesystem::path &data_dir, const RenamedSession &record);

// A record that is not there counts as removed.
Status remove_renamed_session(const std::filesystem::path &data_dir);

// Moves a record that is no record aside (renamed-session.json.broken-TIME) rather than dropping
// what it may say; answers the new path or the error.
Expected<std::filesystem::path> set_aside_broken_record(const std::filesystem::path &data_dir);

} // namespace tesserin
