#include "cache/page_store.h"

#include <memory>
#include <utility>

#include "cache/background_cache.h"
#include "cache/cache_store.h"
#include "cache/sqlite_statement.h"

namespace tesserin {

void store_page_in_background(AppState &app, std::vector<Message> page, QObject *context, std::function<void()> done)
{
    auto messages = std::make_shared<const std::vector<Message>>(std::move(page));
    run_on_cache_in_background(
        app, context,
        [messages](CacheConnection &cache) {
            const bool written = bool(upsert_messages(cache, *messages));
            return !written && found_damaged(cache.handle());
        },
        // The cache is only a copy: a page it could not take is answered all the same.
        [done = std::move(done)](Expected<bool>) { done(); });
}

} // namespace tesserin
