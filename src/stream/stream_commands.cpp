// Placeholder until this area is built: every command answers that it is not available.
#include "stream/stream_commands.h"

namespace tesserin {

namespace {
void not_available(const Reply &reply) { reply.fail("功能尚未提供"); }
} // namespace

void start_stream(AppState &, Reply reply) { not_available(reply); }
void stop_stream(AppState &, Reply reply) { reply.ok_null(); }
} // namespace tesserin
