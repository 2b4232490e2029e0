#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include <QByteArray>
#include <QString>
#include <QTcpServer>
#include <QTcpSocket>

namespace tesserin::testing {

// A loopback HTTP server whose answers the test writes by hand, byte for byte. A handler that
// answers nullopt leaves the connection open and silent; it may keep the socket and write the
// answer (or the rest of it) later.
class ScriptedServer {
  public:
    struct Received {
        QByteArray head;               // request line and headers
        QByteArray path;               // request target
        QByteArray body;               // as far as it came with the head
        QTcpSocket *socket = nullptr;  // owned by the server
    };
    using Handler = std::function<std::optional<QByteArray>(const Received &)>;

    explicit ScriptedServer(Handler handler) : handler_(std::move(handler))
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                sockets_.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { on_data(socket); });
            }
        });
    }

    QString url(const QString &path) const
    {
        return QString("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    const std::vector<Received> &received() const { return received_; }

  private:
    void on_data(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Received request{buffer.left(end), buffer.split(' ').value(1), buffer.mid(end + 4), socket};
        buffer.clear();
        received_.push_back(request);
        if (auto answer = handler_(request)) {
            socket->write(*answer);
            socket->flush();
        }
    }

    Handler handler_;
    QTcpServer server_;
    std::vector<std::unique_ptr<QTcpSocket>> sockets_;
    std::map<QTcpSocket *, QByteArray> buffers_;
    std::vector<Received> received_;
};

// A complete reply that closes the connection after it.
inline QByteArray reply_text(int status, const QByteArray &body, const QByteArray &extra_headers = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

} // namespace tesserin::testing
