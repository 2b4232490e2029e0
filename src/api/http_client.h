#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

class QNetworkAccessManager;

namespace tesserin {

// The display text of a reply body that could not be read or decoded (never carries the address).
inline constexpr const char *kDecodeBodyError = "error decoding response body";

// The largest reply body a service command takes in, counted after any decompression. The
// largest reply a service sends in good faith is a page of history or search results: `limit`
// messages (the pages ask for 50), each as large as one live event may be (1 MiB). This is that
// with room to spare; nothing beyond it is held in memory. A body this large is parsed and
// decoded on a worker thread (bench/reply_bench).
inline constexpr qint64 kMaxReplyBodyBytes = 64 * 1024 * 1024;

// The display text of a 2xx reply whose body passed kMaxReplyBodyBytes.
std::string reply_too_large_text();

// One request to the service.
struct HttpRequest {
    QByteArray method = "GET";
    QString url;                                    // server address + path (+ query), as text
    std::vector<std::pair<QString, QString>> query; // appended form-urlencoded, in order
    std::optional<std::string> bearer_token;        // `authorization: Bearer <token>`
    std::optional<QByteArray> body;
    QByteArray content_type;                                // set with `body`
    std::vector<std::pair<QByteArray, QByteArray>> headers; // further headers, e.g. `accept`
    // A smaller limit than kMaxReplyBodyBytes, for a request whose reply is known to be small.
    std::optional<qint64> max_body_bytes;
};

// What came back: a transport failure (its display text), or a status with the whole body.
struct HttpResponse {
    std::optional<std::string> transport_error; // error_to_string text: nothing usable came back
    int status = 0;
    QByteArray body;
    bool body_failed = false; // the head arrived, reading the body failed
    // The body passed the client's size limit: reading stopped there and `body` is empty.
    bool body_too_large = false;
};

// Callbacks of a streamed exchange, all on the event loop. A failure before the reply head
// calls `end` alone. A head with a status outside 200-299 calls `head` and nothing more (the
// body is not read). A 2xx head is followed by any number of `chunk` calls and one `end`.
struct HttpStreamHandlers {
    std::function<void(int status)> head;
    std::function<void(const QByteArray &chunk)> chunk;
    // nullopt: the body ended normally; otherwise the failure's display text.
    std::function<void(std::optional<std::string> error)> end;
};

// Limits of one client: connecting (until the request is written) and the whole exchange.
struct HttpLimits {
    std::chrono::milliseconds connect{10'000};
    std::optional<std::chrono::milliseconds> total = std::chrono::milliseconds{60'000};
};

// The shared client: 10 s connect limit and 60 s for the whole exchange, no retries, collected
// bodies up to kMaxReplyBodyBytes. Bodies compressed with gzip or deflate are inflated by the
// client itself, a bounded piece at a time. TLS peers are always verified. Redirects are followed by
// hand (at most 10): never from https to http, and a request that carries a token or a body
// only within its own origin, so that neither reaches a host it was not meant for.
class HttpClient : public QObject {
    Q_OBJECT
  public:
    explicit HttpClient(QObject *parent = nullptr);
    HttpClient(HttpLimits limits, QObject *parent);
    ~HttpClient() override;

    // Sends `request`; `done` is called exactly once on the event loop, unless `context`
    // is destroyed first (then the exchange is abandoned and nothing is called).
    void send(const HttpRequest &request, QObject *context, std::function<void(HttpResponse)> done);

    // Opens a long-lived exchange whose body is handed over chunk by chunk as it arrives.
    // Destroying `context` aborts it silently.
    void open_stream(const HttpRequest &request, QObject *context, HttpStreamHandlers handlers);

    QNetworkAccessManager *network() const { return network_; }
    const HttpLimits &limits() const { return limits_; }

  private:
    QNetworkAccessManager *network_;
    HttpLimits limits_;
};

// The error text of a non-2xx reply.
std::string api_error_message(int status, const QByteArray &body);

// 200–299: a reply whose body is the answer.
bool is_success_status(int status);

// The address as the URL Standard serialises it (what error texts show).
std::string serialize_url(const QUrl &url);

} // namespace tesserin
