#include "api/history.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "api/service_request.h"
#include "cache/page_store.h"
#include "core/app_state.h"
#include "core/background.h"
#include "core/brief_message.h"
#include "core/session.h"
#include "core/white_space.h"
#include "models/channel_limits.h"
#include "models/json_fields.h"
#include "models/message.h"

namespace tesserin {

namespace {

constexpr std::uint32_t kDefaultHistoryLimit = 50;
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

// A page of history as the command answers it: the decoded messages (for the cache) and the
// answer's JSON text.
struct HistoryPage {
    std::vector<Message> messages;
    std::string answer;
};

// Runs on a worker thread. A page holds no more messages than it asked for: what a service
// sends beyond that is neither decoded nor kept, and the next older page starts below the last
// message answered.
std::optional<HistoryPage> decode_history_page(QByteArray body, std::size_t asked, bool brief)
{
    auto value = parse_reply_json(std::string_view(body.constData(), std::size_t(body.size())));
    body = QByteArray();
    if (!value || !value->is_array())
        return std::nullopt;
    const std::size_t kept = std::min(value->size(), asked);
    HistoryPage page;
    page.messages.reserve(kept);
    for (std::size_t i = 0; i < kept; ++i) {
        auto message = message_from_value((*value)[i]);
        if (!message)
            return std::nullopt;
        page.messages.push_back(std::move(*message));
        (*value)[i] = Json(); // its copy is in the record now: a large page is not held twice
    }
    value.reset();
    page.answer = brief ? serialize_brief_messages(page.messages) : serialize_message(page.messages);
    return page;
}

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
    const SessionIdentity asked = session_identity(app);
    send_service_request(app, request, ReplyBody::Json, reply, [&app, reply, asked](const Json &value) {
        if (!is_current_account(app, asked)) {
            reply.fail(kAccountChanged);
            return;
        }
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
                   const std::optional<std::string> &q, std::optional<std::uint32_t> limit, Reply reply, bool brief)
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
    // The page's size bounds the cost: the body is within the reply limit, and it is decoded,
    // stored and written out off the event loop. It belongs to the account that asks now, which
    // may sign out or give way to another meanwhile: it is stored in no other account's cache and
    // answered only while that account is still the one signed in.
    const SessionIdentity account = session_identity(app);
    send_for_body(app, request, reply, [&app, reply, asked, brief, account](QByteArray body) {
        QObject *context = app.http.get();
        run_in_background<std::optional<HistoryPage>>(
            context,
            [body = std::move(body), asked, brief]() mutable {
                return decode_history_page(std::move(body), asked, brief);
            },
            [&app, reply, context, brief, account](std::optional<HistoryPage> page) {
                if (!page) {
                    reply.fail(kDecodeBodyError);
                    return;
                }
                // Answered once the page is in the cache (or failed to get there: the cache is
                // only a copy), so that what the page shows can be read back from it. A brief
                // answer leaves bodies to be read back from there: when the page did not get
                // there, it is answered whole after all.
                auto answer = std::make_shared<std::string>(std::move(page->answer));
                auto messages = std::make_shared<const std::vector<Message>>(std::move(page->messages));
                store_page_in_background(app, account, messages, context,
                                         [&app, reply, answer, messages, context, brief, account](bool stored) {
                                             if (!is_current_account(app, account)) {
                                                 reply.fail(kAccountChanged);
                                                 return;
                                             }
                                             if (stored || !brief) {
                                                 reply.ok_json_text(std::move(*answer));
                                                 return;
                                             }
                                             run_in_background<std::string>(
                                                 context, [messages] { return serialize_message(*messages); },
                                                 [reply](std::string whole) { reply.ok_json_text(std::move(whole)); });
                                         });
            });
    });
}

} // namespace tesserin
