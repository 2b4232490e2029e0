#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QObject>
#include <QPointer>
#include <QString>

#include "app/window_placement.h"
#include "core/app_state.h"
#include "core/host.h"
#include "desktop/bridge.h"
#include "platform/memory_release_schedule.h"

class QImage;
class QMenu;
class QSystemTrayIcon;
class QTimer;
class QWebEngineProfile;

namespace tesserin {

class Notifier;
class UpdateOperations;
class WebWindow;
struct WindowSpec;

// The desktop program: the windows and their pages, the tray, the menus and notifications.
// It is the core's Host and the pages' bridge router.
class Shell final : public QObject, public Host, public BridgeRouter {
    Q_OBJECT
  public:
    explicit Shell(QObject *parent = nullptr);
    ~Shell() override;

    // Creates the profile and the declared windows, then runs the window-free setup, the tray
    // and the window and menu handlers. A failure here ends the program.
    Status start();

    // Host
    void emit_event(const std::string &name, const std::string &payload_json) override;
    void emit_event_to(const std::string &label, const std::string &name, const std::string &payload_json) override;
    void restore_main_window() override;
    void enter_workspace() override;
    void leave_workspace() override;
    bool main_window_active() override;
    void quit_app() override;
    void hide_main_window() override;
    bool bubble_exists() override;
    bool bubble_visible() override;
    void show_bubble_window() override;
    void show_bubble_menu() override;
    Status prepare_toast_window() override;
    bool show_toast_window() override;
    void hide_bubble_toast() override;
    void run_later(std::chrono::milliseconds delay, std::function<void()> task) override;
    void show_notification(const std::string &title, const std::string &body) override;

    // BridgeRouter
    void route(Bridge &from, const std::string &command, const std::string &args_json, Reply reply) override;

  private:
    WebWindow *window(const QString &label) const;
    WebWindow *create_window(const WindowSpec &spec, const QImage &cover);
    void load_main_page();
    void load_splash_page();
    WebWindow *create_floating_window(const QString &label, const QString &page, int width, int height);
    void create_bubble_window();
    void place_toast_window();
    void build_tray();
    QMenu *build_menu(const QString &id_prefix, QWidget *parent);
    void run_host_operation(Bridge &from, const std::string &operation, const std::string &args_json, Reply reply);
    void splash_fallback();
    void release_memory_soon();
    void fit_main_window(const WindowLayout &layout, bool resizable);
    void refit_main_window_once_framed();

    AppState app_;
    QWebEngineProfile *profile_ = nullptr;
    std::map<QString, QPointer<WebWindow>> windows_;
    QSystemTrayIcon *tray_ = nullptr;
    QMenu *tray_menu_ = nullptr;
    Notifier *notifier_ = nullptr;
    std::unique_ptr<UpdateOperations> updates_;
    QTimer *memory_release_ = nullptr;
    MemoryReleaseSchedule memory_release_schedule_;
    // The frame the window manager last gave the decorated main window.
    FrameMargins main_frame_;
    // A layout fitted with a frame guessed before the window manager had drawn the real one,
    // fitted again once the frame is known, if it comes before `until`.
    struct GuessedFit {
        WindowLayout layout;
        bool resizable;
        std::chrono::steady_clock::time_point until;
    };
    std::optional<GuessedFit> guessed_fit_;
    QTimer *frame_watch_ = nullptr;
};

} // namespace tesserin
