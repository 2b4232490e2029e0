#pragma once

#include <QObject>
#include <QString>

class QSystemTrayIcon;

namespace tesserin {

// System notifications with a click action. Linux: the desktop's notification service over
// D-Bus; when there is none, the tray icon's balloon; without a tray, nothing (logged).
class Notifier : public QObject {
    Q_OBJECT
  public:
    using QObject::QObject;
    ~Notifier() override = default;

    // The system's notifier for this platform.
    static Notifier *create(QObject *parent);

    // The tray icon whose balloon stands in when the notification service is missing;
    // nullptr when there is no tray.
    void set_fallback_tray(QSystemTrayIcon *tray) { fallback_tray_ = tray; }

    // Shows a notification. A click on it is reported by `activated` with `action_data`
    // (compact JSON text) and dismisses it; an empty `action_data` means no click action.
    virtual void notify(const QString &title, const QString &body, const QString &action_data) = 0;

  signals:
    void activated(const QString &action_data);

  protected:
    // Shows the notification as the tray's balloon, or logs that nothing can show it.
    void notify_by_tray(const QString &title, const QString &body, const QString &action_data);

  private:
    QSystemTrayIcon *fallback_tray_ = nullptr;
    QString balloon_action_data_;
    bool balloon_connected_ = false;
};

} // namespace tesserin
