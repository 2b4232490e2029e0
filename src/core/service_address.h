#pragma once

#include <string>

namespace tesserin {

// The service an address names, as a cache file records it and as an account is told apart by:
// the address as sign-in and set_server store it, with what does not change the service taken
// out, so that every spelling of one service is one service: the case of the scheme and of the
// host name, the port the scheme implies (80 for http, 443 for https) and trailing slashes.
// "HTTP://Host:80/" and "http://host" are one service; a path, the user part and another port
// still tell services apart. Records written with an older spelling give the same service when
// passed through again.
std::string cache_service_of(const std::string &server_url);

} // namespace tesserin
