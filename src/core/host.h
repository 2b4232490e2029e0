#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "models/expected.h"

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
    // Sends a page event to the pages of the windows labelled `label` only. A host without
    // labelled windows delivers it like any other event.
    virtual void emit_event_to(const std::string &label, const std::string &name, const std::string &payload_json)
    {
        (void)label;
        emit_event(name, payload_json);
    }

    // Hides bubble and toast, closes the splash, then shows and focuses the main window.
    virtual void restore_main_window() {}
    virtual void enter_workspace() {}
    virtual void leave_workspace() {}
    // True when `main` is visible and focused (the last focus change reported for it, else
    // its live focus state).
    virtual bool main_window_active() { return false; }
    // Asks the event loop to end with exit code 0. The caller sets AppState::quitting first.
    virtual void quit_app() {}
    virtual void hide_main_window() {}

    // The bubble window: whether it exists and is visible; showing it (creating and placing
    // it the first time, a failure being reported by the host itself).
    virtual bool bubble_exists() { return false; }
    virtual bool bubble_visible() { return false; }
    virtual void show_bubble_window() {}
    // Pops the bubble's context menu up at the pointer; only called while the bubble exists.
    virtual void show_bubble_menu() {}

    // The toast window: creates it when missing (the failure text when it cannot be created)
    // and places it beside the bubble.
    virtual Status prepare_toast_window() { return {}; }
    // Shows the prepared toast window without focusing it.
    virtual bool show_toast_window() { return false; }
    virtual void hide_bubble_toast() {}

    // Runs `task` once on the event loop after `delay`, unless the host is gone by then.
    // A host without timers never runs it.
    virtual void run_later(std::chrono::milliseconds delay, std::function<void()> task)
    {
        (void)delay;
        (void)task;
    }

    // A system notification without click action; failures are the host's to log.
    virtual void show_notification(const std::string &title, const std::string &body)
    {
        (void)title;
        (void)body;
    }
};

} // namespace tesserin
