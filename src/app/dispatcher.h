#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/reply.h"

namespace tesserin {

struct AppState;

// The pages' only way into the native half. Reads the named arguments from `args_json`
// (the raw JSON text of the invocation's argument object), checks their kinds and runs the
// command's body, which answers through `reply` now (synchronous commands) or later
// (asynchronous ones). Answers false without touching `reply` when `command` is none of
// command_names().
bool invoke_handler(AppState &app, const std::string &command, std::string_view args_json, Reply reply);

// The rejection text for a name that invoke_handler does not handle.
std::string command_not_found_text(const std::string &command);

// The command names, in table order.
const std::vector<std::string_view> &command_names();

} // namespace tesserin
