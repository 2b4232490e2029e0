// Placeholder until this area is built: every command answers that it is not available.
#include "api/sign_in.h"

namespace tesserin {

namespace {
void not_available(const Reply &reply) { reply.fail("功能尚未提供"); }
} // namespace

void login(AppState &, const std::optional<std::string> &, const std::string &, const std::string &, Reply reply) { not_available(reply); }
} // namespace tesserin
