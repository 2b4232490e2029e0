#pragma once

#include <functional>

#include <QObject>
#include <QString>

class QLocalServer;

namespace tesserin {

// One running program per profile. A second launch asks the first to show its main window
// and ends (the desktop's "reopen"); the first hears it through a local socket.
class SingleInstance final : public QObject {
    Q_OBJECT
  public:
    // `key` names the profile (its data folder), so separate profiles run side by side.
    explicit SingleInstance(const QString &key, QObject *parent = nullptr);

    // True when another instance took the request; this one should then end.
    bool hand_over_to_running();

    // Starts listening; `on_reopen` runs for every later launch.
    void listen(std::function<void()> on_reopen);

  private:
    QString name_;
    QLocalServer *server_ = nullptr;
};

} // namespace tesserin
