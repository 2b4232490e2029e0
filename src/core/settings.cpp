#include "core/settings.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "core/app_state.h"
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
constexpr int kMaxNestingDepth = 128;
constexpr std::string_view kBrokenMark = ".broken-";

// Thrown from the parser callback to end a parse that must fail.
struct TooDeep {};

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

// The record a readable file holds: every field whose value has the right kind, the missing-key
// value for every other one. The keys of the fields that had the wrong kind go to `wrong`.
std::optional<Settings> settings_from_value(const Json &value, std::vector<std::string_view> &wrong)
{
    Settings settings; // missing keys keep these member defaults
    if (value.is_object()) {
        for (const Field &field : kFields) {
            const auto item = value.find(field.name);
            if (item != value.end() && !field.read(*item, settings))
                wrong.push_back(field.name);
        }
        return settings;
    }
    if (value.is_array()) {
        // Elements past the eleventh name nothing and are skipped like unknown keys.
        for (std::size_t index = 0; index < value.size() && index < kFieldCount; ++index) {
            if (!kFields[index].read(value[index], settings))
                wrong.push_back(kFields[index].name);
        }
        return settings;
    }
    return std::nullopt;
}

// One JSON value and nothing but white space after it. A repeated key keeps its last value, as
// a hand-edited file that says a thing twice usually means the later line.
std::optional<Json> parse_settings_text(std::string_view text)
{
    // Deeper values are refused: each level costs a stack frame to read and to free.
    auto limit_depth = [](int depth, Json::parse_event_t, Json &) {
        if (depth > kMaxNestingDepth)
            throw TooDeep{};
        return true;
    };
    try {
        Json value = Json::parse(text.begin(), text.end(), limit_depth, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    } catch (const TooDeep &) {
        return std::nullopt;
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

std::string joined(const std::vector<std::string_view> &names)
{
    std::string text;
    for (std::string_view name : names) {
        if (!text.empty())
            text += ", ";
        text += name;
    }
    return text;
}

// The file would be overwritten by the next save; a copy beside it keeps what it held (a
// token, an address) for whoever wants to recover it.
void set_aside_broken_file(const fs::path &path)
{
    auto moved = rename_to_free_name(path, path.filename().string() + std::string(kBrokenMark) + local_time_stamp(),
                                     std::string());
    if (moved)
        std::fprintf(stderr, "[settings] 设置文件无法解析，已移至 %s，使用默认设置\n", moved->string().c_str());
    else
        std::fprintf(stderr, "[settings] 设置文件无法解析，也无法移开（%s），使用默认设置\n", moved.error().c_str());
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

namespace {

// read_settings_file without its line for a file that cannot be read: a save that finds it still
// so says it in its own.
LoadedSettings read_settings(const fs::path &path)
{
    auto text = read_regular_file(path);
    if (!text)
        return LoadedSettings{default_settings(), path.string() + "：" + text.error()};
    if (!*text)
        return LoadedSettings{default_settings(), std::nullopt};
    std::optional<Json> value;
    // The JSON reader would skip a byte-order mark; in this file it is not white space.
    if (!(*text)->starts_with(kUtf8ByteOrderMark))
        value = parse_settings_text(**text);
    std::vector<std::string_view> wrong;
    auto settings = value ? settings_from_value(*value, wrong) : std::nullopt;
    if (!settings) {
        set_aside_broken_file(path);
        return LoadedSettings{default_settings(), std::nullopt};
    }
    if (!wrong.empty())
        std::fprintf(stderr, "[settings] 设置项类型不符，已用默认值：%s\n", joined(wrong).c_str());

    if (is_blank(settings->server_url))
        settings->server_url = kDefaultServerUrl;
    settings->theme = normalize_theme(settings->theme);
    settings->sound_choice = normalize_sound_choice(settings->sound_choice);
    settings->custom_color = normalize_custom_color(settings->custom_color);
    return LoadedSettings{std::move(*settings), std::nullopt};
}

// Why a save of this run is refused, logged.
Status refuse_unread_file(const std::string &reason)
{
    std::fprintf(stderr, "[settings] 未保存设置：设置文件在启动时无法读取（%s）\n", reason.c_str());
    return fail("设置文件无法读取（" + reason + "），为免覆盖其中的登录信息和设置，本次运行不保存更改；" +
                "请恢复后重新启动");
}

using SettingsWriter = Status (*)(const fs::path &path, const Settings &settings);

Status save_change(AppState &app, const SettingsChange &change, UnsavedChange unsaved, SettingsWriter write)
{
    Settings next = app.settings;
    if (app.settings_unreadable) {
        LoadedSettings now = read_settings(app.settings_path);
        if (now.unreadable) {
            app.settings_unreadable = std::move(now.unreadable);
            if (unsaved == UnsavedChange::kKept)
                change(app.settings);
            return refuse_unread_file(*app.settings_unreadable);
        }
        next = std::move(now.settings);
    }
    change(next);
    Status saved = write(app.settings_path, next);
    if (!saved) {
        if (unsaved == UnsavedChange::kKept)
            change(app.settings);
        return saved;
    }
    if (app.settings_unreadable) {
        std::fprintf(stderr, "[settings] 设置文件已可读取，更改已保存在其内容之上\n");
        app.settings_unreadable.reset();
    }
    app.settings = std::move(next);
    return saved;
}

} // namespace

LoadedSettings read_settings_file(const std::filesystem::path &path)
{
    LoadedSettings loaded = read_settings(path);
    if (loaded.unreadable)
        std::fprintf(stderr, "[settings] 设置文件无法读取（%s），本次运行使用默认设置且不写入该文件\n",
                     loaded.unreadable->c_str());
    return loaded;
}

Settings load_settings(const std::filesystem::path &path)
{
    return read_settings_file(path).settings;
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

Status save_signed_out_settings(const std::filesystem::path &path, const Settings &settings)
{
    const Status saved = save_settings(path, settings);
    if (saved)
        return saved;
    // The new copy needs as much free room as the old file takes; truncating the old file
    // first frees its room for the shorter text without the session.
    if (write_whole_file(path, settings_to_text(settings), kSettingsFileMode)) {
        std::fprintf(stderr, "[settings] 无法替换设置文件（%s），已原地改写以退出登录\n", saved.error().c_str());
        return {};
    }
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (!fs::exists(status) || fs::is_directory(status))
        return saved; // no file holds a token
    if (fs::remove(path, error))
        std::fprintf(stderr, "[settings] 无法写入设置文件（%s），已删除它以退出登录\n", saved.error().c_str());
    else
        std::fprintf(stderr, "[settings] 无法写入也无法删除设置文件（%s），登录信息仍在其中\n", saved.error().c_str());
    return saved;
}

Status save_app_settings(AppState &app, const SettingsChange &change, UnsavedChange unsaved)
{
    return save_change(app, change, unsaved, save_settings);
}

Status save_app_signed_out_settings(AppState &app, const SettingsChange &change)
{
    return save_change(app, change, UnsavedChange::kKept, save_signed_out_settings);
}

} // namespace tesserin
