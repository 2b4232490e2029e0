#include "desktop/bridge.h"

#include <cstdio>

#include <QElapsedTimer>
#include <QPointer>
#include <QWebEnginePage>

#include "context/permissions.h"
#include "core/answer_pieces.h"
#include "desktop/scheme_handler.h"

namespace tesserin {

namespace {

bool on_own_page(const QWebEnginePage *page)
{
    const QUrl url = page->url();
    return url.scheme() == QLatin1String(kPageScheme) && url.host() == QLatin1String(kPageHost);
}

} // namespace

Bridge::Bridge(const QString &label, QWebEnginePage *page) : QObject(page), label_(label), page_(page) {}

void Bridge::invoke(const QString &callId, const QString &command, const QString &argsJsonText)
{
    if (!first_command_logged_) {
        first_command_logged_ = true;
        std::fprintf(stderr, "[bridge] %s: first command %s\n", label_.toUtf8().constData(),
                     command.toUtf8().constData());
    }

    QPointer<Bridge> self(this);
    Reply answer([self, callId](bool ok, std::string text) {
        if (!self)
            return;
        // Pieces are handed over only while the bridge is there (it is their context).
        Bridge *bridge = self.data();
        hand_over_in_pieces(
            bridge, std::move(text), [bridge, callId](const QString &piece) { emit bridge->replyPart(callId, piece); },
            [bridge, callId, ok](const QString &last) { emit bridge->reply(callId, ok, last); });
    });
    // The channel lives with the page; should the page ever show something else, it speaks
    // for nobody.
    if (router_ == nullptr || !on_own_page(page_)) {
        answer.fail(operation_refused_text(command.toStdString()));
        return;
    }
    router_->route(*this, command.toStdString(), argsJsonText.toStdString(), answer);
}

} // namespace tesserin
