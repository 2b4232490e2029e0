#include "api/registration.h"

#include <cstdint>

#include "api/service_request.h"
#include "app/session.h"

namespace tesserin {

namespace {

// Tells the service which client a registration came from.
constexpr const char *kRegistrationSource = "desktop";
constexpr const char *kDefaultSmsPurpose = "register";

struct PublicConfig {
    bool register_enabled = true;
    bool sms_required = false;
    std::int64_t sms_resend_seconds = 60;
};

struct SmsSendResult {
    bool sent = false;
    bool sms_required = true;
    std::int64_t resend_seconds = 0;
    std::optional<std::string> detail;
};

struct RegisterResult {
    std::string username;
    std::string status;
    bool review_required = false;
    std::string message;
};

std::optional<Json> public_config_answer(const Json &value)
{
    PublicConfig config;
    const FieldReader fields(value);
    if (!value.is_object() || !fields.boolean("register_enabled", config.register_enabled) ||
        !fields.boolean("sms_required", config.sms_required) ||
        !fields.int64("sms_resend_seconds", config.sms_resend_seconds))
        return std::nullopt;
    Json out = Json::object();
    out["register_enabled"] = config.register_enabled;
    out["sms_required"] = config.sms_required;
    out["sms_resend_seconds"] = config.sms_resend_seconds;
    return out;
}

std::optional<Json> sms_send_answer(const Json &value)
{
    SmsSendResult result;
    const FieldReader fields(value);
    if (!value.is_object() || !fields.boolean("sent", result.sent) ||
        !fields.boolean("sms_required", result.sms_required) ||
        !fields.int64("resend_seconds", result.resend_seconds) || !fields.optional_text("detail", result.detail))
        return std::nullopt;
    Json out = Json::object();
    out["sent"] = result.sent;
    out["sms_required"] = result.sms_required;
    out["resend_seconds"] = result.resend_seconds;
    out["detail"] = result.detail ? Json(*result.detail) : Json();
    return out;
}

std::optional<Json> register_answer(const Json &value)
{
    RegisterResult result;
    const FieldReader fields(value);
    if (!value.is_object() || !fields.text("username", result.username) || !fields.text("status", result.status) ||
        !fields.boolean("review_required", result.review_required) || !fields.text("message", result.message))
        return std::nullopt;
    Json out = Json::object();
    out["username"] = result.username;
    out["status"] = result.status;
    out["review_required"] = result.review_required;
    out["message"] = result.message;
    return out;
}

// A JSON request that needs no account; none (with `reply` rejected) when the body cannot be written.
std::optional<HttpRequest> public_json_request(AppState &app, std::string_view path, const RequestBody &body,
                                               const Reply &reply)
{
    HttpRequest request = service_request("POST", current_server_url(app), path);
    if (!attach_json_body(request, body, reply))
        return std::nullopt;
    return request;
}

} // namespace

void public_config(AppState &app, Reply reply)
{
    send_for_record(app, service_request("GET", current_server_url(app), "/api/public/config"), reply,
                    public_config_answer);
}

void send_sms(AppState &app, const std::string &phone, const std::optional<std::string> &purpose, Reply reply)
{
    RequestBody body = RequestBody::object();
    body["phone"] = phone;
    body["purpose"] = purpose.value_or(kDefaultSmsPurpose);
    if (auto request = public_json_request(app, "/api/auth/sms/send", body, reply))
        send_for_record(app, *request, reply, sms_send_answer);
}

void register_account(AppState &app, const RegisterArgs &args, Reply reply)
{
    RequestBody body = RequestBody::object();
    body["username"] = trim_unicode_whitespace(args.username);
    body["password"] = args.password;
    body["source"] = kRegistrationSource;
    const std::pair<const char *, const std::optional<std::string> *> optional_fields[] = {
        {"phone", &args.phone},
        {"sms_code", &args.sms_code},
        {"invite_code", &args.invite_code},
        {"display_name", &args.display_name},
    };
    for (const auto &[key, argument] : optional_fields) {
        if (!*argument)
            continue;
        std::string trimmed = trim_unicode_whitespace(**argument);
        if (!trimmed.empty())
            body[key] = std::move(trimmed);
    }
    if (auto request = public_json_request(app, "/api/auth/register", body, reply))
        send_for_record(app, *request, reply, register_answer);
}

void reset_password(AppState &app, const std::string &phone, const std::string &sms_code,
                    const std::string &new_password, Reply reply)
{
    RequestBody body = RequestBody::object();
    body["phone"] = phone;
    body["sms_code"] = sms_code;
    body["new_password"] = new_password;
    if (auto request = public_json_request(app, "/api/auth/reset-password", body, reply))
        send_service_request(app, *request, ReplyBody::Ignored, reply, [reply](const Json &) { reply.ok_null(); });
}

} // namespace tesserin
