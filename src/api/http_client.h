#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace tesserin {

// One request to the service.
struct HttpRequest {
    QByteArray method = "GET";
    QString url;                                  // server address + path (+ query), as text
    std::vector<std::pair<QString, QString>> query; // appended form-urlencoded, in order
    std::optional<std::string> bearer_token;      // `authorization: Bearer <token>`
    std::optional<QByteArray> body;
    QByteArray content_type;                      // set with `body`
};

// What came back: a transport failure (its display text), or a status with the whole body.
struct HttpResponse {
    std::optional<std::string> transport_error; // error_to_string text: nothing usable came back
    int status = 0;
    QByteArray body;
    bool body_failed = false;                   // the head arrived, reading the body failed
};

// The shared client: 10 s connect limit and 60 s for the whole exchange, no retries.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(QObject *parent = nullptr);
    ~HttpClient() override;

    // Sends `request`; `done` is called exactly once on the event loop, unless `context`
    // is destroyed first (then the exchange is abandoned and nothing is called).
    void send(const HttpRequest &request, QObject *context, std::function<void(HttpResponse)> done);

    QNetworkAccessManager *network() const { return network_; }

private:
    QNetworkAccessManager *network_;
};

// The error text of a non-2xx reply.
std::string api_error_message(int status, const QByteArray &body);

} // namespace tesserin
