#include "desktop/start_trace.h"

#include <cstdio>

#include <QDateTime>
#include <QString>
#include <QWebEnginePage>

namespace tesserin {

namespace {

bool tracing()
{
    static const bool enabled = qEnvironmentVariableIsSet("TESSERIN_TRACE_START");
    return enabled;
}

} // namespace

void trace_start(const char *step)
{
    if (tracing())
        std::fprintf(stderr, "[start] %lld %s\n", static_cast<long long>(QDateTime::currentMSecsSinceEpoch()), step);
}

void trace_page_loads(QWebEnginePage *page, const QString &label)
{
    if (!tracing())
        return;
    const QByteArray started = QStringLiteral("%1 page load started").arg(label).toUtf8();
    const QByteArray finished = QStringLiteral("%1 page loaded").arg(label).toUtf8();
    QObject::connect(page, &QWebEnginePage::loadStarted, page, [started] { trace_start(started.constData()); });
    QObject::connect(page, &QWebEnginePage::loadFinished, page,
                     [finished](bool) { trace_start(finished.constData()); });
}

} // namespace tesserin
