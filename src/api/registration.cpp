#include "api/registration.h"

#include <array>
#include <cstdint>

#include "api/service_request.h"
#include "core/session.h"
#include "core/white_space.h"
#include "models/json_fields.h"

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

const std::array<RecordField<PublicConfig>, 3> kPublicConfigFields{{
    {"register_enabled", [](const Json &v, PublicConfig &c) { return read_field(v, c.register_enabled); }},
    {"sms_required", [](const Json &v, PublicConfig &c) { return read_field(v, c.sms_required); }},
    {"sms_resend_seconds", [](const Json &v, PublicConfig &c) { return read_field(v, c.sms_resend_seconds); }},
}};

const std::array<RecordField<SmsSendResult>, 4> kSmsSendFields{{
    {"sent", [](const Json &v, SmsSendResult &r) { return read_field(v, r.sent); }},
    {"sms_required", [](const Json &v, SmsSendResult &r) { return read_field(v, r.sms_required); }},
    {"resend_seconds", [](const Json &v, SmsSendResult &r) { return read_field(v, r.resend_seconds); }},
    {"detail", [](const Json &v, SmsSendResult &r) { return read_field(v, r.detail); }},
}};

const std::array<RecordField<RegisterResult>, 4> kRegisterFields{{
    {"username", [](const Json &v, RegisterResult &r) { return read_field(v, r.username); }},
    {"status", [](const Json &v, RegisterResult &r) { return read_field(v, r.status); }},
    {"review_required", [](const Json &v, RegisterResult &r) { return read_field(v, r.review_required); }},
    {"message", [](const Json &v, RegisterResult &r) { return read_field(v, r.message); }},
}};

std::optional<Json> public_config_answer(const Json &value)
{
    auto config = read_record_object(value, kPublicConfigFields);
    if (!config)
        return std::nullopt;
    Json out = Json::object();
    out["register_enabled"] = config->register_enabled;
    out["sms_required"] = config->sms_required;
    out["sms_resend_seconds"] = config->sms_resend_seconds;
    return out;
}

std::optional<Json> sms_send_answer(const Json &value)
{
    auto result = read_record_object(value, kSmsSendFields);
    if (!result)
        return std::nullopt;
    Json out = Json::object();
    out["sent"] = result->sent;
    out["sms_required"] = result->sms_required;
    out["resend_seconds"] = result->resend_seconds;
    out["detail"] = optional_to_json(result->detail);
    return out;
}

std::optional<Json> register_answer(const Json &value)
{
    auto result = read_record_object(value, kRegisterFields);
    if (!result)
        return std::nullopt;
    Json out = Json::object();
    out["username"] = result->username;
    out["status"] = result->status;
    out["review_required"] = result->review_required;
    out["message"] = result->message;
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
    body["username"] = std::string(trim_white_space(args.username));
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
        const std::string_view trimmed = trim_white_space(**argument);
        if (!trimmed.empty())
            body[key] = std::string(trimmed);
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
