#include "desktop/single_instance.h"

#include <chrono>
#include <cstdio>

#include <QCryptographicHash>
#include <QLocalServer>
#include <QLocalSocket>

namespace tesserin {

namespace {

constexpr int kConnectTimeoutMs = 500;
constexpr int kWriteTimeoutMs = 1000;
constexpr char kReopenRequest[] = "reopen\n";

} // namespace

SingleInstance::SingleInstance(const QString &key, QObject *parent) : QObject(parent)
{
    const QByteArray digest = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex().left(16);
    name_ = QStringLiteral("tesserin-%1").arg(QString::fromLatin1(digest));
}

bool SingleInstance::hand_over_to_running()
{
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kConnectTimeoutMs))
        return false;
    socket.write(kReopenRequest);
    socket.waitForBytesWritten(kWriteTimeoutMs);
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::listen(std::function<void()> on_reopen)
{
    server_ = new QLocalServer(this);
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // A socket file left by a crashed run would block the name.
    QLocalServer::removeServer(name_);
    if (!server_->listen(name_)) {
        std::fprintf(stderr, "[instance] 无法监听：%s\n", server_->errorString().toUtf8().constData());
        return;
    }
    connect(server_, &QLocalServer::newConnection, this, [this, on_reopen = std::move(on_reopen)] {
        while (QLocalSocket *socket = server_->nextPendingConnection()) {
            connect(socket, &QLocalSocket::readyRead, socket, [socket, on_reopen] {
                if (socket->readAll().contains('\n'))
                    on_reopen();
            });
            connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

} // namespace tesserin
