#include "core/renamed_session.h"

#include <cstdio>
#include <system_error>

#include <QByteArray>
#include <QCryptographicHash>

#include "core/app_state.h"
#include "core/session.h"
#include "core/settings.h"
#include "models/json.h"
#include "platform/files.h"

namespace tesserin {

namespace {

namespace fs = std::filesystem;

// It tells which account a token digest belongs to; nobody else needs to read that.
constexpr unsigned kRecordFileMode = 0600;

struct RenamedSession {
    std::string server_url;
    std::string token_sha256;
    std::string old_username; // what settings.json holds
    std::string new_username;
};

std::string token_sha256(const std::string &token)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(token), QCryptographicHash::Sha256).toHex().toStdString();
}

std::string record_text(const RenamedSession &record)
{
    Json value = Json::object();
    value["server_url"] = record.server_url;
    value["token_sha256"] = record.token_sha256;
    value["old_username"] = record.old_username;
    value["new_username"] = record.new_username;
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

std::optional<RenamedSession> record_from_text(const std::string &text)
{
    const std::optional<Json> value = parse_strict(text);
    if (!value || !value->is_object())
        return std::nullopt;
    RenamedSession record;
    for (auto [key, field] :
         {std::pair{"server_url", &record.server_url}, std::pair{"token_sha256", &record.token_sha256},
          std::pair{"old_username", &record.old_username}, std::pair{"new_username", &record.new_username}}) {
        const auto item = value->find(key);
        if (item == value->end() || !item->is_string())
            return std::nullopt;
        *field = item->get<std::string>();
    }
    return record;
}

// The record at `path`, when one is there and can be read.
std::optional<RenamedSession> read_record(const fs::path &path)
{
    auto text = read_regular_file(path);
    if (!text || !*text)
        return std::nullopt;
    return record_from_text(**text);
}

bool same_account(const RenamedSession &record, const Settings &settings)
{
    return !settings.token.empty() && same_service(record.server_url, settings.server_url) &&
           record.token_sha256 == token_sha256(settings.token);
}

// A record that cannot be removed is left in place: it is tried again at the next save, and a
// start finds nothing left to do for it.
void remove_record(AppState &app)
{
    const fs::path path = renamed_session_path(app.data_dir);
    std::error_code error;
    fs::remove(path, error);
    if (error) {
        std::fprintf(stderr, "[settings] 无法删除改名记录 %s（%s）\n", path.string().c_str(),
                     io_error_text(error).c_str());
        return;
    }
    app.renamed_settings_behind = false;
    app.renamed_cache_behind = false;
}

// Whether the record is still what the next start needs to find the account's cache: the run goes
// by its new name, and the file may still be under the old one. After another rename, a sign-out
// or another sign-in it says nothing a start could use.
bool kept_for_the_cache(const AppState &app)
{
    if (!app.renamed_cache_behind)
        return false;
    const auto record = read_record(renamed_session_path(app.data_dir));
    return record && same_account(*record, app.settings) && record->new_username == app.settings.username;
}

} // namespace

std::filesystem::path renamed_session_path(const std::filesystem::path &data_dir)
{
    return data_dir / kRenamedSessionFileName;
}

void record_renamed_session(AppState &app, const std::string &old_name, RenamedCache cache)
{
    const fs::path path = renamed_session_path(app.data_dir);
    const Settings &run = app.settings;
    RenamedSession record{run.server_url, token_sha256(run.token), old_name, run.username};
    // A second rename that the file missed too: it still holds the name the first one started from.
    if (app.renamed_settings_behind) {
        const auto earlier = read_record(path);
        if (earlier && same_account(*earlier, run))
            record.old_username = earlier->old_username;
    }
    if (record.old_username == record.new_username) {
        // Renamed back to the name the file holds: the next start has nothing to learn.
        forget_renamed_session(app);
        return;
    }
    if (Status written = replace_file(path, record_text(record), kRecordFileMode); !written) {
        std::fprintf(stderr,
                     "[settings] 账号已改名为 %s，但设置文件和改名记录都无法写入（%s），下次启动仍将使用旧名称\n",
                     record.new_username.c_str(), written.error().c_str());
        return;
    }
    app.renamed_settings_behind = true;
    if (cache == RenamedCache::kLeft)
        app.renamed_cache_behind = true;
}

void record_cache_left_behind(AppState &app, const std::string &cache_name)
{
    const Settings &run = app.settings;
    if (cache_name == run.username)
        return;
    const RenamedSession record{run.server_url, token_sha256(run.token), cache_name, run.username};
    if (Status written = replace_file(renamed_session_path(app.data_dir), record_text(record), kRecordFileMode);
        !written) {
        std::fprintf(stderr, "[settings] 账号缓存仍在旧名称 %s 下，改名记录无法写入（%s）\n", cache_name.c_str(),
                     written.error().c_str());
        return;
    }
    app.renamed_cache_behind = true;
}

std::string renamed_cache_name(const AppState &app)
{
    if (app.renamed_cache_behind) {
        const auto record = read_record(renamed_session_path(app.data_dir));
        if (record && same_account(*record, app.settings) && record->new_username == app.settings.username)
            return record->old_username;
    }
    return app.settings.username;
}

void forget_renamed_session(AppState &app)
{
    if (!app.renamed_settings_behind && !app.renamed_cache_behind)
        return;
    if (kept_for_the_cache(app)) {
        app.renamed_settings_behind = false;
        return;
    }
    remove_record(app);
}

void settle_renamed_cache(AppState &app, RenamedCache cache)
{
    if (cache == RenamedCache::kLeft)
        return;
    app.renamed_cache_behind = false;
    if (!app.renamed_settings_behind)
        remove_record(app);
}

std::optional<std::string> apply_renamed_session(AppState &app)
{
    // Signed out on default settings, this run cannot tell whose session the record is for.
    if (app.settings_unreadable)
        return std::nullopt;
    const fs::path path = renamed_session_path(app.data_dir);
    remove_replace_leftovers(path);
    auto text = read_regular_file(path);
    if (text && !*text)
        return std::nullopt;
    app.renamed_settings_behind = true; // something is there: it goes unless it renames this session
    const std::optional<RenamedSession> record = text ? record_from_text(**text) : std::nullopt;
    const std::string &file_name = app.settings.username;
    if (!record || !same_account(*record, app.settings) ||
        (record->old_username != file_name && record->new_username != file_name)) {
        std::fprintf(stderr, "[settings] 改名记录不属于设置文件中的登录，不予采用\n");
        forget_renamed_session(app);
        return std::nullopt;
    }

    // Until the caller has seen where the cache is, a save that succeeds must not take the record
    // with it: it is the only thing left that names the file under the old name.
    app.renamed_cache_behind = true;
    std::string old_name = record->old_username;
    if (record->new_username == file_name) {
        app.renamed_settings_behind = false;
        std::fprintf(stderr, "[settings] 设置文件已使用新名称 %s，账号缓存仍待从 %s 名下移来\n", file_name.c_str(),
                     old_name.c_str());
        return old_name;
    }
    const Status saved =
        save_app_settings(app, [new_name = record->new_username](Settings &settings) { settings.username = new_name; });
    if (saved)
        std::fprintf(stderr, "[settings] 账号在上次运行中已由 %s 改名为 %s，新名称已写入设置文件\n", old_name.c_str(),
                     app.settings.username.c_str());
    else
        std::fprintf(stderr,
                     "[settings] 账号在上次运行中已由 %s 改名为 %s，设置文件仍无法写入（%s），本次运行使用新名称\n",
                     old_name.c_str(), app.settings.username.c_str(), saved.error().c_str());
    return old_name;
}

} // namespace tesserin
