#pragma once

#include <cstdint>
#include <optional>

#include "app/reply.h"
#include "models/expected.h"

namespace tesserin {

struct AppState;
class CacheConnection;

Expected<std::int64_t> purge_expired_messages(CacheConnection &cache, std::int64_t days);
void apply_retention(AppState &app);

void local_history(AppState &app, std::optional<std::int64_t> channel, std::optional<std::int64_t> before,
                   std::optional<std::uint32_t> limit, Reply reply);
void cache_info(AppState &app, Reply reply);
void set_cache_retention(AppState &app, std::int64_t days, Reply reply);
void clear_cache(AppState &app, Reply reply);

} // namespace tesserin
