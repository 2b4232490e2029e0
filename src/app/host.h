#pragma once

#include <cstdint>
#include <string>

namespace tesserin {

// What the native core asks of the desktop shell: page events and window operations.
// The desktop program implements it with real windows; tesserin-probe records the calls.
// Every operation has a harmless default so a host only implements what it has; window
// operations never fail (a missing window skips the step).
class Host {
public:
    virtual ~Host() = default;

    // Sends a page event to every page. `payload_json` is compact JSON text.
    virtual void emit_event(const std::string &name, const std::string &payload_json) = 0;

    // Hides bubble and toast, closes the splash, then shows and focuses the main window.
    virtual void restore_main_window() {}
    virtual void enter_workspace() {}
    virtual void leave_workspace() {}
    virtual bool main_window_active() { return false; }
    virtual void quit_app() {}
    virtual void show_bubble_menu() {}
    // Shows (creating when needed) and places the toast window; false when it cannot be shown.
    virtual bool show_toast_window() { return false; }
    virtual void hide_bubble_toast() {}
};

} // namespace tesserin
