/*
 * Declares the commands for the main window, the desktop bubble and its toast. Each takes the
 * shared AppState and answers through the Reply it is given.
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/reply.h"

namespace tesserin {

// A forward declaration is enough here, because every command takes AppState only by reference.
struct AppState;

// Window, bubble and toast commands. The window work itself is the shell's (Host).
void show_main_window(AppState &app, Reply reply); // also `finish_splash`
void enter_workspace(AppState &app, Reply reply);
void leave_workspace(AppState &app, Reply reply);
void main_window_active(AppState &app, Reply reply);
void quit_app(AppState &app, Reply reply);
void bubble_profile(AppState &app, Reply reply);
void bubble_badge(AppState &app, Reply reply);
void set_bubble_badge(AppState &app, std::uint32_t count, Reply reply);
void show_bubble_menu(AppState &app, Reply reply);
// The channel and urgent arguments are optional, so a caller may leave either one out.
void show_bubble_toast(AppState &app, std::int64_t id, const std::string &title,
                       const std::optional<std::string> &channel, std::optional<bool> urgent, Reply reply);
// The toast id here has the same 64-bit signed type as the id passed to show_bubble_toast.
void open_bubble_toast(AppState &app, std::int64_t id, Reply reply);
void bubble_toast_payload(AppState &app, Reply reply);

} // namespace tesserin
