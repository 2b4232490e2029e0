#include "cache/page_store.h"

#include <filesystem>
#include <memory>
#include <utility>

#include "cache/cache_commands.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "cache/sqlite_statement.h"
#include "core/app_state.h"
#include "core/background.h"

namespace tesserin {

namespace {

using Page = std::shared_ptr<const std::vector<Message>>;

struct PageWrite {
    bool written = false;
    bool damaged = false; // the file showed damage: worth setting aside
};

// Runs on a worker thread.
PageWrite write_page(const std::filesystem::path &path, CacheConnection::WriteStretch stretch,
                     const std::vector<Message> &page)
{
    PageWrite result;
    auto cache = open_existing_cache(path);
    if (!cache)
        return result;
    (*cache)->join_write_stretch(std::move(stretch));
    result.written = bool(upsert_messages(**cache, page));
    result.damaged = !result.written && found_damaged((*cache)->handle());
    return result;
}

void store(AppState &app, Page page, QObject *context, std::function<void()> done, bool after_repair)
{
    if (!app.cache) {
        done();
        return;
    }
    const std::filesystem::path path = app.cache->path();
    run_in_background<PageWrite>(
        context, [path, page, stretch = app.cache->write_stretch()] { return write_page(path, stretch, *page); },
        [&app, path, page, context, done = std::move(done), after_repair](PageWrite result) {
            // The loop's own connection is the one that is set aside and replaced; it has not
            // met the damage itself, so it is told of it (and the file checked) first.
            const bool same_file = app.cache && app.cache->path() == path;
            if (result.damaged && same_file && !after_repair) {
                note_damage(app.cache->handle());
                if (repair_damaged_cache(app)) {
                    store(app, page, context, done, true);
                    return;
                }
            }
            done();
        });
}

} // namespace

void store_page_in_background(AppState &app, std::vector<Message> page, QObject *context, std::function<void()> done)
{
    store(app, std::make_shared<const std::vector<Message>>(std::move(page)), context, std::move(done), false);
}

} // namespace tesserin
