#pragma once

#include <optional>
#include <string>

#include "core/reply.h"

namespace tesserin {

struct AppState;

// The answer to a status poll of a ticket the page closed.
inline constexpr const char *kWechatTicketClosed = "扫码登录已关闭，本次登录未生效";

void wechat_config(AppState &app, Reply reply);
void create_wechat_ticket(AppState &app, Reply reply);
void wechat_status(AppState &app, const std::string &ticket, Reply reply);
// The page no longer shows the ticket: it never switches the account, whatever its status says
// later. Closing an unknown or already closed ticket is no error.
void cancel_wechat_ticket(AppState &app, const std::string &ticket, Reply reply);
void wechat_mock_confirm(AppState &app, const std::string &ticket, const std::optional<std::string> &nickname,
                         Reply reply);

} // namespace tesserin
