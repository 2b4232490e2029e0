// Placeholder until this area is built: every command answers that it is not available.
#include "api/history.h"

namespace tesserin {

namespace {
void not_available(const Reply &reply) { reply.fail("功能尚未提供"); }
} // namespace

void fetch_channels(AppState &, Reply reply) { not_available(reply); }
void fetch_history(AppState &, std::optional<std::int64_t>, std::optional<std::int64_t>, const std::optional<std::string> &, std::optional<std::uint32_t>, Reply reply) { not_available(reply); }
} // namespace tesserin
