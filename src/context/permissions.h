#pragma once

#include <string>
#include <string_view>

namespace tesserin {

// The shell operations a page may call through the bridge, per window label. The client's
// own commands need no grant; these are the web-view shell's facilities ("host:" names).
// Only what each page uses is granted: the splash page has no script, and a window with
// any other label gets nothing.
bool host_operation_allowed(std::string_view window_label, std::string_view operation);

// Whether the opener may hand this address to the system: mail, telephone and web
// addresses only.
bool opener_allows(std::string_view url);

// The refusal text of an operation that is not granted (or not known).
std::string operation_refused_text(std::string_view operation);

} // namespace tesserin
