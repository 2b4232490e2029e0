#include "desktop/web_window.h"

#include <cstdio>

#include <QCloseEvent>
#include <QTimer>
#include <QWebChannel>
#include <QWebEngineNewWindowRequest>
#include <QWebEngineSettings>

#include "desktop/bridge.h"
#include "desktop/scheme_handler.h"

namespace tesserin {

namespace {

bool is_own_page(const QUrl &url)
{
    return url.scheme() == QLatin1String(kPageScheme) && url.host() == QLatin1String(kPageHost);
}

void log_refused(const QString &label, const char *what, const QUrl &url)
{
    std::fprintf(stderr, "[page:%s] %s：%s\n", label.toUtf8().constData(), what, url.toEncoded().constData());
}

} // namespace

WebPage::WebPage(QWebEngineProfile *profile, const QString &label, QObject *parent)
    : QWebEnginePage(profile, parent), label_(label)
{
    QWebEngineSettings *s = settings();
    // Left untouched, the engine still waits for a click before any sound plays.
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, true);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);

    // Not taken up, the request opens nothing; a link meant for the browser goes through the opener.
    connect(this, &QWebEnginePage::newWindowRequested, this, [this](QWebEngineNewWindowRequest &request) {
        log_refused(label_, "拒绝打开新窗口", request.requestedUrl());
    });
    connect(this, &QWebEnginePage::urlChanged, this, &WebPage::return_home_if_away);
    connect(this, &QWebEnginePage::featurePermissionRequested, this, [this](const QUrl &origin, Feature feature) {
        // The pages' own notification requests would otherwise never settle.
        const bool granted = feature == Notifications && is_own_page(origin);
        setFeaturePermission(origin, feature, granted ? PermissionGrantedByUser : PermissionDeniedByUser);
    });
}

bool WebPage::acceptNavigationRequest(const QUrl &url, NavigationType, bool is_main_frame)
{
    const bool at_home = is_own_page(url) && (home_.isEmpty() || url.path() == home_.path());
    if (is_main_frame ? at_home : is_own_page(url))
        return true;
    log_refused(label_, "拒绝离开本页", url);
    return false;
}

void WebPage::return_home_if_away(const QUrl &url)
{
    if (url.isEmpty() || home_.isEmpty() || is_own_page(url))
        return;
    log_refused(label_, "已返回本页", url);
    // Not from inside the engine's own URL notification.
    QTimer::singleShot(0, this, [this] { load(home_); });
}

void WebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                       const QString &source)
{
    if (level == InfoMessageLevel)
        return;
    std::fprintf(stderr, "[page:%s] %s (%s:%d)\n", label_.toUtf8().constData(), message.toUtf8().constData(),
                 source.toUtf8().constData(), line);
}

WebWindow::WebWindow(QWebEngineProfile *profile, const QString &label) : label_(label)
{
    setObjectName(label);
    setAttribute(Qt::WA_DeleteOnClose, false);
    page_ = new WebPage(profile, label, this);
    channel_ = new QWebChannel(page_);
    bridge_ = new Bridge(label, page_);
    channel_->registerObject(QStringLiteral("bridge"), bridge_);
    page_->setWebChannel(channel_);
    setPage(page_);
    setContextMenuPolicy(Qt::NoContextMenu);
    // A page's window.close() is a close request like the window manager's, so it takes the
    // same way (the main window hides into the bubble, bubble and toast only hide).
    connect(page_, &QWebEnginePage::windowCloseRequested, this, &QWidget::close);
}

void WebWindow::load_page(const QString &page_path)
{
    const QUrl home(QStringLiteral("%1://%2/%3").arg(kPageScheme, kPageHost, page_path));
    page_->set_home(home);
    load(home);
}

void WebWindow::closeEvent(QCloseEvent *event)
{
    if (on_close_request && !on_close_request()) {
        event->ignore();
        return;
    }
    QWebEngineView::closeEvent(event);
}

bool WebWindow::event(QEvent *event)
{
    if (on_focus_change) {
        if (event->type() == QEvent::WindowActivate)
            on_focus_change(true);
        else if (event->type() == QEvent::WindowDeactivate)
            on_focus_change(false);
    }
    return QWebEngineView::event(event);
}

} // namespace tesserin
