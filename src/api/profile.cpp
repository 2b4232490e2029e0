// Placeholder until this area is built: every command answers that it is not available.
#include "api/profile.h"

namespace tesserin {

namespace {
void not_available(const Reply &reply) { reply.fail("功能尚未提供"); }
} // namespace

void get_me(AppState &, Reply reply) { not_available(reply); }
void update_profile(AppState &, const std::optional<std::string> &, Reply reply) { not_available(reply); }
void change_password(AppState &, const std::optional<std::string> &, const std::string &, const std::optional<std::string> &, Reply reply) { not_available(reply); }
void bind_phone(AppState &, const std::string &, const std::string &, Reply reply) { not_available(reply); }
void upload_avatar(AppState &, const std::vector<std::uint8_t> &, const std::string &, const std::string &, Reply reply) { not_available(reply); }
} // namespace tesserin
