// Placeholder until this area is built: every command answers that it is not available.
#include "api/wechat.h"

namespace tesserin {

namespace {
void not_available(const Reply &reply) { reply.fail("功能尚未提供"); }
} // namespace

void wechat_config(AppState &, Reply reply) { not_available(reply); }
void create_wechat_ticket(AppState &, Reply reply) { not_available(reply); }
void wechat_status(AppState &, const std::string &, Reply reply) { not_available(reply); }
void wechat_mock_confirm(AppState &, const std::string &, const std::optional<std::string> &, Reply reply) { not_available(reply); }
} // namespace tesserin
