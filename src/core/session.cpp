#include "core/session.h"

#include <algorithm>
#include <memory>
#include <string_view>

#include "core/app_state.h"
#include "core/ascii_case.h"
#include "core/white_space.h"
#include "models/json_fields.h"

namespace tesserin {

namespace {

constexpr std::string_view kHttpScheme = "http://";
constexpr std::string_view kHttpsScheme = "https://";
constexpr std::string_view kSchemeSeparator = "://";
constexpr std::string_view kHttpsName = "https";
// The ports the schemes imply when an address names none.
constexpr std::string_view kHttpPort = "80";
constexpr std::string_view kHttpsPort = "443";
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

std::string service_of(const std::string &server_url)
{
    const std::string address = normalize_server_url(server_url);
    const std::size_t scheme_end = address.find(kSchemeSeparator);
    if (scheme_end == std::string::npos)
        return address;
    const std::string_view scheme = std::string_view(address).substr(0, scheme_end);
    const std::string_view rest = std::string_view(address).substr(scheme_end + kSchemeSeparator.size());
    const std::size_t authority_end = std::min(rest.find_first_of("/?#"), rest.size());
    const std::string_view authority = rest.substr(0, authority_end);
    // A user part is the service's to compare; only the host name folds case.
    const std::size_t at = authority.rfind('@');
    const std::string_view user = at == std::string_view::npos ? std::string_view() : authority.substr(0, at + 1);
    const std::string_view host_and_port = authority.substr(user.size());
    // The colons of an IPv6 literal are inside its brackets.
    const std::size_t literal_end = host_and_port.starts_with('[') ? host_and_port.find(']') : 0;
    const std::size_t colon = host_and_port.find(':', literal_end == std::string_view::npos ? 0 : literal_end);
    const std::string_view host = host_and_port.substr(0, colon);
    std::string_view port = colon == std::string_view::npos ? std::string_view() : host_and_port.substr(colon + 1);
    while (port.size() > 1 && port.front() == '0')
        port.remove_prefix(1);
    const std::string_view implied = scheme == kHttpsName ? kHttpsPort : kHttpPort;

    std::string service(scheme);
    service += kSchemeSeparator;
    service += user;
    service += to_lower_ascii(host);
    if (!port.empty() && port != implied) {
        service += ':';
        service += port;
    }
    service += rest.substr(authority_end);
    return service;
}

bool same_service(const std::string &a, const std::string &b)
{
    return service_of(a) == service_of(b);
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
