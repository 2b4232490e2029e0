#include "desktop/shell.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <exception>
#include <utility>

#include <QApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QDir>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QWebEngineNotification>
#include <QWebEngineProfile>
#include <QWindow>

#include "app/app_setup.h"
#include "app/dispatcher.h"
#include "app/window_events.h"
#include "app/window_placement.h"
#include "context/config.h"
#include "context/permissions.h"
#include "desktop/app_icon.h"
#include "desktop/first_frame_cover.h"
#include "desktop/scheme_handler.h"
#include "desktop/start_trace.h"
#include "desktop/web_window.h"
#include "desktop/window_drag.h"
#include "platform/memory_release.h"
#include "platform/notifier.h"
#include "update/update_operations.h"
#include "update/update_settings.h"

namespace tesserin {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kSplashFallback = 12s;
constexpr std::chrono::milliseconds kSplashPageWaitLimit = 1500ms;
// Work that leaves freed memory behind (a burst of messages, a closed window) is followed by
// handing that memory back once a quiet second has passed; work that goes on without a pause
// still hands it back this often.
constexpr std::chrono::milliseconds kMemoryReleaseQuiet = 1s;
constexpr std::chrono::milliseconds kMemoryReleaseLongest = 5s;

// Qt on X11 learns a window's frame only once the window manager has drawn it, after the window
// is shown, and tells nobody when it does: until then a decorated window is fitted with a title bar
// of about this height, and the frame is looked for this often, for this long (without a window
// manager none comes), to fit the window again with the real one.
constexpr FrameMargins kGuessedFrame{0, 40, 0, 0};
constexpr std::chrono::milliseconds kFrameWatchInterval = 50ms;
constexpr std::chrono::milliseconds kFrameWatchLimit = 3s;

const QString kMain = QStringLiteral("main");
const QString kSplash = QStringLiteral("splash");
const QString kBubble = QStringLiteral("bubble");
const QString kToast = QStringLiteral("bubble-toast");

constexpr const char *kMenuIdProperty = "menu_id";

// Changing a window's frame recreates its native window, which hides it.
void set_decorations(QWidget *w, bool on)
{
    if (w->windowFlags().testFlag(Qt::FramelessWindowHint) != on)
        return;
    const bool was_visible = w->isVisible();
    w->setWindowFlag(Qt::FramelessWindowHint, !on);
    if (was_visible)
        w->show();
}

// The window's frame as the window manager last reported it; none before it has drawn one. Read
// from the native window each time: a widget's own copy changes only when the widget moves.
FrameMargins frame_of(const QWidget *w)
{
    const QWindow *native = w->windowHandle();
    if (native == nullptr)
        return {};
    const QMargins margins = native->frameMargins();
    return {margins.left(), margins.top(), margins.right(), margins.bottom()};
}

// Sizes and places a window by `fit_window` on the free area of its screen.
void fit_to_screen(QWidget *w, const FrameMargins &frame, const WindowLayout &layout, bool resizable)
{
    QScreen *screen = w->screen() != nullptr ? w->screen() : QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    const WindowFit fit = fit_window({area.x(), area.y(), area.width(), area.height()}, frame, layout);
    const QSize size(fit.size.width, fit.size.height);
    if (resizable) {
        w->setMinimumSize(fit.minimum.width, fit.minimum.height);
        w->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    } else {
        w->setFixedSize(size);
    }
    // Placed by its own area, which the window manager keeps where asked and frames around it: a
    // move() would place the frame by the margins Qt last knew, none yet for a window framed anew.
    w->setGeometry(fit.frame.x + frame.left, fit.frame.y + frame.top, size.width(), size.height());
}

void give_focus(QWidget *w)
{
    w->raise();
    w->activateWindow();
}

PixelRect physical(const QRect &logical, double scale)
{
    return {px(logical.x(), scale), px(logical.y(), scale), px(logical.width(), scale), px(logical.height(), scale)};
}

QPoint logical(PixelPoint point, double scale)
{
    return scale > 0 ? QPoint(static_cast<int>(point.x / scale), static_cast<int>(point.y / scale))
                     : QPoint(point.x, point.y);
}

// The splash page's artwork, from the embedded pages (its file name carries a build hash).
QImage splash_artwork()
{
    const QDir assets(QStringLiteral(":/ui/assets"));
    const QStringList found = assets.entryList({QStringLiteral("splash-*.jpg")}, QDir::Files);
    return found.isEmpty() ? QImage() : QImage(assets.filePath(found.first()));
}

std::string text_arg(const Json &args, const char *key)
{
    const auto it = args.find(key);
    return it != args.end() && it->is_string() ? it->get<std::string>() : std::string();
}

} // namespace

Shell::Shell(QObject *parent)
    : QObject(parent), memory_release_(new QTimer(this)),
      memory_release_schedule_(kMemoryReleaseQuiet, kMemoryReleaseLongest), frame_watch_(new QTimer(this))
{
    frame_watch_->setInterval(kFrameWatchInterval);
    connect(frame_watch_, &QTimer::timeout, this, [this] { refit_main_window_once_framed(); });
    memory_release_->setSingleShot(true);
    connect(memory_release_, &QTimer::timeout, this, [this] {
        const std::chrono::milliseconds left = memory_release_schedule_.wait_left(std::chrono::steady_clock::now());
        if (left > 0ms)
            memory_release_->start(left);
        else
            release_free_memory();
    });
}

void Shell::release_memory_soon()
{
    if (memory_release_schedule_.note_work(std::chrono::steady_clock::now()))
        memory_release_->start(kMemoryReleaseQuiet);
}

Shell::~Shell()
{
    app_.host = nullptr;
    // Pages go before their profile, or the engine cannot flush web storage to disk.
    for (auto &[label, window] : windows_)
        delete window.data();
    windows_.clear();
    delete tray_;
    delete tray_menu_;
    delete profile_;
}

Status Shell::start()
{
    const ContextConfig &config = context_config();
    QApplication::setWindowIcon(app_icon());

    const Expected<AppDirectories> directories = resolve_app_directories(config.identifier);
    if (!directories)
        return fail(directories.error());

    profile_ = new QWebEngineProfile(QString::fromStdString(config.identifier));
    const QString web_dir = QString::fromStdString((directories->data_dir / "webengine").string());
    profile_->setPersistentStoragePath(web_dir + QStringLiteral("/storage"));
    profile_->setCachePath(web_dir + QStringLiteral("/cache"));
    profile_->installUrlSchemeHandler(kPageScheme, new PageSchemeHandler(profile_));
    profile_->setNotificationPresenter([this](std::unique_ptr<QWebEngineNotification> notification) {
        if (notifier_ != nullptr)
            notifier_->notify(notification->title(), notification->message(), QString());
    });
    trace_start("profile and scheme ready");

    // Decoded once: both covers share the picture, and it goes with the last of them.
    const QImage artwork = splash_artwork();
    for (const WindowSpec &spec : config.windows)
        create_window(spec, artwork);
    trace_start("declared windows created");
    // Not before the splash is shown: a page's first load in a process that has shown no window
    // yet costs tens of ms more, and the page only starts fetching once the event loop runs.
    load_main_page();
    load_splash_page();

    if (const Status prepared = prepare_app_state(app_, *directories); !prepared)
        return prepared;
    app_.host = this;
    trace_start("settings and cache ready");

    notifier_ = Notifier::create(this);
    updates_ = std::make_unique<UpdateOperations>(std::make_unique<Updater>(
        updater_options(context_config(), QCoreApplication::applicationFilePath().toStdString()),
        new QNetworkAccessManager(this)));
    connect(notifier_, &Notifier::activated, this,
            [this](const QString &action_data) { emit_event("host:notification-action", action_data.toStdString()); });
    build_tray();
    notifier_->set_fallback_tray(tray_);

    if (WebWindow *main = window(kMain)) {
        main->on_close_request = [this] { return main_window_close_requested(app_); };
        main->on_focus_change = [this](bool focused) { main_window_focus_changed(app_, focused); };
    }
    QTimer::singleShot(kSplashFallback, this, [this] { splash_fallback(); });
    trace_start("tray, notifier and updater ready");
    return {};
}

WebWindow *Shell::window(const QString &label) const
{
    const auto found = windows_.find(label);
    return found != windows_.end() ? found->second.data() : nullptr;
}

WebWindow *Shell::create_window(const WindowSpec &spec, const QImage &cover)
{
    const QString label = QString::fromStdString(spec.label);
    auto *w = new WebWindow(profile_, label);
    trace_page_loads(w->page(), label);
    w->bridge()->set_router(this);
    w->setWindowTitle(QString::fromStdString(spec.title));

    Qt::WindowFlags flags = spec.skip_taskbar ? Qt::SplashScreen : Qt::Window;
    if (!spec.decorations)
        flags |= Qt::FramelessWindowHint;
    if (spec.always_on_top)
        flags |= Qt::WindowStaysOnTopHint;
    if (!spec.shadow)
        flags |= Qt::NoDropShadowWindowHint;
    w->setWindowFlags(flags);

    if (spec.transparent) {
        w->setAttribute(Qt::WA_TranslucentBackground);
        w->page()->setBackgroundColor(Qt::transparent);
    } else if (spec.background_rgba) {
        const std::uint32_t rgba = *spec.background_rgba;
        w->page()->setBackgroundColor(QColor(rgba >> 24, (rgba >> 16) & 0xff, (rgba >> 8) & 0xff, rgba & 0xff));
    }

    const WindowLayout layout{{spec.width, spec.height},
                              {spec.min_width.value_or(spec.resizable ? 0 : spec.width),
                               spec.min_height.value_or(spec.resizable ? 0 : spec.height)}};
    if (spec.centred) {
        // Declared windows come without a frame, or are framed later by the window manager.
        fit_to_screen(w, FrameMargins{}, layout, spec.resizable);
    } else if (spec.resizable) {
        w->setMinimumSize(layout.minimum.width, layout.minimum.height);
        w->resize(spec.width, spec.height);
    } else {
        w->setFixedSize(spec.width, spec.height);
    }

    // The splash and main windows open on the splash artwork until their pages have drawn, so
    // neither ever shows a blank frame.
    if (label == kSplash || label == kMain)
        FirstFrameCover::attach(w, cover);
    windows_[label] = w;
    trace_start(label == kMain ? "main window created" : "splash window created");
    if (spec.visible) {
        w->show();
        trace_start("splash window shown");
    }
    return w;
}

void Shell::load_main_page()
{
    if (WebWindow *main = window(kMain)) {
        main->load_page(QString::fromStdString(declared_window("main")->page));
        trace_start("main page navigation requested");
    }
}

void Shell::load_splash_page()
{
    WebWindow *main = window(kMain);
    WebWindow *splash = window(kSplash);
    if (splash == nullptr)
        return;
    // All our pages share one renderer, and the main page is the one the user waits for: the
    // splash page (whose loading animation keeps that renderer drawing) follows it, or a time
    // limit. Until then the splash window shows its artwork natively.
    const QString page = QString::fromStdString(declared_window("splash")->page);
    QPointer<WebWindow> target(splash);
    const auto load_splash = [target, page] {
        if (target && target->url().scheme() != QLatin1String(kPageScheme))
            target->load_page(page);
    };
    if (main != nullptr)
        connect(main->page(), &QWebEnginePage::loadFinished, splash, load_splash, Qt::SingleShotConnection);
    QTimer::singleShot(main != nullptr ? kSplashPageWaitLimit : 0ms, splash, load_splash);
}

WebWindow *Shell::create_floating_window(const QString &label, const QString &page, int width, int height)
{
    auto *w = new WebWindow(profile_, label);
    w->bridge()->set_router(this);
    w->setWindowTitle(QString::fromStdString(context_config().product_name));
    w->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::NoDropShadowWindowHint);
    w->setAttribute(Qt::WA_TranslucentBackground);
    w->setAttribute(Qt::WA_ShowWithoutActivating);
    w->page()->setBackgroundColor(Qt::transparent);
    w->setFixedSize(width, height);
    windows_[label] = w;
    w->load_page(page);
    return w;
}

void Shell::emit_event(const std::string &name, const std::string &payload_json)
{
    release_memory_soon();
    const QString qname = QString::fromStdString(name);
    const QString payload = QString::fromStdString(payload_json);
    for (auto &[label, w] : windows_)
        if (w)
            w->bridge()->send_event(qname, payload);
}

void Shell::emit_event_to(const std::string &label, const std::string &name, const std::string &payload_json)
{
    release_memory_soon();
    if (WebWindow *w = window(QString::fromStdString(label)))
        w->bridge()->send_event(QString::fromStdString(name), QString::fromStdString(payload_json));
}

void Shell::restore_main_window()
{
    if (WebWindow *bubble = window(kBubble))
        bubble->hide();
    hide_bubble_toast();
    if (WebWindow *splash = window(kSplash)) {
        // Gone for the rest of the run; deleting it at once also frees its renderer.
        splash->hide();
        windows_.erase(kSplash);
        delete splash;
        release_memory_soon();
    }
    if (WebWindow *main = window(kMain)) {
        if (main->isMinimized())
            main->showNormal();
        main->show();
        give_focus(main);
        trace_start("main window shown");
    }
}

void Shell::enter_workspace()
{
    WebWindow *main = window(kMain);
    if (main == nullptr)
        return;
    set_decorations(main, true);
    fit_main_window(kWorkspaceLayout, true);
    give_focus(main);
    trace_start("workspace layout");
}

void Shell::leave_workspace()
{
    WebWindow *main = window(kMain);
    if (main == nullptr)
        return;
    set_decorations(main, false);
    // Not resizable: the sign-in layout has one size.
    fit_main_window(kSignInLayout, false);
}

void Shell::fit_main_window(const WindowLayout &layout, bool resizable)
{
    WebWindow *main = window(kMain);
    if (main == nullptr)
        return;
    guessed_fit_.reset();
    frame_watch_->stop();
    FrameMargins frame;
    if (!main->windowFlags().testFlag(Qt::FramelessWindowHint)) {
        frame = frame_of(main);
        if (frame == FrameMargins{}) {
            // A frame just turned on is not drawn yet; the last one drawn is the best guess.
            frame = main_frame_ != FrameMargins{} ? main_frame_ : kGuessedFrame;
            guessed_fit_ = GuessedFit{layout, resizable, std::chrono::steady_clock::now() + kFrameWatchLimit};
            frame_watch_->start();
        } else {
            main_frame_ = frame;
        }
    }
    fit_to_screen(main, frame, layout, resizable);
}

void Shell::refit_main_window_once_framed()
{
    WebWindow *main = window(kMain);
    const bool framed = main != nullptr && !main->windowFlags().testFlag(Qt::FramelessWindowHint);
    const FrameMargins seen = framed ? frame_of(main) : FrameMargins{};
    if (guessed_fit_ && framed && seen == FrameMargins{} && std::chrono::steady_clock::now() < guessed_fit_->until)
        return; // not framed yet
    frame_watch_->stop();
    const std::optional<GuessedFit> guessed = std::exchange(guessed_fit_, std::nullopt);
    if (!guessed || seen == FrameMargins{})
        return; // no frame came: no window manager draws one
    main_frame_ = seen;
    // Also when the guess was right: the window was placed before Qt knew where its frame goes.
    fit_to_screen(main, seen, guessed->layout, guessed->resizable);
}

bool Shell::main_window_active()
{
    WebWindow *main = window(kMain);
    if (main == nullptr || !main->isVisible())
        return false;
    return app_.main_focused || main->isActiveWindow();
}

void Shell::quit_app()
{
    QCoreApplication::exit(0);
}

void Shell::hide_main_window()
{
    if (WebWindow *main = window(kMain))
        main->hide();
}

bool Shell::bubble_exists()
{
    return window(kBubble) != nullptr;
}

bool Shell::bubble_visible()
{
    WebWindow *bubble = window(kBubble);
    return bubble != nullptr && bubble->isVisible();
}

void Shell::show_bubble_window()
{
    if (WebWindow *bubble = window(kBubble))
        bubble->show();
    else
        create_bubble_window();
}

void Shell::create_bubble_window()
{
    WebWindow *bubble = nullptr;
    try {
        bubble = create_floating_window(kBubble, QStringLiteral("bubble.html"), kBubbleSize, kBubbleSize);
    } catch (const std::exception &error) {
        std::fprintf(stderr, "[bubble] 创建悬浮球失败：%s\n", error.what());
        return;
    }
    if (QScreen *screen = QGuiApplication::primaryScreen()) {
        const double scale = screen->devicePixelRatio();
        const PixelPoint at = bubble_position(physical(screen->availableGeometry(), scale), scale);
        bubble->move(logical(at, scale));
    }
    bubble->on_close_request = [this] {
        if (WebWindow *b = window(kBubble))
            b->hide();
        return false;
    };
    bubble->show();
}

void Shell::show_bubble_menu()
{
    WebWindow *bubble = window(kBubble);
    if (bubble == nullptr)
        return;
    QMenu *menu = build_menu(QStringLiteral("bubble-"), bubble);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(QCursor::pos());
}

Status Shell::prepare_toast_window()
{
    if (window(kToast) == nullptr) {
        WebWindow *toast = nullptr;
        try {
            toast = create_floating_window(kToast, QStringLiteral("toast.html"), kToastWidth, kToastHeight);
        } catch (const std::exception &error) {
            return fail(error.what());
        }
        toast->on_close_request = [this] {
            hide_bubble_toast();
            return false;
        };
    }
    place_toast_window();
    return {};
}

void Shell::place_toast_window()
{
    WebWindow *bubble = window(kBubble);
    WebWindow *toast = window(kToast);
    if (bubble == nullptr || toast == nullptr)
        return;
    const double scale = bubble->devicePixelRatioF() > 0 ? bubble->devicePixelRatioF() : 1.0;
    const QRect outer = bubble->frameGeometry();
    std::optional<PixelRect> work_area;
    if (QScreen *screen = bubble->screen())
        work_area = physical(screen->availableGeometry(), scale);
    const PixelPoint at =
        toast_position({px(outer.x(), scale), px(outer.y(), scale)}, px(outer.height(), scale), scale, work_area);
    toast->setFixedSize(kToastWidth, kToastHeight);
    toast->move(logical(at, scale));
}

bool Shell::show_toast_window()
{
    WebWindow *toast = window(kToast);
    if (toast == nullptr)
        return false;
    toast->show();
    toast->raise();
    return true;
}

void Shell::hide_bubble_toast()
{
    if (WebWindow *toast = window(kToast))
        toast->hide();
}

void Shell::run_later(std::chrono::milliseconds delay, std::function<void()> task)
{
    QTimer::singleShot(delay, this, std::move(task));
}

void Shell::show_notification(const std::string &title, const std::string &body)
{
    if (notifier_ != nullptr)
        notifier_->notify(QString::fromStdString(title), QString::fromStdString(body), QString());
}

QMenu *Shell::build_menu(const QString &id_prefix, QWidget *parent)
{
    auto *menu = new QMenu(parent);
    const auto add = [&](const char *id, const QString &text) {
        QAction *action = menu->addAction(text);
        action->setProperty(kMenuIdProperty, id_prefix + QLatin1String(id));
    };
    add("show", QStringLiteral("显示主窗口"));
    add("account", QStringLiteral("账号中心"));
    add("logout", QStringLiteral("退出登录 / 切换账号"));
    menu->addSeparator();
    add("quit", QStringLiteral("退出程序"));
    connect(menu, &QMenu::triggered, this,
            [this](QAction *action) { menu_event(app_, action->property(kMenuIdProperty).toString().toStdString()); });
    return menu;
}

void Shell::build_tray()
{
    if (!QSystemTrayIcon::isSystemTrayAvailable()) {
        std::fprintf(stderr, "[tray] 创建失败：系统托盘不可用\n");
        return;
    }
    tray_menu_ = build_menu(QString(), nullptr);
    tray_ = new QSystemTrayIcon(app_icon());
    tray_->setObjectName(QStringLiteral("main-tray"));
    tray_->setToolTip(QString::fromStdString(context_config().product_name));
    tray_->setContextMenu(tray_menu_);
    connect(tray_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        // Trigger is the left button's release; the menu has the right button.
        if (reason == QSystemTrayIcon::Trigger)
            tray_icon_clicked(app_);
    });
    tray_->show();
}

void Shell::splash_fallback()
{
    if (window(kSplash) != nullptr)
        restore_main_window();
}

void Shell::route(Bridge &from, const std::string &command, const std::string &args_json, Reply reply)
{
    release_memory_soon();
    if (command.rfind("host:", 0) == 0) {
        run_host_operation(from, command, args_json, reply);
        return;
    }
    if (!command_allowed(from.label().toStdString(), command)) {
        reply.fail(operation_refused_text(command));
        return;
    }
    if (!invoke_handler(app_, command, args_json, reply))
        reply.fail(command_not_found_text(command));
}

namespace {

UpdateOperations::Answer answer_with(Reply reply)
{
    return [reply](Expected<Json> answer) {
        if (answer)
            reply.ok(*answer);
        else
            reply.fail(answer.error());
    };
}

} // namespace

void Shell::run_host_operation(Bridge &from, const std::string &operation, const std::string &args_json, Reply reply)
{
    if (!host_operation_allowed(from.label().toStdString(), operation)) {
        reply.fail(operation_refused_text(operation));
        return;
    }
    const std::optional<Json> parsed = parse_strict(args_json.empty() ? std::string_view("{}") : args_json);
    const Json args = parsed && parsed->is_object() ? *parsed : Json::object();

    // The shell's own operations, found by name like the client commands.
    struct HostOperation {
        std::string_view name;
        void (*run)(Shell &shell, Bridge &from, const Json &args, const Reply &reply);
    };
    static const auto kHostOperations = std::to_array<HostOperation>({
        {"host:app.version", [](Shell &, Bridge &, const Json &, const Reply &reply) { reply.ok(context_config().version); }},
        // The shell grants its own pages notifications; whether anything shows them is the
        // notifier's concern.
        {"host:notification.permission_state", [](Shell &, Bridge &, const Json &, const Reply &reply) { reply.ok("granted"); }},
        {"host:notification.request_permission",
         [](Shell &, Bridge &, const Json &, const Reply &reply) { reply.ok("granted"); }},
        {"host:notification.notify",
         [](Shell &shell, Bridge &, const Json &args, const Reply &reply) {
             const auto extra = args.find("extra");
             const std::string action = extra != args.end() && !extra->is_null() ? to_compact(*extra) : std::string();
             shell.notifier_->notify(QString::fromStdString(text_arg(args, "title")),
                                     QString::fromStdString(text_arg(args, "body")), QString::fromStdString(action));
             reply.ok_null();
         }},
        {"host:opener.open_url",
         [](Shell &, Bridge &, const Json &args, const Reply &reply) {
             const std::optional<QUrl> address = opener_address(text_arg(args, "url"));
             if (!address) {
                 reply.fail(operation_refused_text("host:opener.open_url"));
                 return;
             }
             QDesktopServices::openUrl(*address);
             reply.ok_null();
         }},
        {"host:window.start_dragging",
         [](Shell &shell, Bridge &from, const Json &, const Reply &reply) {
             start_window_drag(shell.window(from.label()));
             reply.ok_null();
         }},
        {"host:updater.check",
         [](Shell &shell, Bridge &, const Json &args, const Reply &reply) {
             shell.updates_->check(args, &shell, answer_with(reply));
         }},
        {"host:updater.download_and_install",
         [](Shell &shell, Bridge &from, const Json &args, const Reply &reply) {
             // Progress goes to the page that asked; it subscribes before it starts the download.
             const std::string label = from.label().toStdString();
             shell.updates_->download_and_install(
                 args, &shell,
                 [&shell, label](const Json &event) {
                     shell.emit_event_to(label, "host:updater-progress", to_compact(event));
                 },
                 answer_with(reply));
         }},
        {"host:resources.close",
         [](Shell &shell, Bridge &, const Json &args, const Reply &reply) {
             shell.updates_->close(args, answer_with(reply));
         }},
    });

    const auto *entry = std::find_if(kHostOperations.begin(), kHostOperations.end(),
                                     [&](const HostOperation &candidate) { return candidate.name == operation; });
    if (entry == kHostOperations.end()) {
        reply.fail(operation_refused_text(operation));
        return;
    }
    entry->run(*this, from, args, reply);
}

} // namespace tesserin
