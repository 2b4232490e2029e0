#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "models/json.h"

namespace tesserin {

// The signed-in user's profile as the service reports it.
struct UserProfile {
    std::int64_t id = 0;
    std::string username;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar_url;
    std::string role;
    std::optional<std::string> phone;
    std::string vip_status;
    std::optional<std::int64_t> vip_days_left;
    std::optional<std::string> vip_expires_at;
    bool has_password = false;
    bool wechat_bound = false;
    std::string created_at;

    bool operator==(const UserProfile &) const = default;
};

// A completed sign-in: the bearer token with the account's names and flags.
struct TokenPayload {
    std::string access_token;
    std::string username;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar_url;
    std::string role;
    bool has_password = false;
    bool wechat_bound = false;

    bool operator==(const TokenPayload &) const = default;
};

std::optional<UserProfile> user_profile_from_text(std::string_view text);
std::optional<UserProfile> user_profile_from_value(const Json &value);
Json user_profile_to_json(const UserProfile &profile);

// Decodes the record; null, like any value that is not an object, gives nothing. Where null
// means "no payload yet" (a WeChat ticket status), the caller checks for null first.
std::optional<TokenPayload> token_payload_from_value(const Json &value);

} // namespace tesserin
