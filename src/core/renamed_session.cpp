#include "core/renamed_session.h"

#include <cstdio>
#include <initializer_list>
#include <system_error>
#include <utility>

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
    std::string settings_username; // what settings.json holds
    std::string cache_username;    // what the account's cache file is named after
    std::string new_username;      // what the service calls the account

    bool operator==(const RenamedSession &) const = default;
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
    value["settings_username"] = record.settings_username;
    value["cache_username"] = record.cache_username;
    value["new_username"] = record.new_username;
    return value.dump(2, ' ', false, Json::error_handler_t::replace);
}

// Fills in each listed field from the string of that key; false when one is missing or no string.
bool read_fields(const Json &value, std::initializer_list<std::pair<const char *, std::string *>> fields)
{
    for (auto [key, field] : fields) {
        const auto item = value.find(key);
        if (item == value.end() || !item->is_string())
            return false;
        *field = item->get<std::string>();
    }
    return true;
}

std::optional<RenamedSession> record_from_text(const std::string &text)
{
    const std::optional<Json> value = parse_strict(text);
    if (!value || !value->is_object())
        return std::nullopt;
    RenamedSession record;
    if (!read_fields(*value, {{"server_url", &record.server_url},
                              {"token_sha256", &record.token_sha256},
                              {"new_username", &record.new_username}}))
        return std::nullopt;
    if (read_fields(*value,
                    {{"settings_username", &record.settings_username}, {"cache_username", &record.cache_username}}))
        return record;
    // Written while one old name stood for both. Read as both, it still leads a start right: where
    // the file had followed the new name nothing is found under the old one, and where settings.json
    // already held the new name its old one is not needed.
    std::string old_name;
    if (!read_fields(*value, {{"old_username", &old_name}}))
        return std::nullopt;
    record.settings_username = old_name;
    record.cache_username = old_name;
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

// The record, when it is of the run's session. The token stays with the account through its
// renames, so a record of it is the account's whatever names the run and the record go by.
std::optional<RenamedSession> this_accounts_record(const AppState &app)
{
    auto record = read_record(renamed_session_path(app.data_dir));
    if (!record || !same_account(*record, app.settings))
        return std::nullopt;
    return record;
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

void log_unwritten(const RenamedSession &record, const std::string &error)
{
    if (record.settings_username != record.new_username)
        std::fprintf(stderr,
                     "[settings] 账号已改名为 %s，但设置文件和改名记录都无法写入（%s），下次启动仍将使用旧名称\n",
                     record.new_username.c_str(), error.c_str());
    else
        std::fprintf(stderr, "[settings] 账号缓存仍在旧名称 %s 下，改名记录无法写入（%s）\n",
                     record.cache_username.c_str(), error.c_str());
}

} // namespace

std::filesystem::path renamed_session_path(const std::filesystem::path &data_dir)
{
    return data_dir / kRenamedSessionFileName;
}

void record_renamed_session(AppState &app, const std::string &settings_name, const std::string &cache_name)
{
    const Settings &run = app.settings;
    if (settings_name == run.username && cache_name == run.username) {
        // Both under the name the account has now: the next start has nothing to learn.
        if (app.renamed_settings_behind || app.renamed_cache_behind)
            remove_record(app);
        return;
    }
    const RenamedSession record{run.server_url, token_sha256(run.token), settings_name, cache_name, run.username};
    const fs::path path = renamed_session_path(app.data_dir);
    // Every save looks here while the cache file is behind; most find the record as it should be.
    const bool unchanged = (app.renamed_settings_behind || app.renamed_cache_behind) && read_record(path) == record;
    if (!unchanged) {
        if (Status written = replace_file(path, record_text(record), kRecordFileMode); !written) {
            log_unwritten(record, written.error());
            return;
        }
    }
    app.renamed_settings_behind = settings_name != run.username;
    app.renamed_cache_behind = cache_name != run.username;
}

std::string renamed_settings_name(const AppState &app)
{
    if (app.renamed_settings_behind) {
        if (const auto record = this_accounts_record(app))
            return record->settings_username;
    }
    return app.settings.username;
}

std::string renamed_cache_name(const AppState &app)
{
    if (app.renamed_cache_behind) {
        if (const auto record = this_accounts_record(app))
            return record->cache_username;
    }
    return app.settings.username;
}

void forget_renamed_session(AppState &app)
{
    if (!app.renamed_settings_behind && !app.renamed_cache_behind)
        return;
    // settings.json holds the run's name now: only a cache file still under another name keeps the
    // record, which then says so. After a sign-out or another sign-in it is no one's, and goes.
    record_renamed_session(app, app.settings.username, renamed_cache_name(app));
}

void settle_renamed_cache(AppState &app, RenamedCache cache)
{
    record_renamed_session(app, renamed_settings_name(app),
                           cache == RenamedCache::kFollowed ? app.settings.username : renamed_cache_name(app));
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
    if (!record || !same_account(*record, app.settings)) {
        std::fprintf(stderr, "[settings] 改名记录不属于设置文件中的登录，不予采用\n");
        forget_renamed_session(app);
        return std::nullopt;
    }

    // Until the caller has seen where the cache is, a save that succeeds must not take the record
    // with it: it is the only thing left that names the file.
    app.renamed_cache_behind = true;
    const std::string file_name = app.settings.username;
    if (file_name == record->settings_username && file_name != record->new_username) {
        const Status saved = save_app_settings(
            app, [new_name = record->new_username](Settings &settings) { settings.username = new_name; });
        if (saved)
            std::fprintf(stderr, "[settings] 账号在上次运行中已由 %s 改名为 %s，新名称已写入设置文件\n",
                         record->settings_username.c_str(), record->new_username.c_str());
        else
            std::fprintf(stderr,
                         "[settings] 账号在上次运行中已由 %s 改名为 %s，设置文件仍无法写入（%s），本次运行使用新名称\n",
                         record->settings_username.c_str(), record->new_username.c_str(), saved.error().c_str());
    } else {
        // The file holds the new name, or the name of a later rename that the record could not follow.
        app.renamed_settings_behind = false;
    }
    if (record->cache_username == app.settings.username) {
        settle_renamed_cache(app, RenamedCache::kFollowed);
        return std::nullopt;
    }
    std::fprintf(stderr, "[settings] 账号 %s 的缓存仍待从 %s 名下移来\n", app.settings.username.c_str(),
                 record->cache_username.c_str());
    return record->cache_username;
}

} // namespace tesserin
