#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/reply.h"
#include "models/json.h"

namespace tesserin {

struct AppState;

// One channel of the feed, as the service lists it.
struct Channel {
    std::int64_t id = 0;
    std::string name;
    std::int64_t sort_order = 0;
    std::int64_t message_count = 0;

    bool operator==(const Channel &) const = default;
};

// `id` is required; no field takes null.
std::optional<Channel> channel_from_value(const Json &value);
Json channel_to_json(const Channel &channel);

void fetch_channels(AppState &app, Reply reply);
// With `brief`, the answer leaves out every body longer than kBriefBodyBytes, as `local_history`
// does (core/brief_message.h); the page is stored whole all the same.
void fetch_history(AppState &app, std::optional<std::int64_t> channel, std::optional<std::int64_t> before,
                   const std::optional<std::string> &q, std::optional<std::uint32_t> limit, Reply reply,
                   bool brief = false);

} // namespace tesserin
