#include "cache/page_store.h"

#include <atomic>
#include <memory>
#include <utility>

#include "cache/background_cache.h"
#include "cache/cache_store.h"
#include "cache/sqlite_statement.h"

namespace tesserin {

void store_page_in_background(AppState &app, const SessionIdentity &asked,
                              std::shared_ptr<const std::vector<Message>> page, QObject *context,
                              std::function<void(bool stored)> done)
{
    // Set by the last run of the work (a second one follows on a fresh file).
    auto stored = std::make_shared<std::atomic<bool>>(false);
    run_on_cache_in_background(
        app, asked, context,
        [page, stored](CacheConnection &cache) {
            const bool written = bool(upsert_messages(cache, *page));
            stored->store(written);
            return !written && found_damaged(cache.handle());
        },
        // The cache is only a copy: a page it could not take is answered all the same.
        [done = std::move(done), stored](Expected<bool> ran) { done(ran && *ran && stored->load()); });
}

} // namespace tesserin
