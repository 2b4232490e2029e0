/*
 * Implements the WeChat QR sign-in commands: reading the service's sign-in configuration, creating
 * a ticket, polling its status, cancelling it and confirming it in mock mode. Each command builds
 * a request below the current server address and hands it to the shared reply rule. Answers are
 * decoded through field tables into fixed records and rebuilt as JSON, so only the listed members
 * pass on to the page. Ticket state lives in the run's WechatTickets: creation records the session
 * a ticket was opened in, and concurrent polls of one ticket share a single request whose answer
 * goes to every waiting reply. A status that carries a token switches the account inside an
 * account-change turn, after checking again that the ticket was not closed meanwhile.
 */
#include "api/wechat.h"

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include <QUrl>

#include "api/account_switch.h"
#include "api/service_request.h"
#include "api/wechat_tickets.h"
#include "core/app_state.h"
#include "core/session.h"
#include "models/json_fields.h"

namespace tesserin {

namespace {

constexpr const char *kTicketClient = "desktop";
// Ends in a slash so the encoded ticket follows as its own segment; ticket creation posts to the
// same path without it.
constexpr std::string_view kTicketPath = "/api/auth/wechat/ticket/";
constexpr std::string_view kMockConfirmSuffix = "/mock-confirm";

// The three flags of the configuration answer; each must be read for the record to decode.
struct WechatConfig {
    bool enabled = false;
    bool official = false;
    bool mock = false;
};

// A created ticket as the service describes it; only qr_image_url is held as optional.
struct WxTicket {
    std::string ticket;
    std::string purpose;
    std::int64_t expires_in = 0;
    std::optional<std::string> qr_image_url;
    std::string qr_page_url;
    bool mock = false;
};

// A polled ticket status; a present token means the service has signed the user in.
struct WxStatus {
    std::string status;
    std::string purpose;
    std::int64_t expires_in = 0;
    std::optional<TokenPayload> token;
    std::optional<std::string> detail;
};

// Each entry pairs a member name with a reader that stores that member into the record and answers
// whether it could be read.
const std::array<RecordField<WechatConfig>, 3> kConfigFields{{
    {"enabled", [](const Json &v, WechatConfig &c) { return read_field(v, c.enabled); }},
    {"official", [](const Json &v, WechatConfig &c) { return read_field(v, c.official); }},
    {"mock", [](const Json &v, WechatConfig &c) { return read_field(v, c.mock); }},
}};

const std::array<RecordField<WxTicket>, 6> kTicketFields{{
    {"ticket", [](const Json &v, WxTicket &t) { return read_field(v, t.ticket); }},
    {"purpose", [](const Json &v, WxTicket &t) { return read_field(v, t.purpose); }},
    {"expires_in", [](const Json &v, WxTicket &t) { return read_field(v, t.expires_in); }},
    {"qr_image_url", [](const Json &v, WxTicket &t) { return read_field(v, t.qr_image_url); }},
    {"qr_page_url", [](const Json &v, WxTicket &t) { return read_field(v, t.qr_page_url); }},
    {"mock", [](const Json &v, WxTicket &t) { return read_field(v, t.mock); }},
}};

// null is "no session yet"; any other value must be a whole sign-in payload.
bool read_token(const Json &value, std::optional<TokenPayload> &out)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    // A non-null token that token_payload_from_value refuses fails this field, and with it the
    // whole status record.
    out = token_payload_from_value(value);
    return out.has_value();
}

const std::array<RecordField<WxStatus>, 5> kStatusFields{{
    {"status", [](const Json &v, WxStatus &s) { return read_field(v, s.status); }},
    {"purpose", [](const Json &v, WxStatus &s) { return read_field(v, s.purpose); }},
    {"expires_in", [](const Json &v, WxStatus &s) { return read_field(v, s.expires_in); }},
    {"token", [](const Json &v, WxStatus &s) { return read_token(v, s.token); }},
    {"detail", [](const Json &v, WxStatus &s) { return read_field(v, s.detail); }},
}};

// Decoder for send_for_record: a refused value (nullopt) makes it reject with the decode error
// text.
std::optional<Json> wechat_config_answer(const Json &value)
{
    auto config = read_record_object(value, kConfigFields);
    if (!config)
        return std::nullopt;
    Json out = Json::object();
    out["enabled"] = config->enabled;
    out["official"] = config->official;
    out["mock"] = config->mock;
    return out;
}

// create_wechat_ticket reads "ticket" back from this output, which is always a string here.
std::optional<Json> ticket_answer(const Json &value)
{
    auto ticket = read_record_object(value, kTicketFields);
    if (!ticket)
        return std::nullopt;
    Json out = Json::object();
    out["ticket"] = ticket->ticket;
    out["purpose"] = ticket->purpose;
    out["expires_in"] = ticket->expires_in;
    out["qr_image_url"] = optional_to_json(ticket->qr_image_url);
    out["qr_page_url"] = ticket->qr_page_url;
    out["mock"] = ticket->mock;
    return out;
}

// Without a token both account flags answer false, and without a session "session" is JSON null.
Json status_answer(const WxStatus &status, const std::optional<SessionView> &session)
{
    Json out = Json::object();
    out["status"] = status.status;
    out["detail"] = optional_to_json(status.detail);
    out["session"] = session ? session_view_to_json(*session) : Json();
    out["has_password"] = status.token ? status.token->has_password : false;
    out["wechat_bound"] = status.token ? status.token->wechat_bound : false;
    return out;
}

// The ticket as one path segment: every byte outside the unreserved set is percent-encoded, so
// a "/", "?" or "#" in it cannot change the path or add a query. "." and ".." stay dot segments
// after any encoding (URL parsers decode %2E), so they cannot be sent as a ticket at all.
std::optional<std::string> ticket_segment(const std::string &ticket)
{
    if (ticket == "." || ticket == "..")
        return std::nullopt;
    // For example "a/b?c" is sent as "a%2Fb%3Fc"; letters, digits, "-", ".", "_" and "~" stay as
    // they are.
    return QUrl::toPercentEncoding(QString::fromStdString(ticket)).toStdString();
}

// On a refused ticket the reply has already been rejected, so the caller must return without
// answering it again.
std::optional<HttpRequest> ticket_request(AppState &app, const QByteArray &method, const std::string &ticket,
                                          std::string_view suffix, const Reply &reply)
{
    auto segment = ticket_segment(ticket);
    if (!segment) {
        reply.fail(kBuilderErrorText);
        return std::nullopt;
    }
    // For example ticket "abc" with the mock suffix gives
    // "/api/auth/wechat/ticket/abc/mock-confirm"; a status poll passes an empty suffix.
    return service_request(method, current_server_url(app), std::string(kTicketPath) + *segment + std::string(suffix));
}

// The status of a ticket whose answer carries a token: the account switches once per ticket,
// and never for a ticket that another sign-in or a sign-out has overtaken.
void answer_signed_in_status(AppState &app, const std::string &ticket, const WxStatus &status, const Reply &reply)
{
    // No entry means the ticket was forgotten: overtaken by a session change, closed, or pushed
    // out by the ticket limit.
    WechatTickets::Ticket *entry = wechat_tickets(app).find(ticket);
    if (!entry) {
        reply.fail(kSignInOvertaken);
        return;
    }
    if (entry->signed_in) {
        // Confirmed again: the switch is done; while its session lasts the answer repeats it.
        if (!no_session_change_since(app, entry->opened_in)) {
            reply.fail(kSignInOvertaken);
            return;
        }
        reply.ok(status_answer(status, session_view(app.settings)));
        return;
    }
    // The switch is checked against the session the ticket was opened in. On failure the entry
    // stays unsigned and the error text goes back unchanged.
    auto session = apply_session(app, *status.token, entry->opened_in);
    if (!session) {
        reply.fail(session.error());
        return;
    }
    // opened_in moves to the new session, so a later confirmation of this ticket takes the repeat
    // branch instead of switching again.
    entry->signed_in = true;
    entry->opened_in = session_identity(app);
    reply.ok(status_answer(status, *session));
}

} // namespace

void wechat_config(AppState &app, Reply reply)
{
    send_for_record(app, service_request("GET", current_server_url(app), "/api/auth/wechat/config"), reply,
                    wechat_config_answer);
}

// The session identity is taken before sending, so a sign-in or sign-out while the request is on
// its way overtakes the new ticket.
void create_wechat_ticket(AppState &app, Reply reply)
{
    HttpRequest request = service_request("POST", current_server_url(app), "/api/auth/wechat/ticket");
    RequestBody body = RequestBody::object();
    body["client"] = kTicketClient;
    if (!attach_json_body(request, body, reply))
        return;
    const SessionIdentity opened_in = session_identity(app);
    send_service_request(app, request, ReplyBody::Json, reply, [&app, reply, opened_in](const Json &value) {
        auto answer = ticket_answer(value);
        if (!answer) {
            reply.fail(kDecodeBodyError);
            return;
        }
        // open also drops the ticket from the closed set, since the service issued it anew.
        wechat_tickets(app).open(app, (*answer)["ticket"].get<std::string>(), opened_in);
        reply.ok(*answer);
    });
}

void wechat_status(AppState &app, const std::string &ticket, Reply reply)
{
    // Checked before any request is built, so a closed ticket never reaches the service.
    if (wechat_tickets(app).closed(ticket)) {
        reply.fail(kWechatTicketClosed);
        return;
    }
    auto request = ticket_request(app, "GET", ticket, "", reply);
    if (!request)
        return;
    // A ticket this run did not open counts as opened in the current session.
    WechatTickets::Ticket &entry = wechat_tickets(app).find_or_open(app, ticket);
    // A poll already on its way answers this one too, so one ticket never has two requests in
    // flight.
    if (entry.polling) {
        entry.polling->push_back(std::move(reply));
        return;
    }
    auto polling = std::make_shared<std::vector<Reply>>(1, std::move(reply));
    entry.polling = polling;
    // Every waiting poll gets the same outcome. polling is cleared first, and only if the entry
    // still holds this vector, so the next poll sends its own request and close can drop the
    // entry.
    const Reply answer_all([&app, ticket, polling](bool ok, std::string text) {
        if (WechatTickets::Ticket *done = wechat_tickets(app).find(ticket); done && done->polling == polling)
            done->polling.reset();
        for (const Reply &waiting : *polling) {
            if (ok)
                waiting.ok_json_text(text);
            else
                waiting.fail(text);
        }
    });
    // answer_all is also the reply for transport, status and body failures, so those reach every
    // waiting poll.
    send_service_request(app, *request, ReplyBody::Json, answer_all, [&app, ticket, answer_all](const Json &value) {
        // Closed while the poll was on its way: the page has left the panel, so nothing of the
        // answer is applied.
        if (wechat_tickets(app).closed(ticket)) {
            answer_all.fail(kWechatTicketClosed);
            return;
        }
        auto status = read_record_object(value, kStatusFields);
        if (!status) {
            answer_all.fail(kDecodeBodyError);
            return;
        }
        // No token yet: the status goes back with a null session and no account change.
        if (!status->token) {
            answer_all.ok(status_answer(*status, std::nullopt));
            return;
        }
        // A token signs the account in whatever the status word says: the service issued it. The
        // switch is an account change, so it waits for one under way (a name change until its
        // answer); the panel may have been left meanwhile.
        app.account_changes.run([&app, ticket, status = std::move(*status), answer_all](AccountChanges::Turn) {
            // The turn may run after other account changes, so the closed check is repeated here.
            if (wechat_tickets(app).closed(ticket)) {
                answer_all.fail(kWechatTicketClosed);
                return;
            }
            answer_signed_in_status(app, ticket, status, answer_all);
        });
    });
}

void cancel_wechat_ticket(AppState &app, const std::string &ticket, Reply reply)
{
    // The answer is null whether or not the ticket was known.
    wechat_tickets(app).close(ticket);
    reply.ok_null();
}

void wechat_mock_confirm(AppState &app, const std::string &ticket, const std::optional<std::string> &nickname,
                         Reply reply)
{
    auto request = ticket_request(app, "POST", ticket, kMockConfirmSuffix, reply);
    if (!request)
        return;
    RequestBody body = RequestBody::object();
    // A missing nickname is sent as JSON null, not left out.
    body["nickname"] = nickname ? RequestBody(*nickname) : RequestBody();
    if (!attach_json_body(*request, body, reply))
        return;
    // The body is never read, so any 2xx status answers null.
    send_service_request(app, *request, ReplyBody::Ignored, reply, [reply](const Json &) { reply.ok_null(); });
}

} // namespace tesserin
