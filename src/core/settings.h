#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "models/expected.h"

namespace tesserin {

// The service address used when none is configured (a build setting).
inline constexpr const char *kDefaultServerUrl = TESSERIN_DEFAULT_SERVER;

// Everything remembered between runs; written whole to settings.json in this key order.
struct Settings {
    std::string server_url;
    std::string token;
    std::string username;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar_url;
    std::string role;
    std::int64_t cache_retention_days = 30;
    std::string theme = "red";
    std::string sound_choice = "system";
    std::vector<std::int64_t> channel_order;
    std::string custom_color = "#c8102e";

    bool operator==(const Settings &) const = default;
};

// The record used when settings.json cannot be used at all (empty theme and sound choice).
Settings default_settings();

// What start-up found in settings.json.
struct LoadedSettings {
    Settings settings;
    // Why the file that is there could not be read (no permission, a folder in its place, a
    // read error); absent when it was read or is missing. Such a file may hold the session and
    // every setting, so it is left as it is and this run writes nothing over it: after the cause
    // is removed, the next start has them all again.
    std::optional<std::string> unreadable;
};

// Never fails: a missing, unreadable or invalid file gives default_settings(). Only a file that
// was read and cannot be used is set aside (renamed beside it, logged); an unreadable one stays.
LoadedSettings read_settings_file(const std::filesystem::path &path);
Settings load_settings(const std::filesystem::path &path);

// What settings.json holds now, read without a word in the log or a change on disk (a file that
// cannot be parsed stays where it is): absent when the file cannot be read or parsed, a record
// without a session when there is none.
std::optional<Settings> peek_settings_file(const std::filesystem::path &path);

// The exact pretty form of settings.json.
std::string settings_to_text(const Settings &settings);

// Writes the whole file (atomically, owner-only). Fails with the system's error text (io_error_text).
Status save_settings(const std::filesystem::path &path, const Settings &settings);

// Saves a record that holds no session (a sign-out) so that the old token is gone from the disk
// even when save_settings cannot write: the file is then rewritten in place, which needs no room
// beside it, and when even that fails it is removed. Answers save_settings' error unless the
// file ends up holding the whole record.
Status save_signed_out_settings(const std::filesystem::path &path, const Settings &settings);

// The part of the record that says which account is signed in on which service. A token is
// only ever stored beside the address of the service that issued it.
struct StoredSession {
    std::string server_url;
    std::string token;
    std::string username;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar_url;
    std::string role;

    bool operator==(const StoredSession &) const = default;
};

StoredSession stored_session(const Settings &settings);
void put_session(Settings &settings, const StoredSession &session);

struct AppState;

// One change to the run's record (a preference, the session, the address), which a save applies
// to the record it writes. It may be kept and applied again by a later save, so it owns every
// value it sets (captures by value).
using SettingsChange = std::function<void(Settings &settings)>;

// What becomes of a change that could not be saved.
enum class UnsavedChange {
    kKept,    // the run goes on with it; the next save that succeeds writes it too
    kDropped, // the run's record stays as it was
};

// What a change did to the run's session, which decides whether a session the run did not sign
// in to may stay in the file beside it.
struct SessionMove {
    enum class Kind {
        kNone,    // the session is as it was
        kAddress, // only the address changed, to `address`
        kAccount, // signed in, signed out or renamed
    };
    Kind kind = Kind::kNone;
    std::string address;
};

// A change the run went on with while settings.json could not be read.
struct KeptChange {
    SettingsChange change;
    SessionMove move;
};

// The run's saves: `change` applied to the run's record, written with save_settings at
// app.settings_path, and the result made the run's record, so that the two agree, but for a
// session the run did not sign in to (below).
//
// When the file was there at start but could not be read, the run starts signed out and each
// save reads the file afresh first. While it still cannot be read the save is refused, with a
// [settings] log line and an error text that says why: writing would replace a session and
// settings this run never saw. A kept change stays in the run's record and in
// app.unsaved_changes. Once the file can be read, the kept changes and then this one are applied,
// in order, to what the file holds, and the run goes on with that record but for its session:
// it stays signed out on its own address, as the page's sign-in screen shows it. The file's
// address and session, which were never this run's, stay in the file (app.file_session) until
// the run signs in, signs out or moves to another service; an address of the same service in
// another spelling keeps them, so a token is never written beside another service's address.
Status save_app_settings(AppState &app, const SettingsChange &change, UnsavedChange unsaved = UnsavedChange::kKept);
// The same for a change that signs out, written with save_signed_out_settings: no session is
// left in the file, also none the run did not sign in to.
Status save_app_signed_out_settings(AppState &app, const SettingsChange &change);

} // namespace tesserin
