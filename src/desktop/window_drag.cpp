#include "desktop/window_drag.h"

#include <chrono>

#include <QCursor>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <QWindow>

namespace tesserin {

namespace {

using namespace std::chrono_literals;

constexpr auto kFollowInterval = 16ms; // about one frame

} // namespace

void start_window_drag(QWidget *window)
{
    if (window == nullptr || window->windowHandle() == nullptr)
        return;
    if (window->windowHandle()->startSystemMove())
        return;
    if (!(QGuiApplication::mouseButtons() & Qt::LeftButton))
        return;

    const QPoint grab_offset = QCursor::pos() - window->pos();
    QPointer<QWidget> target(window);
    auto *timer = new QTimer(window);
    QObject::connect(timer, &QTimer::timeout, timer, [target, timer, grab_offset] {
        if (!target || !target->isVisible() || !(QGuiApplication::mouseButtons() & Qt::LeftButton)) {
            timer->deleteLater();
            return;
        }
        const QPoint to = QCursor::pos() - grab_offset;
        if (to != target->pos())
            target->move(to);
    });
    timer->start(kFollowInterval);
}

} // namespace tesserin
