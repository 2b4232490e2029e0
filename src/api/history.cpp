#include "api/history.h"

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "api/service_request.h"
#include "cache/cache_commands.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/session.h"
#include "core/white_space.h"
#include "models/channel_limits.h"
#include "models/json_fields.h"
#include "models/message.h"

namespace tesserin {

namespace {

constexpr std::uint32_t kDefaultHistoryLimit = 50;
// A page holds at most the messages it asked for, and never more than this many whatever it
// asked for: each one is decoded, written to the cache and answered in one go on the event
// loop. The pages ask for 50; the service pages by at most a few hundred.
constexpr std::uint32_t kMaxHistoryPageMessages = 500;
// A longer list is refused rather than shortened, so that no channel silently goes missing.
std::string too_many_channels_text()
{
    return "服务器返回的频道过多（超过 " + std::to_string(kMaxChannels) + " 个）";
}

// `id` first: it is the one required field. No field takes null.
const std::array<RecordField<Channel>, 4> kChannelFields{{
    {"id", [](const Json &v, Channel &c) { return read_field(v, c.id); }},
    {"name", [](const Json &v, Channel &c) { return read_field(v, c.name); }},
    {"sort_order", [](const Json &v, Channel &c) { return read_field(v, c.sort_order); }},
    {"message_count", [](const Json &v, Channel &c) { return read_field(v, c.message_count); }},
}};

} // namespace

std::optional<Channel> channel_from_value(const Json &value)
{
    return read_record_object(value, kChannelFields, 1);
}

Json channel_to_json(const Channel &channel)
{
    Json out = Json::object();
    out["id"] = channel.id;
    out["name"] = channel.name;
    out["sort_order"] = channel.sort_order;
    out["message_count"] = channel.message_count;
    return out;
}

void fetch_channels(AppState &app, Reply reply)
{
    auto session = require_session(app);
    if (!session) {
        reply.fail(session.error());
        return;
    }
    HttpRequest request = service_request("GET", session->server_url, "/api/channels", session->token);
    send_service_request(app, request, ReplyBody::Json, reply, [reply](const Json &value) {
        if (!value.is_array()) {
            reply.fail(kDecodeBodyError);
            return;
        }
        if (value.size() > kMaxChannels) {
            reply.fail(too_many_channels_text());
            return;
        }
        Json list = Json::array();
        for (const Json &element : value) {
            auto channel = channel_from_value(element);
            if (!channel) {
                reply.fail(kDecodeBodyError);
                return;
            }
            list.push_back(channel_to_json(*channel));
        }
        reply.ok(list);
    });
}

void fetch_history(AppState &app, std::optional<std::int64_t> channel, std::optional<std::int64_t> before,
                   const std::optional<std::string> &q, std::optional<std::uint32_t> limit, Reply reply)
{
    auto session = require_session(app);
    if (!session) {
        reply.fail(session.error());
        return;
    }
    HttpRequest request = service_request("GET", session->server_url, "/api/messages", session->token);
    const std::uint32_t asked = limit.value_or(kDefaultHistoryLimit);
    request.query.emplace_back("limit", QString::number(asked));
    if (before)
        request.query.emplace_back("before_id", QString::number(*before));
    if (channel)
        request.query.emplace_back("channel_id", QString::number(*channel));
    if (q) {
        const std::string_view trimmed = trim_white_space(*q);
        if (!trimmed.empty())
            request.query.emplace_back("q", QString::fromUtf8(trimmed.data(), qsizetype(trimmed.size())));
    }
    const std::size_t page_bound = std::min(asked, kMaxHistoryPageMessages);
    send_service_request(app, request, ReplyBody::Json, reply, [&app, reply, page_bound](const Json &value) {
        if (!value.is_array()) {
            reply.fail(kDecodeBodyError);
            return;
        }
        // Messages past the bound are a service's excess: they are neither decoded nor kept,
        // and the next older page starts below the last message answered.
        const std::size_t kept = std::min(value.size(), page_bound);
        std::vector<Message> page;
        page.reserve(kept);
        for (std::size_t i = 0; i < kept; ++i) {
            auto message = message_from_value(value[i]);
            if (!message) {
                reply.fail(kDecodeBodyError);
                return;
            }
            page.push_back(std::move(*message));
        }
        // The page is answered even when the cache write fails: the cache is only a copy.
        if (app.cache && !upsert_messages(*app.cache, page) && repair_damaged_cache(app) && app.cache)
            (void)upsert_messages(*app.cache, page);
        Json list = Json::array();
        for (const Message &message : page)
            list.push_back(message_to_json(message));
        reply.ok(list);
    });
}

} // namespace tesserin
