// Placeholder until this area is built: every command answers that it is not available.
#include "app/window_commands.h"

namespace tesserin {

namespace {
void not_available(const Reply &reply) { reply.fail("功能尚未提供"); }
} // namespace

void show_main_window(AppState &, Reply reply) { not_available(reply); }
void enter_workspace(AppState &, Reply reply) { not_available(reply); }
void leave_workspace(AppState &, Reply reply) { not_available(reply); }
void main_window_active(AppState &, Reply reply) { not_available(reply); }
void quit_app(AppState &, Reply reply) { not_available(reply); }
void bubble_profile(AppState &, Reply reply) { not_available(reply); }
void bubble_badge(AppState &, Reply reply) { not_available(reply); }
void set_bubble_badge(AppState &, std::uint32_t, Reply reply) { not_available(reply); }
void show_bubble_menu(AppState &, Reply reply) { not_available(reply); }
void show_bubble_toast(AppState &, std::int64_t, const std::string &, const std::optional<std::string> &, std::optional<bool>, Reply reply) { not_available(reply); }
void open_bubble_toast(AppState &, std::int64_t, Reply reply) { not_available(reply); }
void bubble_toast_payload(AppState &, Reply reply) { not_available(reply); }
} // namespace tesserin
