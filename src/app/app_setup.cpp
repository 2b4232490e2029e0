#include "app/app_setup.h"

#include <cstdio>
#include <system_error>

#include <QStandardPaths>

#include "api/http_client.h"
#include "cache/account_file.h"
#include "cache/account_rename.h"
#include "cache/cache_commands.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/renamed_session.h"
#include "core/settings.h"
#include "platform/files.h"
#include "stream/stream_task.h"

namespace tesserin {

namespace {

namespace fs = std::filesystem;

constexpr const char *kUnknownPath = "unknown path";
// settings.json holds the bearer token.
constexpr fs::perms kConfigFolderPermissions = fs::perms::owner_all;

bool is_plain_folder_name(const std::string &name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// Log files at `file` whose database is not there go: the next database under that name would
// read them.
void remove_stray_log_files(const fs::path &file)
{
    std::error_code ignored;
    if (fs::exists(file, ignored))
        return;
    for (const fs::path &log_file : cache_files_at(file))
        fs::remove(log_file, ignored);
}

// A rename left the account's cache file under `cache_name` (the record's), which it could not
// leave then. Only a file still there moves: rename_account_cache would set aside whatever is
// under the account's name, which is its own file when the move went through.
RenamedCache bring_cache_along(AppState &app, const std::string &cache_name)
{
    const fs::path old_file = account_cache_file(app.data_dir, app.settings.server_url, cache_name);
    std::error_code ignored;
    if (fs::exists(old_file, ignored))
        rename_account_cache(app, cache_name, app.settings.username);
    else
        remove_stray_log_files(old_file);
    if (cache_files_at(old_file).empty())
        return RenamedCache::kFollowed;
    std::fprintf(stderr, "[cache] 账号缓存仍在旧名称 %s 下，改名记录保留，下次启动时再移\n", cache_name.c_str());
    return RenamedCache::kLeft;
}

// A cache that does not open is left closed; the run goes on without it until the next account
// change. The cache may already be open, on the file a rename has just moved. A file that could
// not be brought along is opened where it is: an empty one under the account's name would take
// the run's messages and then, at a rename, be taken for the account's file.
void open_signed_in_cache(AppState &app)
{
    const Settings &settings = app.settings;
    if (!app.cache) {
        auto opened = open_cache(app.data_dir, settings.server_url, renamed_cache_name(app));
        if (!opened)
            return;
        app.cache = std::move(opened.value());
    }
    // An unpurged cache is still usable; the next retention change purges again. The purge reads
    // every row, so this is also where a file damaged in part shows.
    if (!purge_expired_messages(*app.cache, settings.cache_retention_days) && confirm_damaged(*app.cache)) {
        const fs::path damaged = app.cache->path();
        app.cache.reset();
        auto fresh = replace_damaged_cache(damaged, settings.server_url);
        if (fresh)
            app.cache = std::move(*fresh);
    }
}

} // namespace

Expected<AppDirectories> resolve_app_directories(const std::string &identifier)
{
    if (!is_plain_folder_name(identifier))
        return fail(kUnknownPath);
    const QString config_base = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    const QString data_base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (config_base.isEmpty() || data_base.isEmpty())
        return fail(kUnknownPath);
    return AppDirectories{fs::path(config_base.toStdString()) / identifier,
                          fs::path(data_base.toStdString()) / identifier};
}

void settle_renamed_cache_before_sign_out(AppState &app)
{
    if (!app.renamed_cache_behind)
        return;
    const std::string old_name = renamed_cache_name(app);
    if (old_name == app.settings.username)
        return;
    if (bring_cache_along(app, old_name) == RenamedCache::kFollowed) {
        settle_renamed_cache(app, RenamedCache::kFollowed);
        return;
    }
    const fs::path old_file = account_cache_file(app.data_dir, app.settings.server_url, old_name);
    app.cache.reset();
    std::error_code ignored;
    for (const fs::path &file : cache_files_at(old_file))
        fs::remove(file, ignored);
    if (cache_files_at(old_file).empty()) {
        std::fprintf(stderr, "[cache] 账号缓存无法移到新名称下，退出登录前已删除旧名称 %s 下的缓存\n",
                     old_name.c_str());
        settle_renamed_cache(app, RenamedCache::kFollowed);
    } else {
        std::fprintf(stderr, "[cache] 账号缓存既无法移到新名称下，也无法从旧名称 %s 下删除\n", old_name.c_str());
    }
}

Status prepare_app_state(AppState &app, const AppDirectories &directories)
{
    if (Status created = create_folder_tree(directories.config_dir); !created)
        return created;
    // Best effort: a folder that is not ours to change keeps its mode rather than stopping the start.
    std::error_code ignored;
    fs::permissions(directories.config_dir, kConfigFolderPermissions, fs::perm_options::replace, ignored);

    const fs::path settings_path = directories.config_dir / kSettingsFileName;
    // A run that died in the middle of a save leaves its new copy (token included) beside the file.
    remove_replace_leftovers(settings_path);
    LoadedSettings loaded = read_settings_file(settings_path);

    if (Status created = create_folder_tree(directories.data_dir); !created)
        return created;

    app.settings_path = settings_path;
    app.data_dir = directories.data_dir;
    app.settings = std::move(loaded.settings);
    app.settings_unreadable = std::move(loaded.unreadable);
    // Before the cache opens, which goes by the account's name.
    const std::string name_in_file = app.settings.username;
    if (const auto cache_name = apply_renamed_session(app))
        settle_renamed_cache(app, bring_cache_along(app, *cache_name));
    // The rename that settings.json missed may have moved the database, and a log file written
    // beside its old path since would be read into the next database under that name.
    if (app.settings.username != name_in_file)
        remove_stray_log_files(account_cache_file(app.data_dir, app.settings.server_url, name_in_file));
    if (!app.settings.token.empty())
        open_signed_in_cache(app);
    app.http = std::make_unique<HttpClient>();
    return {};
}

Status prepare_app_state(AppState &app, const std::string &identifier)
{
    auto directories = resolve_app_directories(identifier);
    if (!directories)
        return fail(directories.error());
    return prepare_app_state(app, *directories);
}

} // namespace tesserin
