#include "platform/notifier.h"

#include <cstdio>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QHash>
#include <QStringList>
#include <QVariantMap>

namespace tesserin {

namespace {

constexpr const char *kService = "org.freedesktop.Notifications";
constexpr const char *kPath = "/org/freedesktop/Notifications";
constexpr const char *kInterface = "org.freedesktop.Notifications";
constexpr const char *kDefaultAction = "default";
constexpr int kServerDefaultTimeout = -1;

class DBusNotifier final : public Notifier {
    Q_OBJECT
  public:
    explicit DBusNotifier(QObject *parent) : Notifier(parent), bus_(QDBusConnection::sessionBus())
    {
        if (!bus_.isConnected())
            return;
        bus_.connect(kService, kPath, kInterface, "ActionInvoked", this, SLOT(action_invoked(uint, QString)));
        bus_.connect(kService, kPath, kInterface, "NotificationClosed", this, SLOT(notification_closed(uint, uint)));
    }

    void notify(const QString &title, const QString &body, const QString &action_data) override
    {
        if (!bus_.isConnected()) {
            notify_by_tray(title, body, action_data);
            return;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, "Notify");
        const QStringList actions =
            action_data.isEmpty() ? QStringList() : QStringList{kDefaultAction, QStringLiteral("打开")};
        call << QStringLiteral("Tesserin") << 0u << QString() << title << body << actions << QVariantMap()
             << kServerDefaultTimeout;
        // Asynchronous, so a slow or missing service never stalls the event loop.
        auto *watcher = new QDBusPendingCallWatcher(bus_.asyncCall(call), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, title, body, action_data] {
            watcher->deleteLater();
            const QDBusPendingReply<uint> reply = *watcher;
            if (reply.isError()) {
                notify_by_tray(title, body, action_data);
                return;
            }
            if (!action_data.isEmpty())
                pending_.insert(reply.value(), action_data);
        });
    }

  private slots:
    void action_invoked(uint id, const QString &action_key)
    {
        // The service broadcasts every client's actions: only our own ids count.
        const auto found = pending_.constFind(id);
        if (found == pending_.constEnd() || action_key != QLatin1String(kDefaultAction))
            return;
        const QString action_data = found.value();
        pending_.remove(id);
        QDBusMessage close = QDBusMessage::createMethodCall(kService, kPath, kInterface, "CloseNotification");
        close << id;
        bus_.asyncCall(close);
        emit activated(action_data);
    }

    void notification_closed(uint id, uint /*reason*/) { pending_.remove(id); }

  private:
    QDBusConnection bus_;
    QHash<uint, QString> pending_;
};

} // namespace

Notifier *Notifier::create(QObject *parent)
{
    return new DBusNotifier(parent);
}

} // namespace tesserin

#include "notifier_linux.moc"
