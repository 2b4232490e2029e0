#pragma once

#include <optional>
#include <string>

#include "core/reply.h"

namespace tesserin {

struct AppState;

struct RegisterArgs {
    std::string username;
    std::string password;
    std::optional<std::string> phone;
    std::optional<std::string> sms_code;
    std::optional<std::string> invite_code;
    std::optional<std::string> display_name;
};

void public_config(AppState &app, Reply reply);
void send_sms(AppState &app, const std::string &phone, const std::optional<std::string> &purpose, Reply reply);
void register_account(AppState &app, const RegisterArgs &args, Reply reply);
void reset_password(AppState &app, const std::string &phone, const std::string &sms_code,
                    const std::string &new_password, Reply reply);

} // namespace tesserin
