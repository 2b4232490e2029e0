/*
 * Declares the password sign-in command, which switches the account once the service issues a
 * token.
 */
#pragma once

#include <optional>
#include <string>

#include "core/reply.h"

namespace tesserin {

struct AppState;

void login(AppState &app, const std::optional<std::string> &server, const std::string &username,
           const std::string &password, Reply reply);

} // namespace tesserin
