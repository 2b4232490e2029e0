#include "platform/notifier.h"

#include <cstdio>

#include <QSystemTrayIcon>

namespace tesserin {

void Notifier::notify_by_tray(const QString &title, const QString &body, const QString &action_data)
{
    if (fallback_tray_ == nullptr || !QSystemTrayIcon::supportsMessages()) {
        std::fprintf(stderr, "[notify] 没有可用的通知服务：%s\n", title.toUtf8().constData());
        return;
    }
    if (!balloon_connected_) {
        // The balloon has no identity of its own: a click belongs to the last one shown.
        connect(fallback_tray_, &QSystemTrayIcon::messageClicked, this, [this] {
            if (!balloon_action_data_.isEmpty())
                emit activated(std::exchange(balloon_action_data_, QString()));
        });
        balloon_connected_ = true;
    }
    balloon_action_data_ = action_data;
    fallback_tray_->showMessage(title, body);
}

} // namespace tesserin
