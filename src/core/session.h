#pragma once

#include <cstdint>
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
// Whether two addresses name one service, as cache files and accounts tell services apart
// (cache_service_of in core/service_address.h).
bool same_service(const std::string &a, const std::string &b);
SessionView session_view(const Settings &settings);
Json session_view_to_json(const SessionView &view);

Expected<SessionCredentials> require_session(const AppState &app);
std::string current_server_url(const AppState &app);

Status update_profile_fields(AppState &app, const UserProfile &profile);

inline constexpr const char *kAccountChanged = "账号已切换或已退出，本次结果已丢弃";
inline constexpr const char *kSignInOvertaken = "等待期间已有其他登录或退出，本次登录未生效";

// Who a command was asked for, taken when it starts and compared when its reply arrives: the
// service finishes in its own time, and meanwhile the user may sign out or sign in elsewhere.
// An account is its service (as its cache file names it), user name and token; signed out is
// the empty token. `generation` counts the sign-ins and sign-outs of the run.
struct SessionIdentity {
    std::string service;
    std::string username;
    std::string token;
    std::uint64_t generation = 0;
};

SessionIdentity session_identity(const AppState &app);
// A reply that belongs to an account may be used: that account is still the one signed in (or
// nobody, for what was asked signed out). Signing out and in again as the same account with the
// same token is the same account, and so is the account renamed (change_password) since.
bool is_current_account(const AppState &app, const SessionIdentity &asked);
// A sign-in may switch: nobody signed in or out since it was asked for.
bool no_session_change_since(const AppState &app, const SessionIdentity &asked);
// Called by every sign-in and sign-out once it has taken effect.
void note_session_change(AppState &app);

// Commands.
void get_session(AppState &app, Reply reply);
// Refused while signed in when the address names another service than the one the token is for.
void set_server(AppState &app, const std::string &server, Reply reply);
void logout(AppState &app, Reply reply);

} // namespace tesserin
