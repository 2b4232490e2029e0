#include "api/service_request.h"

#include "core/app_state.h"
#include "core/background.h"
#include "core/session.h"
#include "core/utf8.h"

namespace tesserin {

namespace {

// A body up to this size is parsed where it arrives (a couple of milliseconds); a larger one on
// a worker thread.
constexpr qsizetype kParsedInPlaceBytes = 256 * 1024;

// The text of a reply with a status outside 200–299: the command's own, or the service's.
void fail_with_status(const HttpResponse &response, const Reply &reply, const StatusText &status_text, QObject *context)
{
    if (status_text) {
        if (auto own = status_text(response.status)) {
            reply.fail(*own);
            return;
        }
    }
    if (response.body.size() <= kParsedInPlaceBytes) {
        reply.fail(api_error_message(response.status, response.body));
        return;
    }
    run_in_background<std::string>(
        context, [status = response.status, body = response.body] { return api_error_message(status, body); },
        [reply](std::string text) { reply.fail(text); });
}

// The reply rule up to the body: true when `response` carries a 2xx body that could be read;
// otherwise `reply` is (or will be) answered with the failure's text.
bool passes_reply_rule(const HttpResponse &response, const Reply &reply, const StatusText &status_text,
                       QObject *context)
{
    if (response.transport_error) {
        reply.fail(*response.transport_error);
        return false;
    }
    if (!is_success_status(response.status)) {
        fail_with_status(response, reply, status_text, context);
        return false;
    }
    if (response.body_too_large) {
        reply.fail(reply_too_large_text());
        return false;
    }
    if (response.body_failed) {
        reply.fail(kDecodeBodyError);
        return false;
    }
    return true;
}

// parse_reply_json where the body arrived when it is small, on a worker thread when it is large (and
// its value then freed there afterwards). `done` gets the value, or nothing when the body is not
// JSON, on the event loop; not at all once `context` is gone.
void parse_reply_body(QObject *context, QByteArray body, std::function<void(const std::optional<Json> &value)> done)
{
    if (body.size() <= kParsedInPlaceBytes) {
        done(parse_reply_json(std::string_view(body.constData(), std::size_t(body.size()))));
        return;
    }
    using Parsed = std::shared_ptr<std::optional<Json>>;
    run_in_background<Parsed>(
        context,
        [body = std::move(body)] {
            return std::make_shared<std::optional<Json>>(
                parse_reply_json(std::string_view(body.constData(), std::size_t(body.size()))));
        },
        [done = std::move(done)](Parsed value) {
            done(*value);
            release_in_background(std::move(value));
        });
}

} // namespace

bool attach_json_body(HttpRequest &request, const RequestBody &body, const Reply &reply)
{
    const auto text = to_compact_checked(body);
    if (!text) {
        reply.fail(kBuilderErrorText);
        return false;
    }
    request.body = QByteArray::fromStdString(*text);
    request.content_type = "application/json";
    return true;
}

HttpRequest service_request(const QByteArray &method, const std::string &server_url, std::string_view path,
                            const std::optional<std::string> &bearer_token)
{
    HttpRequest request;
    request.method = method;
    request.url = QString::fromStdString(std::string(without_trailing_slashes(server_url)) + std::string(path));
    request.bearer_token = bearer_token;
    return request;
}

std::optional<Json> parse_reply_json(std::string_view body)
{
    const LossyUtf8 text(body);
    return parse_strict(text.text());
}

void send_service_request(AppState &app, const HttpRequest &request, ReplyBody body_kind, Reply reply,
                          std::function<void(const Json &value)> on_success, StatusText status_text)
{
    if (!app.http) {
        reply.fail(kBuilderErrorText);
        return;
    }
    HttpClient *client = app.http.get();
    auto handle = [client, body_kind, reply, on_success = std::move(on_success),
                   status_text = std::move(status_text)](HttpResponse response) {
        if (body_kind == ReplyBody::Ignored && !response.transport_error && is_success_status(response.status)) {
            on_success(Json());
            return;
        }
        if (!passes_reply_rule(response, reply, status_text, client))
            return;
        parse_reply_body(client, std::move(response.body), [reply, on_success](const std::optional<Json> &value) {
            if (!value)
                reply.fail(kDecodeBodyError);
            else
                on_success(*value);
        });
    };
    // The client outlives every exchange it carries; when it goes (at exit) the answer is dropped.
    app.http->send(request, client, std::move(handle));
}

void send_for_body(AppState &app, const HttpRequest &request, Reply reply, std::function<void(QByteArray body)> on_body)
{
    if (!app.http) {
        reply.fail(kBuilderErrorText);
        return;
    }
    HttpClient *client = app.http.get();
    app.http->send(request, client, [client, reply, on_body = std::move(on_body)](HttpResponse response) {
        if (passes_reply_rule(response, reply, nullptr, client))
            on_body(std::move(response.body));
    });
}

void send_for_record(AppState &app, const HttpRequest &request, Reply reply, RecordDecoder decode)
{
    send_service_request(app, request, ReplyBody::Json, reply, [reply, decode](const Json &value) {
        auto answer = decode(value);
        if (!answer) {
            reply.fail(kDecodeBodyError);
            return;
        }
        reply.ok(*answer);
    });
}

Expected<UserProfile> read_user_profile(const Json &value)
{
    auto profile = user_profile_from_value(value);
    if (!profile)
        return fail(kDecodeBodyError);
    return *profile;
}

} // namespace tesserin
