#pragma once

#include <cstdint>
#include <filesystem>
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

// Never fails: a missing, unreadable or invalid file gives default_settings().
Settings load_settings(const std::filesystem::path &path);

// The exact pretty form of settings.json.
std::string settings_to_text(const Settings &settings);

// Writes the whole file (atomically, owner-only). Fails with the system's error text (io_error_text).
Status save_settings(const std::filesystem::path &path, const Settings &settings);

// Saves a record that holds no session (a sign-out) so that the old token is gone from the disk
// even when save_settings cannot write: the file is then rewritten in place, which needs no room
// beside it, and when even that fails it is removed. Answers save_settings' error unless the
// file ends up holding the whole record.
Status save_signed_out_settings(const std::filesystem::path &path, const Settings &settings);

} // namespace tesserin
