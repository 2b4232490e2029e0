#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <QUrl>

namespace tesserin {

// The shell operations a page may call through the bridge, per window label: the web-view
// shell's facilities ("host:" names). Only what each page uses is granted: the splash page has
// no script, and a window with any other label gets nothing.
bool host_operation_allowed(std::string_view window_label, std::string_view operation);

// The client's own commands a page may invoke, per window label. The main page may invoke every
// command; the bubble only what shows its profile, its badge, its menu and the main window; the
// toast only its payload and opening its message; the splash page and unknown windows nothing.
// A page that shows something it should not (a script gone wrong, injected markup) can then do
// no more than its window needs.
bool command_allowed(std::string_view window_label, std::string_view command);

// The address the opener hands to the system for a link, or nothing when the link is refused.
// Mail, telephone and web addresses only, each scheme followed by any rest: the rest is
// percent-encoded where it is not (spaces, "|", "{", "^", control characters), and a mail
// address loses the query fields that would attach a file to the new mail.
std::optional<QUrl> opener_address(std::string_view url);

// Whether the opener may hand this address to the system at all.
bool opener_allows(std::string_view url);

// The refusal text of an operation or command that is not granted (or not known).
std::string operation_refused_text(std::string_view operation);

} // namespace tesserin
