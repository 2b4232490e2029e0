#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/reply.h"

namespace tesserin {

struct AppState;

void fetch_channels(AppState &app, Reply reply);
void fetch_history(AppState &app, std::optional<std::int64_t> channel, std::optional<std::int64_t> before,
                   const std::optional<std::string> &q, std::optional<std::uint32_t> limit, Reply reply);

} // namespace tesserin
