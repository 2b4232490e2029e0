#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/reply.h"

namespace tesserin {

struct AppState;

void get_me(AppState &app, Reply reply);
void update_profile(AppState &app, const std::optional<std::string> &display_name, Reply reply);
void change_password(AppState &app, const std::optional<std::string> &old_password, const std::string &new_password,
                     const std::optional<std::string> &username, Reply reply);
void bind_phone(AppState &app, const std::string &phone, const std::string &sms_code, Reply reply);
void upload_avatar(AppState &app, const std::vector<std::uint8_t> &bytes, const std::string &filename,
                   const std::string &mime, Reply reply);

} // namespace tesserin
