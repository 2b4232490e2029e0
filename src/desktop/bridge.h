#pragma once

#include <string>

#include <QObject>
#include <QString>

#include "core/reply.h"

class QWebEnginePage;

namespace tesserin {

class Bridge;

// Where the bridges hand their invocations: the shell.
class BridgeRouter {
  public:
    virtual ~BridgeRouter() = default;
    virtual void route(Bridge &from, const std::string &command, const std::string &args_json, Reply reply) = 0;
};

// The one object a page sees on its web channel ("bridge"). JSON travels as text both ways:
// a QJsonValue argument reaches the page as [] in Qt 6.4, and text keeps integer kinds.
class Bridge final : public QObject {
    Q_OBJECT
  public:
    Bridge(const QString &label, QWebEnginePage *page);

    const QString &label() const { return label_; }
    QWebEnginePage *page() const { return page_; }
    void set_router(BridgeRouter *router) { router_ = router; }

    // Sends a page event (payload: compact JSON text).
    void send_event(const QString &name, const QString &payload_json) { emit event(name, payload_json); }

  public slots:
    void invoke(const QString &callId, const QString &command, const QString &argsJsonText);

  signals:
    // A long answer comes as replyPart pieces, in order, and the final reply with the last one;
    // the page joins them (core/answer_pieces.h).
    void reply(const QString &callId, bool ok, const QString &text);
    void replyPart(const QString &callId, const QString &text);
    void event(const QString &name, const QString &payloadJsonText);

  private:
    QString label_;
    QWebEnginePage *page_;
    BridgeRouter *router_ = nullptr;
    bool first_command_logged_ = false;
};

} // namespace tesserin
