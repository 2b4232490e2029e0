#include "core/background.h"

#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

namespace tesserin {

namespace {

// Two replies decoded at once is plenty: more would only hold more large bodies in memory at
// the same time.
constexpr int kWorkerThreads = 2;

// Destroyed after the event loop is gone: it waits for work still running, whose task then
// never runs.
QThreadPool &worker_pool()
{
    static QThreadPool pool;
    static const bool sized = [] {
        pool.setMaxThreadCount(kWorkerThreads);
        return true;
    }();
    (void)sized;
    return pool;
}

} // namespace

void run_in_background(QObject *context, BackgroundWork work)
{
    // The task lands on an object of its own that nothing else can delete, so that the worker
    // never posts to an object that may be going away on the loop; whether `context` is still
    // there is asked on the loop itself.
    QObject *landing = context ? new QObject() : nullptr;
    QPointer<QObject> alive(context);
    worker_pool().start([landing, alive = std::move(alive), work = std::move(work)]() mutable {
        std::function<void()> task = work();
        if (!landing)
            return;
        QMetaObject::invokeMethod(
            landing,
            [landing, alive = std::move(alive), task = std::move(task)] {
                landing->deleteLater();
                if (alive && task)
                    task();
            },
            Qt::QueuedConnection);
    });
}

} // namespace tesserin
