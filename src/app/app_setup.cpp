#include "app/app_setup.h"

#include <system_error>

#include <QStandardPaths>

#include "api/http_client.h"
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
    Settings &settings = loaded.settings;

    if (Status created = create_folder_tree(directories.data_dir); !created)
        return created;

    std::unique_ptr<CacheConnection> cache;
    if (!settings.token.empty()) {
        auto opened = open_cache(directories.data_dir, settings.server_url, settings.username);
        if (opened) {
            cache = std::move(opened.value());
            // An unpurged cache is still usable; the next retention change purges again. The
            // purge reads every row, so this is also where a file damaged in part shows.
            if (!purge_expired_messages(*cache, settings.cache_retention_days) && confirm_damaged(*cache)) {
                const fs::path damaged = cache->path();
                cache.reset();
                auto fresh = replace_damaged_cache(damaged, settings.server_url);
                if (fresh)
                    cache = std::move(*fresh);
            }
        }
    }

    app.settings_path = settings_path;
    app.data_dir = directories.data_dir;
    app.settings = std::move(settings);
    app.settings_unreadable = std::move(loaded.unreadable);
    app.cache = std::move(cache);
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
