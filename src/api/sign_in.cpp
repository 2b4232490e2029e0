#include "api/sign_in.h"

#include <utility>

#include "api/account_switch.h"
#include "api/service_request.h"
#include "cache/cache_commands.h"
#include "core/app_state.h"
#include "core/session.h"
#include "core/white_space.h"

namespace tesserin {

namespace {

constexpr int kUnauthorized = 401;
constexpr const char *kWrongCredentials = "账号或密码错误";
constexpr const char *kMissingToken = "登录响应缺少令牌";

std::optional<std::string> string_member(const Json &object, const char *key)
{
    auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

// The account a sign-in reply names. Only the five account members are read; a member of another
// kind counts as missing, and a missing name falls back to the name as it was typed.
std::optional<TokenPayload> sign_in_payload(const Json &value, const std::string &typed_username)
{
    if (!value.is_object())
        return std::nullopt;
    auto token = string_member(value, "access_token");
    if (!token || token->empty())
        return std::nullopt;
    TokenPayload payload;
    payload.access_token = std::move(*token);
    payload.username = string_member(value, "username").value_or(typed_username);
    payload.display_name = string_member(value, "display_name");
    payload.avatar_url = string_member(value, "avatar_url");
    payload.role = string_member(value, "role").value_or(std::string());
    return payload;
}

} // namespace

void login(AppState &app, const std::optional<std::string> &server, const std::string &username,
           const std::string &password, Reply reply)
{
    const std::string server_url = normalize_server_url(server.value_or(current_server_url(app)));
    const SessionIdentity asked = session_identity(app);

    HttpRequest request = service_request("POST", server_url, "/api/auth/login");
    RequestBody body = RequestBody::object();
    body["username"] = std::string(trim_white_space(username));
    body["password"] = password;
    if (!attach_json_body(request, body, reply))
        return;

    auto on_signed_in = [&app, reply, server_url, username, asked](const Json &value) {
        auto payload = sign_in_payload(value, username);
        if (!payload) {
            reply.fail(kMissingToken);
            return;
        }
        // The switch is an account change: it waits for one under way (a name change until its
        // answer), and then finds out whether anybody signed in or out since it was asked.
        app.account_changes.run([&app, reply, server_url, asked, payload = std::move(*payload)](AccountChanges::Turn) {
            // The address signed in against belongs to the account switch: it is stored with the
            // account fields, and taken back when the switch fails so the stored session keeps
            // naming the previous account's service.
            std::string previous_server_url = std::exchange(app.settings.server_url, server_url);
            auto session = apply_session(app, payload, asked);
            if (!session) {
                app.settings.server_url = std::move(previous_server_url);
                reply.fail(session.error());
                return;
            }
            apply_retention(app);
            reply.ok(session_view_to_json(*session));
        });
    };
    auto wrong_credentials = [](int status) -> std::optional<std::string> {
        if (status == kUnauthorized)
            return std::string(kWrongCredentials);
        return std::nullopt;
    };
    send_service_request(app, request, ReplyBody::Json, reply, std::move(on_signed_in), wrong_credentials);
}

} // namespace tesserin
