#pragma once

#include <optional>
#include <string>

#include "core/reply.h"

namespace tesserin {

struct AppState;

void wechat_config(AppState &app, Reply reply);
void create_wechat_ticket(AppState &app, Reply reply);
void wechat_status(AppState &app, const std::string &ticket, Reply reply);
void wechat_mock_confirm(AppState &app, const std::string &ticket, const std::optional<std::string> &nickname,
                         Reply reply);

} // namespace tesserin
