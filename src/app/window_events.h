#pragma once

#include <cstdint>
#include <string>

#include "core/settings.h"
#include "models/json.h"

namespace tesserin {

struct AppState;

inline constexpr const char *kBrandName = "Tesserin";
inline constexpr const char *kMinimizedNoticeBody =
    "已最小化到桌面悬浮球，单击悬浮球或托盘图标可重新打开，右键托盘可退出。";

// The shell's reactions to window and menu events; the windows themselves are the Host's.

// A close request of `main`. Answers true when the close may go ahead (the application is
// quitting); otherwise hides `main` into the bubble, tells the user once per run and
// answers false.
bool main_window_close_requested(AppState &app);

// A focus change of `main`.
void main_window_focus_changed(AppState &app, bool focused);

// A chosen menu entry of the tray menu (`show`, `account`, `logout`, `quit`) or of the
// bubble menu (the same with the prefix "bubble-"). Other ids are ignored.
void menu_event(AppState &app, const std::string &menu_id);

// A left-button release on the tray icon.
void tray_icon_clicked(AppState &app);

// Hides the toast when no toast or click came after the one that armed `generation`.
void toast_auto_hide(AppState &app, std::uint64_t generation);

// The answer of `bubble_profile` for these settings.
Json bubble_profile_json(const Settings &settings);

} // namespace tesserin
