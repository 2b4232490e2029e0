#include "core/settings.h"

#include <array>
#include <cstdio>
#include <string_view>

#include "core/app_state.h"
#include "core/preference_values.h"
#include "core/session.h"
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

// The record `text` holds, as settings_from_value reads it; absent when it is no record.
std::optional<Settings> settings_from_text(const std::string &text, std::vector<std::string_view> &wrong)
{
    // The JSON reader would skip a byte-order mark; in this file it is not white space.
    if (text.starts_with(kUtf8ByteOrderMark))
        return std::nullopt;
    const std::optional<Json> value = parse_settings_text(text);
    return value ? settings_from_value(*value, wrong) : std::nullopt;
}

// read_settings_file without its line for a file that cannot be read: a save that finds it still
// so says it in its own.
LoadedSettings read_settings(const fs::path &path)
{
    auto text = read_regular_file(path);
    if (!text)
        return LoadedSettings{default_settings(), path.string() + "：" + text.error()};
    if (!*text)
        return LoadedSettings{default_settings(), std::nullopt};
    std::vector<std::string_view> wrong;
    auto settings = settings_from_text(**text, wrong);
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

// Why a save of this run is refused, logged; the text says what became of the change.
Status refuse_unread_file(const std::string &reason, UnsavedChange unsaved)
{
    std::fprintf(stderr, "[settings] 未保存设置：设置文件在启动时无法读取（%s）\n", reason.c_str());
    if (unsaved == UnsavedChange::kKept)
        return fail("设置文件无法读取（" + reason + "），暂未写入；更改已在本次运行中生效，文件可读后随下一次保存写入");
    return fail("设置文件无法读取（" + reason + "），为免覆盖其中的登录信息和设置，未能保存；请恢复该文件后重试");
}

// A profile change (display name, avatar, role) leaves the account as it is: only a new token
// or account name, or a sign-out, is another session.
SessionMove session_move(const Settings &before, const Settings &after, bool signs_out)
{
    if (signs_out || before.token != after.token || before.username != after.username)
        return SessionMove{SessionMove::Kind::kAccount, {}};
    if (before.server_url != after.server_url)
        return SessionMove{SessionMove::Kind::kAddress, after.server_url};
    return {};
}

// A session the run did not take on stays only beside its own service: it follows another
// spelling of that service and is gone when the run moves elsewhere or changes its own session.
void follow_move(std::optional<StoredSession> &kept, const SessionMove &move)
{
    switch (move.kind) {
    case SessionMove::Kind::kNone:
        return;
    case SessionMove::Kind::kAccount:
        kept.reset();
        return;
    case SessionMove::Kind::kAddress:
        if (kept && same_service(move.address, kept->server_url))
            kept->server_url = move.address;
        else
            kept.reset();
        return;
    }
}

// The run goes on with a change that was not written; while the file cannot be read, the change
// also waits for the first save that can.
void keep_unsaved(AppState &app, const SettingsChange &change, const SessionMove &move, Settings run)
{
    app.settings = std::move(run);
    if (app.settings_unreadable)
        app.unsaved_changes.push_back(KeptChange{change, move});
    else
        follow_move(app.file_session, move);
}

using SettingsWriter = Status (*)(const fs::path &path, const Settings &settings);

Status save_change(AppState &app, const SettingsChange &change, UnsavedChange unsaved, SettingsWriter write,
                   bool signs_out)
{
    Settings run = app.settings;
    change(run);
    const SessionMove move = session_move(app.settings, run, signs_out);

    // Every field but the session comes from `record`; the session (address and account) is the
    // run's own, or in the file the one the run did not take on.
    Settings record = run;
    std::optional<StoredSession> kept = app.file_session;
    const bool rereading = app.settings_unreadable.has_value();
    if (rereading) {
        LoadedSettings now = read_settings(app.settings_path);
        if (now.unreadable) {
            app.settings_unreadable = std::move(now.unreadable);
            if (unsaved == UnsavedChange::kKept)
                keep_unsaved(app, change, move, std::move(run));
            return refuse_unread_file(*app.settings_unreadable, unsaved);
        }
        record = std::move(now.settings);
        // The run showed the sign-in screen for its own address; the file's address and session
        // are kept as they are until the run changes its own.
        kept = stored_session(record);
        for (const KeptChange &earlier : app.unsaved_changes) {
            earlier.change(record);
            follow_move(kept, earlier.move);
        }
        change(record);
    }
    follow_move(kept, move);
    put_session(record, stored_session(run));

    Settings written = record;
    if (kept)
        put_session(written, *kept);
    else if (const RenamedSession *held = app.account_home.unrecorded_move_of(run);
             held && run.token == app.settings.token)
        // The account's rename is not recorded on disk yet: settings.json keeps the name its cache
        // file is under, or the next start would look for the file where it never went.
        written.username = held->settings_username;
    Status saved = write(app.settings_path, written);
    if (!saved) {
        if (unsaved == UnsavedChange::kKept)
            keep_unsaved(app, change, move, std::move(run));
        return saved;
    }
    if (rereading) {
        std::fprintf(stderr, "[settings] 设置文件已可读取，更改已保存在其内容之上\n");
        app.settings_unreadable.reset();
        app.unsaved_changes.clear();
    }
    if (kept)
        app.account_home.name_in_settings.reset();
    else
        app.account_home.name_in_settings = written.username;
    app.settings = std::move(record);
    app.file_session = std::move(kept);
    // What the account's files still wait for may be settled by what the file holds now.
    if (app.account_home.after_save)
        app.account_home.after_save(app);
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

std::optional<Settings> peek_settings_file(const std::filesystem::path &path)
{
    auto text = read_regular_file(path);
    if (!text)
        return std::nullopt;
    if (!*text)
        return Settings{};
    std::vector<std::string_view> wrong;
    return settings_from_text(**text, wrong);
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

StoredSession stored_session(const Settings &settings)
{
    return StoredSession{settings.server_url,   settings.token,      settings.username,
                         settings.display_name, settings.avatar_url, settings.role};
}

void put_session(Settings &settings, const StoredSession &session)
{
    settings.server_url = session.server_url;
    settings.token = session.token;
    settings.username = session.username;
    settings.display_name = session.display_name;
    settings.avatar_url = session.avatar_url;
    settings.role = session.role;
}

Status save_app_settings(AppState &app, const SettingsChange &change, UnsavedChange unsaved)
{
    return save_change(app, change, unsaved, save_settings, /*signs_out=*/false);
}

Status save_app_signed_out_settings(AppState &app, const SettingsChange &change)
{
    return save_change(app, change, UnsavedChange::kKept, save_signed_out_settings, /*signs_out=*/true);
}

} // namespace tesserin
