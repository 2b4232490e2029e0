// Placeholder until this area is built: every command answers that it is not available.
#include "api/registration.h"

namespace tesserin {

namespace {
void not_available(const Reply &reply) { reply.fail("功能尚未提供"); }
} // namespace

void public_config(AppState &, Reply reply) { not_available(reply); }
void send_sms(AppState &, const std::string &, const std::optional<std::string> &, Reply reply) { not_available(reply); }
void register_account(AppState &, const RegisterArgs &, Reply reply) { not_available(reply); }
void reset_password(AppState &, const std::string &, const std::string &, const std::string &, Reply reply) { not_available(reply); }
} // namespace tesserin
