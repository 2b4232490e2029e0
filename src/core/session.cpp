#include "core/session.h"

#include <memory>
#include <string_view>

#include "core/app_state.h"
#include "core/ascii_case.h"
#include "core/service_address.h"
#include "core/white_space.h"
#include "models/json_fields.h"

namespace tesserin {

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";
// A token belongs to the service it was signed in on; moving the run to another one while it
// holds a token would send that token there.
constexpr const char *kOtherServiceWhileSignedIn = "已登录时不能切换到其他服务器，请先退出登录";

void answer_session(const AppState &app, const Reply &reply)
{
    reply.ok(session_view_to_json(session_view(app.settings)));
}

} // namespace

std::string_view without_trailing_slashes(std::string_view address)
{
    while (!address.empty() && address.back() == '/')
        address.remove_suffix(1);
    return address;
}

std::string normalize_server_url(const std::string &text)
{
    const std::string_view address = without_trailing_slashes(trim_white_space(text));
    if (address.empty())
        return kDefaultServerUrl;
    // Schemes are case-insensitive: "HTTP://host" is that scheme, not a host to put one in front of.
    for (const std::string_view scheme : {kHttpScheme, kHttpsScheme}) {
        if (starts_with_ignoring_ascii_case(address, scheme))
            return std::string(scheme) + std::string(address.substr(scheme.size()));
    }
    return std::string(kHttpScheme) + std::string(address);
}

bool same_service(const std::string &a, const std::string &b)
{
    return cache_service_of(a) == cache_service_of(b);
}

SessionView session_view(const Settings &settings)
{
    return SessionView{
        settings.server_url,   !settings.token.empty(), settings.username,
        settings.display_name, settings.avatar_url,     settings.role,
    };
}

Json session_view_to_json(const SessionView &view)
{
    Json value = Json::object();
    value["server_url"] = view.server_url;
    value["logged_in"] = view.logged_in;
    value["username"] = view.username;
    value["display_name"] = optional_to_json(view.display_name);
    value["avatar_url"] = optional_to_json(view.avatar_url);
    value["role"] = view.role;
    return value;
}

Expected<SessionCredentials> require_session(const AppState &app)
{
    if (app.settings.token.empty())
        return fail(kNotSignedIn);
    return SessionCredentials{app.settings.server_url, app.settings.token};
}

std::string current_server_url(const AppState &app)
{
    return app.settings.server_url;
}

Status update_profile_fields(AppState &app, const UserProfile &profile)
{
    return save_app_settings(app, [profile](Settings &settings) {
        settings.display_name = profile.display_name;
        settings.avatar_url = profile.avatar_url;
        settings.role = profile.role;
    });
}

SessionIdentity session_identity(const AppState &app)
{
    const Settings &settings = app.settings;
    return SessionIdentity{cache_service_of(settings.server_url), settings.username, settings.token,
                           app.session_generation};
}

bool is_current_account(const AppState &app, const SessionIdentity &asked)
{
    const Settings &settings = app.settings;
    if (settings.token != asked.token || cache_service_of(settings.server_url) != asked.service)
        return false;
    // A rename keeps the account and its token: within the sign-in that asked, the name may have
    // changed since.
    return settings.username == asked.username || app.session_generation == asked.generation;
}

bool no_session_change_since(const AppState &app, const SessionIdentity &asked)
{
    return app.session_generation == asked.generation && app.settings.token == asked.token;
}

void note_session_change(AppState &app)
{
    ++app.session_generation;
}

void get_session(AppState &app, Reply reply)
{
    answer_session(app, reply);
}

void set_server(AppState &app, const std::string &server, Reply reply)
{
    const std::string address = normalize_server_url(server);
    // Refused rather than signing out behind the page's back: the sign-in screen, which is where
    // the address is set, only shows while nobody is signed in.
    if (!app.settings.token.empty() && !same_service(address, app.settings.server_url)) {
        reply.fail(kOtherServiceWhileSignedIn);
        return;
    }
    const Status saved = save_app_settings(app, [address](Settings &settings) { settings.server_url = address; });
    if (!saved) {
        reply.fail(saved.error());
        return;
    }
    answer_session(app, reply);
}

void logout(AppState &app, Reply reply)
{
    app.stream_task.reset();
    app.cache.reset();
    // Whatever the save does, the account's replies still on their way no longer apply.
    note_session_change(app);
    const Status saved = save_app_signed_out_settings(app, [](Settings &settings) {
        settings.token.clear();
        settings.username.clear();
        settings.display_name.reset();
        settings.avatar_url.reset();
        settings.role.clear();
    });
    if (!saved) {
        reply.fail(saved.error());
        return;
    }
    answer_session(app, reply);
}

} // namespace tesserin
