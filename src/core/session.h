#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/reply.h"
#include "core/settings.h"
#include "models/account.h"
#include "models/expected.h"
#include "models/json.h"

namespace tesserin {

struct AppState;

inline constexpr const char *kNotSignedIn = "未登录";

struct SessionView {
    std::string server_url;
    bool logged_in = false;
    std::string username;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar_url;
    std::string role;
};

struct SessionCredentials {
    std::string server_url;
    std::string token;
};

// The service address without the slashes at its end: every request path is appended to it.
std::string_view without_trailing_slashes(std::string_view address);
std::string normalize_server_url(const std::string &text);
// The service an address names: the address as sign-in and set_server store it, with what does
// not change the service taken out, so that every spelling of one service gives one value: the
// case of the scheme and of the host name, the port the scheme implies (80 for http, 443 for
// https) and trailing slashes. "HTTP://Host:80/" and "http://host" are one service; a path, the
// user part and another port still tell services apart. A value passed through again is unchanged.
std::string service_of(const std::string &server_url);
bool same_service(const std::string &a, const std::string &b);
SessionView session_view(const Settings &settings);
Json session_view_to_json(const SessionView &view);

Expected<SessionCredentials> require_session(const AppState &app);
std::string current_server_url(const AppState &app);

Status update_profile_fields(AppState &app, const UserProfile &profile);

// Commands.
void get_session(AppState &app, Reply reply);
// Refused while signed in when the address names another service than the one the token is for.
void set_server(AppState &app, const std::string &server, Reply reply);
void logout(AppState &app, Reply reply);

} // namespace tesserin
