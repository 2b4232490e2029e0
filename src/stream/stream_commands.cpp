#include "stream/stream_commands.h"

#include <optional>

#include "cache/cache_commands.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/session.h"
#include "stream/stream_task.h"

namespace tesserin {

namespace {

// The cache's resume point; in a file that has none, its largest id, which becomes the point, so
// that a newest page stored after this start cannot move the next one past a hole.
Expected<std::optional<std::int64_t>> stored_resume_id(CacheConnection &cache)
{
    auto point = synced_through(cache);
    if (!point || (*point && **point > 0))
        return point;
    auto newest = max_cached_id(cache);
    if (newest && *newest && **newest > 0)
        (void)record_synced_through(cache, **newest);
    return newest;
}

// A usable resume id from the cache; any failure means "ask the service".
std::optional<std::int64_t> cached_resume_id(AppState &app)
{
    if (!app.cache)
        return std::nullopt;
    auto stored = stored_resume_id(*app.cache);
    if (!stored && repair_damaged_cache(app) && app.cache)
        stored = stored_resume_id(*app.cache);
    if (!stored || !stored->has_value() || **stored <= 0)
        return std::nullopt;
    return **stored;
}

} // namespace

void start_stream(AppState &app, Reply reply)
{
    const auto session = require_session(app);
    if (!session) {
        reply.fail(session.error());
        return;
    }
    const auto cached = cached_resume_id(app);
    // The previous feed goes before the new one exists, also while it is still settling its
    // resume id, so that no feed outlives the handle that could stop it. It belongs to this
    // account (a change of account drops it), so what it stored reaches the pages.
    if (app.stream_task)
        app.stream_task->announce_stored();
    app.stream_task.reset();
    app.stream_task = std::make_unique<StreamTask>(app, session->server_url, session->token);
    app.stream_task->start(cached, reply);
}

void stop_stream(AppState &app, Reply reply)
{
    if (app.stream_task)
        app.stream_task->announce_stored();
    app.stream_task.reset();
    reply.ok_null();
}

} // namespace tesserin
