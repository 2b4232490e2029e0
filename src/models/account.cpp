#include "models/account.h"

#include <array>

#include "models/json_fields.h"

namespace tesserin {

namespace {

// The service sends both records as objects only; every key is optional.
const std::array<RecordField<UserProfile>, 12> kProfileFields{{
    {"id", [](const Json &v, UserProfile &p) { return read_field(v, p.id); }},
    {"username", [](const Json &v, UserProfile &p) { return read_field(v, p.username); }},
    {"display_name", [](const Json &v, UserProfile &p) { return read_field(v, p.display_name); }},
    {"avatar_url", [](const Json &v, UserProfile &p) { return read_field(v, p.avatar_url); }},
    {"role", [](const Json &v, UserProfile &p) { return read_field(v, p.role); }},
    {"phone", [](const Json &v, UserProfile &p) { return read_field(v, p.phone); }},
    {"vip_status", [](const Json &v, UserProfile &p) { return read_field(v, p.vip_status); }},
    {"vip_days_left", [](const Json &v, UserProfile &p) { return read_field(v, p.vip_days_left); }},
    {"vip_expires_at", [](const Json &v, UserProfile &p) { return read_field(v, p.vip_expires_at); }},
    {"has_password", [](const Json &v, UserProfile &p) { return read_field(v, p.has_password); }},
    {"wechat_bound", [](const Json &v, UserProfile &p) { return read_field(v, p.wechat_bound); }},
    {"created_at", [](const Json &v, UserProfile &p) { return read_field(v, p.created_at); }},
}};

const std::array<RecordField<TokenPayload>, 7> kTokenFields{{
    {"access_token", [](const Json &v, TokenPayload &t) { return read_field(v, t.access_token); }},
    {"username", [](const Json &v, TokenPayload &t) { return read_field(v, t.username); }},
    {"display_name", [](const Json &v, TokenPayload &t) { return read_field(v, t.display_name); }},
    {"avatar_url", [](const Json &v, TokenPayload &t) { return read_field(v, t.avatar_url); }},
    {"role", [](const Json &v, TokenPayload &t) { return read_field(v, t.role); }},
    {"has_password", [](const Json &v, TokenPayload &t) { return read_field(v, t.has_password); }},
    {"wechat_bound", [](const Json &v, TokenPayload &t) { return read_field(v, t.wechat_bound); }},
}};

} // namespace

std::optional<UserProfile> user_profile_from_text(std::string_view text)
{
    auto value = parse_strict(text);
    if (!value)
        return std::nullopt;
    return user_profile_from_value(*value);
}

std::optional<UserProfile> user_profile_from_value(const Json &value)
{
    return read_record_object(value, kProfileFields);
}

Json user_profile_to_json(const UserProfile &profile)
{
    Json value = Json::object();
    value["id"] = profile.id;
    value["username"] = profile.username;
    value["display_name"] = optional_to_json(profile.display_name);
    value["avatar_url"] = optional_to_json(profile.avatar_url);
    value["role"] = profile.role;
    value["phone"] = optional_to_json(profile.phone);
    value["vip_status"] = profile.vip_status;
    value["vip_days_left"] = optional_to_json(profile.vip_days_left);
    value["vip_expires_at"] = optional_to_json(profile.vip_expires_at);
    value["has_password"] = profile.has_password;
    value["wechat_bound"] = profile.wechat_bound;
    value["created_at"] = profile.created_at;
    return value;
}

std::optional<TokenPayload> token_payload_from_value(const Json &value)
{
    return read_record_object(value, kTokenFields);
}

} // namespace tesserin
