#include "core/service_address.h"

#include <algorithm>
#include <string_view>

#include "core/ascii_case.h"
#include "core/session.h"

namespace tesserin {

namespace {

constexpr std::string_view kSchemeSeparator = "://";
constexpr std::string_view kHttpsName = "https";
// The ports the schemes imply when an address names none.
constexpr std::string_view kHttpPort = "80";
constexpr std::string_view kHttpsPort = "443";

} // namespace

std::string cache_service_of(const std::string &server_url)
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

} // namespace tesserin
