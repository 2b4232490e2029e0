#include "app/app_setup.h"

#include <cstdio>
#include <system_error>

#include <QStandardPaths>

#include "api/http_client.h"
#include "cache/account_home.h"
#include "cache/cache_commands.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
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

// A cache that does not open is left closed; the run goes on without it until the next account
// change. A file that could not be brought along is opened where it is: an empty one under the
// account's name would take the run's messages while the account's own file waited elsewhere.
void open_signed_in_cache(AppState &app)
{
    const Settings &settings = app.settings;
    if (!app.cache) {
        auto opened = open_cache(app.data_dir, settings.server_url, account_cache_name(app));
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
    settle_account_home_at_start(app);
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
