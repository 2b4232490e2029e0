#include "core/settings.h"

#include <array>
#include <fstream>
#include <iterator>
#include <string_view>

#include "core/preference_values.h"
#include "core/white_space.h"
#include "models/json.h"
#include "models/json_fields.h"
#include "platform/files.h"

namespace tesserin {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";
constexpr std::size_t kFieldCount = 11;
// The token lives in this file, so neither it nor its folder is readable by anybody else.
constexpr unsigned kSettingsFileMode = 0600;
constexpr fs::perms kOwnerOnlyFolder = fs::perms::owner_all;

// Reads one field from its JSON value; false when the value has the wrong kind.
bool read_text(const Json &value, std::string &field)
{
    if (!value.is_string())
        return false;
    field = value.get<std::string>();
    return true;
}

bool read_optional_text(const Json &value, std::optional<std::string> &field)
{
    if (value.is_null()) {
        field.reset();
        return true;
    }
    if (!value.is_string())
        return false;
    field = value.get<std::string>();
    return true;
}

bool read_integer(const Json &value, std::int64_t &field)
{
    const auto number = as_int64(value);
    if (!number)
        return false;
    field = *number;
    return true;
}

bool read_integer_list(const Json &value, std::vector<std::int64_t> &field)
{
    if (!value.is_array())
        return false;
    std::vector<std::int64_t> list;
    list.reserve(value.size());
    for (const Json &item : value) {
        const auto number = as_int64(item);
        if (!number)
            return false;
        list.push_back(*number);
    }
    field = std::move(list);
    return true;
}

// The eleven keys in declaration order, which is also the order of the array form.
struct Field {
    std::string_view name;
    bool (*read)(const Json &value, Settings &settings); // false: the value has the wrong kind
};

constexpr std::array<Field, kFieldCount> kFields = {{
    {"server_url", [](const Json &v, Settings &s) { return read_text(v, s.server_url); }},
    {"token", [](const Json &v, Settings &s) { return read_text(v, s.token); }},
    {"username", [](const Json &v, Settings &s) { return read_text(v, s.username); }},
    {"display_name", [](const Json &v, Settings &s) { return read_optional_text(v, s.display_name); }},
    {"avatar_url", [](const Json &v, Settings &s) { return read_optional_text(v, s.avatar_url); }},
    {"role", [](const Json &v, Settings &s) { return read_text(v, s.role); }},
    {"cache_retention_days", [](const Json &v, Settings &s) { return read_integer(v, s.cache_retention_days); }},
    {"theme", [](const Json &v, Settings &s) { return read_text(v, s.theme); }},
    {"sound_choice", [](const Json &v, Settings &s) { return read_text(v, s.sound_choice); }},
    {"channel_order", [](const Json &v, Settings &s) { return read_integer_list(v, s.channel_order); }},
    {"custom_color", [](const Json &v, Settings &s) { return read_text(v, s.custom_color); }},
}};

std::optional<Settings> settings_from_value(const Json &value)
{
    Settings settings; // missing keys keep these member defaults
    if (value.is_object()) {
        for (const auto &[key, item] : value.items()) {
            for (const Field &field : kFields) {
                if (key == field.name && !field.read(item, settings))
                    return std::nullopt;
            }
        }
        return settings;
    }
    if (value.is_array()) {
        if (value.size() > kFieldCount)
            return std::nullopt;
        for (std::size_t index = 0; index < value.size(); ++index) {
            if (!kFields[index].read(value[index], settings))
                return std::nullopt;
        }
        return settings;
    }
    return std::nullopt;
}

std::optional<std::string> read_whole_file(const fs::path &path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    if (file.bad())
        return std::nullopt;
    return text;
}

// Group or other access to the folder that holds the token is taken away; a folder we do not
// own is left as it is.
void restrict_folder(const fs::path &folder)
{
    std::error_code ignored;
    const auto status = fs::status(folder, ignored);
    if (ignored || (status.permissions() & (fs::perms::group_all | fs::perms::others_all)) == fs::perms::none)
        return;
    fs::permissions(folder, kOwnerOnlyFolder, fs::perm_options::replace, ignored);
}

} // namespace

Settings default_settings()
{
    Settings settings;
    settings.server_url = kDefaultServerUrl;
    settings.theme.clear();
    settings.sound_choice.clear();
    return settings;
}

Settings load_settings(const std::filesystem::path &path)
{
    const auto text = read_whole_file(path);
    // The JSON reader would skip a byte-order mark; in this file it is not white space.
    if (!text || text->starts_with(kUtf8ByteOrderMark))
        return default_settings();
    const auto value = parse_strict(*text);
    if (!value)
        return default_settings();
    auto settings = settings_from_value(*value);
    if (!settings)
        return default_settings();

    if (is_blank(settings->server_url))
        settings->server_url = kDefaultServerUrl;
    settings->theme = normalize_theme(settings->theme);
    settings->sound_choice = normalize_sound_choice(settings->sound_choice);
    settings->custom_color = normalize_custom_color(settings->custom_color);
    return *settings;
}

std::string settings_to_text(const Settings &settings)
{
    Json value = Json::object();
    value["server_url"] = settings.server_url;
    value["token"] = settings.token;
    value["username"] = settings.username;
    value["display_name"] = optional_to_json(settings.display_name);
    value["avatar_url"] = optional_to_json(settings.avatar_url);
    value["role"] = settings.role;
    value["cache_retention_days"] = settings.cache_retention_days;
    value["theme"] = settings.theme;
    value["sound_choice"] = settings.sound_choice;
    value["channel_order"] = settings.channel_order;
    value["custom_color"] = settings.custom_color;
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

Status save_settings(const std::filesystem::path &path, const Settings &settings)
{
    // Written beside the target and renamed over it, so a crash or a full disk never leaves a
    // half-written file where the next start reads its session.
    const Status result = replace_file(path, settings_to_text(settings), kSettingsFileMode);
    if (!result)
        return result;
    if (path.has_parent_path()) // never the working folder of whoever started us
        restrict_folder(path.parent_path());
    return result;
}

} // namespace tesserin
