#include "api/service_request.h"

#include "core/app_state.h"
#include "core/session.h"

namespace tesserin {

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

void send_service_request(AppState &app, const HttpRequest &request, ReplyBody body_kind, Reply reply,
                          std::function<void(const Json &value)> on_success, StatusText status_text)
{
    if (!app.http) {
        reply.fail(kBuilderErrorText);
        return;
    }
    auto handle = [body_kind, reply, on_success = std::move(on_success),
                   status_text = std::move(status_text)](HttpResponse response) {
        if (response.transport_error) {
            reply.fail(*response.transport_error);
            return;
        }
        if (!is_success_status(response.status)) {
            if (status_text) {
                if (auto own = status_text(response.status)) {
                    reply.fail(*own);
                    return;
                }
            }
            reply.fail(api_error_message(response.status, response.body));
            return;
        }
        if (body_kind == ReplyBody::Ignored) {
            on_success(Json());
            return;
        }
        if (response.body_too_large) {
            reply.fail(reply_too_large_text());
            return;
        }
        if (response.body_failed) {
            reply.fail(kDecodeBodyError);
            return;
        }
        auto value = parse_strict(std::string_view(response.body.constData(), std::size_t(response.body.size())));
        if (!value) {
            reply.fail(kDecodeBodyError);
            return;
        }
        on_success(*value);
    };
    // The client outlives every exchange it carries; when it goes (at exit) the answer is dropped.
    app.http->send(request, app.http.get(), std::move(handle));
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
