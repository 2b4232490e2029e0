#include "desktop/first_frame_cover.h"

#include <chrono>
#include <functional>
#include <memory>

#include <QEvent>
#include <QOpenGLWidget>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWebEnginePage>
#include <QWebEngineScript>
#include <QWebEngineView>

#include "desktop/render_path.h"
#include "desktop/scheme_handler.h"
#include "desktop/start_trace.h"
#include "platform/window_background.h"

namespace tesserin {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kPaintPoll = 16ms;
constexpr int kPaintPollLimit = 200; // about three seconds

// Two animation frames after the first call with a given key: the first runs before the engine
// draws, the second after it has drawn. In the isolated world, so the page's globals stay untouched.
QString painted_probe(int key)
{
    return QStringLiteral("(() => { const k = '__painted%1'; if (window[k] === undefined) { window[k] = false;"
                          " requestAnimationFrame(() => requestAnimationFrame(() => { window[k] = true; })); }"
                          " return window[k]; })()")
        .arg(key);
}

// Calls `done` once the page reports a drawn frame (or the poll gives up).
void when_page_painted(QWebEngineView *view, int key, std::function<void()> done)
{
    const QString probe_script = painted_probe(key);
    auto polls = std::make_shared<int>(0);
    auto probe = std::make_shared<std::function<void()>>();
    QPointer<QWebEngineView> target(view);
    *probe = [target, polls, probe, done, probe_script] {
        if (!target)
            return;
        target->page()->runJavaScript(probe_script, QWebEngineScript::ApplicationWorld,
                                      [target, polls, probe, done](const QVariant &painted) {
                                          if (!target)
                                              return;
                                          if (painted.toBool() || ++*polls >= kPaintPollLimit) {
                                              *probe = nullptr; // ends the probe's hold on itself
                                              done();
                                              return;
                                          }
                                          QTimer::singleShot(kPaintPoll, target, [probe] {
                                              if (*probe)
                                                  (*probe)();
                                          });
                                      });
    };
    (*probe)();
}

} // namespace

void FirstFrameCover::attach(QWebEngineView *view, const QImage &picture)
{
    if (view == nullptr || picture.isNull())
        return;
    // The page's surface, added when the page starts, makes the toolkit recreate a window that is
    // already shown (unmapped and mapped again: a flicker). A surface of the same kind present
    // from the start has the window created right at once. Constructed without a parent, so that
    // it announces itself to the window when it is given one.
    // Drawn without OpenGL, the page's surface is a plain widget and needs no such stand-in.
    if (!drawing_without_opengl()) {
        auto *surface = new QOpenGLWidget;
        surface->setParent(view);
        surface->hide();
    }
    new FirstFrameCover(view, picture);
}

FirstFrameCover::FirstFrameCover(QWebEngineView *view, const QImage &picture)
    : QWidget(view), view_(view), picture_(picture)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setGeometry(view->rect());
    raise();
    view->installEventFilter(this);
    connect(view->page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
        // A view shown before its page is set reports the empty page loaded first.
        if (ok && view_->url().scheme() == QLatin1String(kPageScheme)) {
            page_loaded_ = true;
            uncover_when_ready();
        }
    });
}

bool FirstFrameCover::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == view_) {
        if (event->type() == QEvent::Resize) {
            setGeometry(view_->rect());
        } else if (event->type() == QEvent::ChildAdded) {
            // The view adds its page's surface when the page starts: the cover stays on top. At
            // once, so that no paint of the window in between shows the surface's first, blank
            // frame above it; and again once the turn is over, in case the surface is raised as it
            // is set up.
            if (static_cast<QChildEvent *>(event)->child() != this)
                raise();
            QTimer::singleShot(0, this, [this] { raise(); });
        } else if (event->type() == QEvent::WinIdChange && view_->testAttribute(Qt::WA_WState_Created)) {
            // The toolkit recreates the native window once the page's first frame surface joins
            // it; the new window needs the background too, before it is mapped again.
            set_window_background(view_, picture_);
        } else if (event->type() == QEvent::Show) {
            // Sent before the native window is mapped.
            set_window_background(view_, picture_);
            raise();
            QTimer::singleShot(0, this, [this] { uncover_when_ready(); });
        }
    }
    return QWidget::eventFilter(watched, event);
}

void FirstFrameCover::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSize scaled = picture_.size().scaled(size(), Qt::KeepAspectRatioByExpanding);
    painter.drawImage(QRect(QPoint((width() - scaled.width()) / 2, (height() - scaled.height()) / 2), scaled),
                      picture_);
}

void FirstFrameCover::uncover_when_ready()
{
    if (uncovering_ || !page_loaded_ || !view_->isVisible())
        return;
    uncovering_ = true;
    QPointer<FirstFrameCover> self(this);
    // The engine's frame travels on to the window after the page has drawn it: a second drawn
    // frame means the first one has arrived.
    when_page_painted(view_, 1, [self] {
        if (self)
            when_page_painted(self->view_, 2, [self] {
                if (self)
                    self->uncover();
            });
    });
}

void FirstFrameCover::uncover()
{
    trace_start(view_->objectName() == QLatin1String("main") ? "main page's frame uncovered"
                                                             : "splash page's frame uncovered");
    set_window_background(view_, QImage());
    view_->removeEventFilter(this);
    hide();
    deleteLater();
}

} // namespace tesserin
