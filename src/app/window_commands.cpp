/*
 * Implements the window and bubble commands on the shell's host, together with the shell's
 * callbacks for closing, focus, tray and menu events. host_of may give null when no shell runs;
 * most commands then skip their window steps and still answer. Toast state lives in AppState:
 * pending_toast with the session generation it was shown in, and toast_generation, which each show
 * and open increments so an older auto-hide timer does nothing.
 */
#include "app/window_commands.h"

#include <chrono>

#include <QString>

#include "app/window_events.h"
#include "core/app_state.h"
#include "core/host.h"
#include "models/json_fields.h"

namespace tesserin {

namespace {

// Delay after a toast is shown before toast_auto_hide runs for it.
constexpr std::chrono::milliseconds kToastAutoHide{4500};

constexpr const char *kNoBubbleWindow = "悬浮球窗口不存在";

// Window commands never fail for want of a window, and a core run without a shell (tests,
// the probe without a host) has no windows at all.
Host *host_of(AppState &app)
{
    return app.host;
}

Json toast_payload_json(const ToastPayload &toast)
{
    Json json = Json::object();
    json["id"] = toast.id;
    json["title"] = toast.title;
    // A missing channel becomes "", so the JSON field is always a string.
    json["channel"] = toast.channel.value_or("");
    json["urgent"] = toast.urgent;
    return json;
}

bool has_visible_character(const QString &text)
{
    for (const QChar c : text)
        if (!c.isSpace())
            return true;
    return false;
}

} // namespace

Json bubble_profile_json(const Settings &settings)
{
    std::string name = settings.username;
    // The display name is used only when it has a non-space character; for example "  " falls back
    // to the username.
    if (settings.display_name && has_visible_character(QString::fromStdString(*settings.display_name)))
        name = *settings.display_name;

    // Fallback initial when the name is empty: the first byte of kBrandName.
    std::string initial = std::string(kBrandName, 1);
    const QString qname = QString::fromStdString(name);
    if (!qname.isEmpty()) {
        // The first Unicode scalar value, surrogate pairs kept together; toUpper applies the
        // full mapping (ß becomes SS) and leaves characters without a case as they are.
        const qsizetype length = qname.at(0).isHighSurrogate() && qname.size() > 1 ? 2 : 1;
        initial = qname.left(length).toUpper().toStdString();
    }

    Json json = Json::object();
    json["name"] = name;
    json["initial"] = initial;
    json["avatar_url"] = optional_to_json(settings.avatar_url);
    json["server_url"] = settings.server_url;
    return json;
}

void show_main_window(AppState &app, Reply reply)
{
    if (Host *host = host_of(app))
        host->restore_main_window();
    reply.ok_null();
}

void enter_workspace(AppState &app, Reply reply)
{
    if (Host *host = host_of(app))
        host->enter_workspace();
    reply.ok_null();
}

void leave_workspace(AppState &app, Reply reply)
{
    if (Host *host = host_of(app))
        host->leave_workspace();
    reply.ok_null();
}

void main_window_active(AppState &app, Reply reply)
{
    Host *host = host_of(app);
    // Without a host the answer is false.
    reply.ok(host != nullptr && host->main_window_active());
}

void quit_app(AppState &app, Reply reply)
{
    // Set before quit_app so that main_window_close_requested, if it runs during the quit, allows
    // the close.
    app.quitting = true;
    if (Host *host = host_of(app))
        host->quit_app();
    reply.ok_null();
}

void bubble_profile(AppState &app, Reply reply)
{
    reply.ok(bubble_profile_json(app.settings));
}

void bubble_badge(AppState &app, Reply reply)
{
    reply.ok(app.badge_count);
}

void set_bubble_badge(AppState &app, std::uint32_t count, Reply reply)
{
    app.badge_count = count;
    // The new count is sent to the bubble page through emit_event_to.
    if (Host *host = host_of(app))
        host->emit_event_to("bubble", "bubble:badge", to_compact(Json(count)));
    reply.ok_null();
}

void show_bubble_menu(AppState &app, Reply reply)
{
    Host *host = host_of(app);
    // Unlike the other window commands, this one fails when there is no bubble window.
    if (host == nullptr || !host->bubble_exists()) {
        reply.fail(kNoBubbleWindow);
        return;
    }
    host->show_bubble_menu();
    reply.ok_null();
}

void show_bubble_toast(AppState &app, std::int64_t id, const std::string &title,
                       const std::optional<std::string> &channel, std::optional<bool> urgent, Reply reply)
{
    Host *host = host_of(app);
    // A hidden bubble shows no toast, and the answer is false rather than an error.
    if (host == nullptr || !host->bubble_visible()) {
        reply.ok(false);
        return;
    }

    ToastPayload toast{id, title, channel.value_or(""), urgent.value_or(false)};
    // Stored with the current session so open_bubble_toast can match it and bubble_toast_payload
    // can return it.
    app.pending_toast = toast;
    app.pending_toast_session = app.session_generation;

    if (const Status prepared = host->prepare_toast_window(); !prepared) {
        reply.fail(prepared.error());
        return;
    }
    host->emit_event("bubble:toast", to_compact(toast_payload_json(toast)));
    host->show_toast_window();

    // Each show takes a new number. For example, the first show gives 1 and its timer keeps 1; a
    // second show gives 2, so the first timer finds 2 and does nothing.
    const std::uint64_t generation = ++app.toast_generation;
    // app is captured by reference, so it must outlive the timer.
    host->run_later(kToastAutoHide, [&app, generation] { toast_auto_hide(app, generation); });
    reply.ok(true);
}

void toast_auto_hide(AppState &app, std::uint64_t generation)
{
    // A later show or open has changed the generation, so this timer is stale.
    if (app.toast_generation != generation)
        return;
    if (Host *host = host_of(app))
        host->hide_bubble_toast();
}

void open_bubble_toast(AppState &app, std::int64_t id, Reply reply)
{
    // Incrementing cancels any pending auto-hide, since its generation no longer matches.
    ++app.toast_generation;
    // The message is opened only if this id is the toast last shown and the session has not
    // changed since, so a toast from an earlier account only restores the window.
    const bool shown_for_this_account =
        app.pending_toast && app.pending_toast->id == id && app.pending_toast_session == app.session_generation;
    if (Host *host = host_of(app)) {
        host->hide_bubble_toast();
        host->restore_main_window();
        if (shown_for_this_account)
            host->emit_event("app:open-message", to_compact(Json(id)));
    }
    reply.ok_null();
}

void bubble_toast_payload(AppState &app, Reply reply)
{
    if (app.pending_toast)
        reply.ok(toast_payload_json(*app.pending_toast));
    else
        reply.ok_null();
}

bool main_window_close_requested(AppState &app)
{
    // While quitting, the close goes ahead.
    if (app.quitting)
        return true;
    Host *host = host_of(app);
    // Without a host the request answers false.
    if (host == nullptr)
        return false;

    host->hide_main_window();
    host->show_bubble_window();
    // Exchange, so two close requests in a row still tell the user only once.
    if (!std::exchange(app.minimized_notice_shown, true))
        host->show_notification(kBrandName, kMinimizedNoticeBody);
    // The window was hidden and the bubble shown instead, so the close itself answers false.
    return false;
}

void main_window_focus_changed(AppState &app, bool focused)
{
    // Only records the focus state; nothing else reacts here.
    app.main_focused = focused;
}

void tray_icon_clicked(AppState &app)
{
    if (Host *host = host_of(app))
        host->restore_main_window();
}

void menu_event(AppState &app, const std::string &menu_id)
{
    Host *host = host_of(app);
    if (host == nullptr)
        return;

    // Each action has a main-menu id and a bubble-menu id that behave the same.
    if (menu_id == "show" || menu_id == "bubble-show") {
        host->restore_main_window();
    } else if (menu_id == "account" || menu_id == "bubble-account") {
        host->restore_main_window();
        host->emit_event("app:open-account", "null");
    } else if (menu_id == "logout" || menu_id == "bubble-logout") {
        host->restore_main_window();
        host->emit_event("app:logout", "null");
    } else if (menu_id == "quit" || menu_id == "bubble-quit") {
        // Set before quit_app, as in the quit_app command, so a close request during the quit is
        // allowed.
        app.quitting = true;
        host->quit_app();
    }
}

} // namespace tesserin
