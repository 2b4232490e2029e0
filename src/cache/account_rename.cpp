#include "cache/account_rename.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cache/account_file.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"

namespace tesserin {

namespace {

void log_rename_failure(const std::string &text)
{
    std::fprintf(stderr, "[cache] 账号改名后缓存文件未能随之改名：%s\n", text.c_str());
}

void log_name_taken(const std::filesystem::path &aside)
{
    std::fprintf(stderr, "[cache] 新账号名下已有缓存文件，已移至 %s\n", aside.string().c_str());
}

// Opens `path` into app.cache; answers the open's error.
Status reopen(AppState &app, const std::filesystem::path &path)
{
    auto opened = open_cache_file(path, app.settings.server_url);
    if (!opened)
        return fail(opened.error());
    app.cache = std::move(*opened);
    return {};
}

} // namespace

Status rename_account_cache(AppState &app, const std::string &old_name, const std::string &new_name)
{
    namespace fs = std::filesystem;
    const std::string &server_url = app.settings.server_url;
    const fs::path from = app.cache ? app.cache->path() : account_cache_file(app.data_dir, server_url, old_name);
    const fs::path to = account_cache_file(app.data_dir, server_url, new_name);
    if (from == to)
        return {};
    std::error_code ignored;
    const bool was_open = bool(app.cache);
    // Without a file to take along, the new name's cache opens as at a sign-in.
    const bool has_file = was_open || fs::exists(from, ignored);
    // The file moves closed: the loop's connection and its log close with it, and the new one
    // finds everything under the new name.
    app.cache.reset();
    if (fs::exists(to, ignored)) {
        auto aside = set_aside_file(to, SetAside::kNameTaken);
        if (!aside) {
            log_rename_failure(aside.error());
            if (was_open)
                reopen(app, from);
            return fail(aside.error());
        }
        log_name_taken(*aside);
    }
    if (!has_file)
        return {};
    if (Status moved = move_cache_file(from, to); !moved) {
        log_rename_failure(moved.error());
        if (was_open)
            reopen(app, from);
        return moved;
    }
    if (Status opened = reopen(app, to); !opened) {
        log_rename_failure(opened.error());
        return opened;
    }
    return {};
}

} // namespace tesserin
