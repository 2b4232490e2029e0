// Placeholder until this area is built: every command answers that it is not available.
#include "cache/cache_commands.h"

namespace tesserin {

namespace {
void not_available(const Reply &reply) { reply.fail("功能尚未提供"); }
} // namespace

Expected<std::int64_t> purge_expired_messages(CacheConnection &, std::int64_t) { return std::int64_t{0}; }
void apply_retention(AppState &) {}
void local_history(AppState &, std::optional<std::int64_t>, std::optional<std::int64_t>, std::optional<std::uint32_t>, Reply reply) { not_available(reply); }
void cache_info(AppState &, Reply reply) { not_available(reply); }
void set_cache_retention(AppState &, std::int64_t, Reply reply) { not_available(reply); }
void clear_cache(AppState &, Reply reply) { not_available(reply); }
} // namespace tesserin
