#include "api/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#ifndef QT_NO_SSL
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include <nlohmann/json.hpp>

#include "models/expected.h"

namespace tesserin {

namespace {

constexpr int kMaxRedirects = 10;
// A stream body is taken from the socket at most this much at a time: a service that writes
// megabytes at once then reaches the feed as many pieces, with the event loop free between them.
constexpr qint64 kStreamReadBufferBytes = 256 * 1024;
constexpr const char *kSessionExpired = "登录状态已失效，请重新登录";

enum class FailureKind { Builder, Send, Redirect };

std::string failure_text(FailureKind kind, const std::optional<QUrl> &url)
{
    std::string text;
    switch (kind) {
    case FailureKind::Builder:
        text = "builder error";
        break;
    case FailureKind::Send:
        text = "error sending request";
        break;
    case FailureKind::Redirect:
        text = "error following redirect";
        break;
    }
    if (url)
        text += " for url (" + serialize_url(*url) + ")";
    return text;
}

// A header value may carry tab, visible ASCII and bytes above 0x7F, never another control
// byte: a CR or LF inside a token would otherwise let it write headers of its own.
bool is_valid_header_value(const QByteArray &value)
{
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte < 0x20 && byte != '\t') || byte == 0x7F)
            return false;
    }
    return true;
}

// application/x-www-form-urlencoded, as the URL Standard's urlencoded serializer writes it.
QByteArray form_urlencode(const QString &text)
{
    static constexpr char kHex[] = "0123456789ABCDEF";
    QByteArray out;
    for (const char c : text.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '*' || byte == '-' || byte == '.' || byte == '_') {
            out += char(byte);
        } else if (byte == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

bool is_web_scheme(const QUrl &url)
{
    return url.scheme() == "http" || url.scheme() == "https";
}

int effective_port(const QUrl &url)
{
    return url.port(url.scheme() == "https" ? 443 : 80);
}

bool same_origin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && effective_port(a) == effective_port(b);
}

bool is_redirect_status(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Error codes below 200 are the connection's own failures; Qt maps HTTP statuses to codes
// from 200 up, which are complete replies as far as this client is concerned. A broken
// chunked body shows up as ProtocolFailure.
bool is_transport_failure(QNetworkReply::NetworkError error)
{
    return (error != QNetworkReply::NoError && error < 200) || error == QNetworkReply::ProtocolFailure;
}

struct PreparedRequest {
    QByteArray method;
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
};

// Everything that can be refused before a byte is sent: the address and the header values.
Expected<PreparedRequest> prepare(const HttpRequest &request)
{
    QString address = request.url;
    if (!request.query.empty()) {
        QByteArray pairs;
        for (const auto &[name, value] : request.query) {
            if (!pairs.isEmpty())
                pairs += '&';
            pairs += form_urlencode(name) + '=' + form_urlencode(value);
        }
        if (!address.contains('?'))
            address += '?';
        else if (!address.endsWith('?') && !address.endsWith('&'))
            address += '&';
        address += QString::fromLatin1(pairs);
    }
    const QUrl url(address);
    if (!url.isValid() || url.isRelative())
        return fail(failure_text(FailureKind::Builder, std::nullopt));
    if (!is_web_scheme(url) || url.host().isEmpty())
        return fail(failure_text(FailureKind::Builder, url));

    PreparedRequest prepared{request.method, url, {}, request.body};
    if (request.bearer_token)
        prepared.headers.emplace_back("authorization", "Bearer " + QByteArray::fromStdString(*request.bearer_token));
    if (request.body && !request.content_type.isEmpty())
        prepared.headers.emplace_back("content-type", request.content_type);
    for (const auto &header : request.headers)
        prepared.headers.push_back(header);
    for (const auto &[name, value] : prepared.headers) {
        if (!is_valid_header_value(value))
            return fail(failure_text(FailureKind::Builder, url));
    }
    return prepared;
}

} // namespace

namespace {

// The length of the valid UTF-8 sequence at `at`, or the length of its longest valid prefix
// negated (at least -1) when it is invalid: that prefix becomes one replacement character.
int utf8_sequence(std::string_view bytes, std::size_t at)
{
    const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(bytes[index]); };
    const unsigned char lead = byte_at(at);
    if (lead < 0x80)
        return 1;
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    }
    if (length == 0)
        return -1;
    std::size_t taken = 1;
    while (taken < length && at + taken < bytes.size()) {
        const unsigned char next = byte_at(at + taken);
        const bool fits = taken == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!fits)
            break;
        ++taken;
    }
    return taken == length ? int(length) : -int(taken);
}

} // namespace

std::string decode_utf8_lossy(std::string_view bytes)
{
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const int length = utf8_sequence(bytes, i);
        if (length > 0) {
            out.append(bytes.substr(i, std::size_t(length)));
            i += std::size_t(length);
        } else {
            // Each maximal prefix of a valid sequence becomes one replacement character.
            out += kReplacement;
            i += std::size_t(-length);
        }
    }
    return out;
}

// One exchange, from the first request through any redirects to the last byte. It belongs to
// the caller's context object, so destroying the context aborts it without any callback.
class HttpExchange : public QObject {
  public:
    enum class Mode { Collect, Stream };

    HttpExchange(QNetworkAccessManager *network, const HttpLimits &limits, PreparedRequest request, QObject *parent)
        : QObject(parent), network_(network), request_(std::move(request))
    {
        connect_timer_.setSingleShot(true);
        connect_timer_.setInterval(limits.connect);
        connect(&connect_timer_, &QTimer::timeout, this, [this] { fail_before_head(FailureKind::Send); });
        if (limits.total) {
            total_timer_.setSingleShot(true);
            total_timer_.setInterval(*limits.total);
            connect(&total_timer_, &QTimer::timeout, this, &HttpExchange::total_limit_reached);
        }
    }

    ~HttpExchange() override { release_reply(); }

    void start_collect(std::function<void(HttpResponse)> done)
    {
        mode_ = Mode::Collect;
        done_ = std::move(done);
        begin();
    }

    void start_stream(HttpStreamHandlers handlers)
    {
        mode_ = Mode::Stream;
        handlers_ = std::move(handlers);
        begin();
    }

  private:
    void begin()
    {
        if (total_timer_.interval() > 0)
            total_timer_.start();
        send_current();
    }

    void send_current()
    {
        QNetworkRequest request(request_.url);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
#ifndef QT_NO_SSL
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        request.setSslConfiguration(tls);
#endif
        for (const auto &[name, value] : request_.headers)
            request.setRawHeader(name, value);

        head_seen_ = false;
        reply_ = request_.body ? network_->sendCustomRequest(request, request_.method, *request_.body)
                               : network_->sendCustomRequest(request, request_.method);
        if (mode_ == Mode::Stream)
            reply_->setReadBufferSize(kStreamReadBufferBytes);
        connect_timer_.start();
        connect(reply_, &QNetworkReply::requestSent, this, [this] { connect_timer_.stop(); });
        connect(reply_, &QNetworkReply::metaDataChanged, this, &HttpExchange::on_head);
        connect(reply_, &QNetworkReply::readyRead, this, &HttpExchange::on_ready_read);
        connect(reply_, &QNetworkReply::finished, this, &HttpExchange::on_finished);
    }

    int reply_status() const
    {
        const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return status.isValid() ? status.toInt() : 0;
    }

    bool redirect_pending(int status) const
    {
        return is_redirect_status(status) && reply_->hasRawHeader("location");
    }

    void on_head()
    {
        const int status = reply_status();
        if (status == 0)
            return;
        head_seen_ = true;
        connect_timer_.stop();
        if (mode_ == Mode::Stream && !redirect_pending(status))
            report_stream_head(status);
    }

    void report_stream_head(int status)
    {
        if (status_ != 0 || finished_)
            return;
        status_ = status;
        QPointer<HttpExchange> alive(this);
        auto head = handlers_.head;
        if (status < 200 || status > 299) {
            finish_quietly();
            if (head)
                head(status);
            return;
        }
        if (head)
            head(status);
        if (alive && !finished_)
            on_ready_read();
    }

    void on_ready_read()
    {
        if (mode_ != Mode::Stream || status_ == 0 || finished_ || !reply_)
            return;
        const QByteArray chunk = reply_->readAll();
        if (!chunk.isEmpty() && handlers_.chunk)
            handlers_.chunk(chunk);
    }

    void on_finished()
    {
        const int status = reply_status();
        const QNetworkReply::NetworkError error = reply_->error();
        if (status == 0) {
            fail_before_head(FailureKind::Send);
            return;
        }
        if (is_redirect_status(status) && reply_->hasRawHeader("location") && !is_transport_failure(error)) {
            follow_redirect(status);
            return;
        }
        if (mode_ == Mode::Stream) {
            QPointer<HttpExchange> alive(this);
            report_stream_head(status);
            if (!alive || finished_)
                return;
            on_ready_read();
            if (!alive || finished_)
                return;
            std::optional<std::string> failure;
            if (is_transport_failure(error))
                failure = kDecodeBodyError;
            auto end = handlers_.end;
            finish_quietly();
            if (end)
                end(failure);
            return;
        }
        HttpResponse response;
        response.status = status;
        response.body = reply_->readAll();
        response.body_failed = is_transport_failure(error);
        deliver(std::move(response));
    }

    void follow_redirect(int status)
    {
        const QUrl next = request_.url.resolved(QUrl::fromEncoded(reply_->rawHeader("location")));
        if (++redirects_ > kMaxRedirects || !next.isValid() || !is_web_scheme(next) || next.host().isEmpty()) {
            fail_before_head(FailureKind::Redirect);
            return;
        }
        const bool keeps_method = status == 307 || status == 308;
        if (!keeps_method && (status == 303 || request_.method == "POST")) {
            if (request_.method != "HEAD")
                request_.method = "GET";
            request_.body.reset();
            std::erase_if(request_.headers, [](const auto &header) { return header.first == "content-type"; });
        }
        // A token is meant for the origin that was asked, never for whoever it points to.
        if (!same_origin(request_.url, next))
            std::erase_if(request_.headers, [](const auto &header) { return header.first == "authorization"; });
        request_.url = next;
        release_reply();
        send_current();
    }

    void total_limit_reached()
    {
        if (!reply_)
            return;
        if (!head_seen_ || (mode_ == Mode::Stream && status_ == 0)) {
            fail_before_head(FailureKind::Send);
            return;
        }
        if (mode_ == Mode::Stream) {
            auto end = handlers_.end;
            finish_quietly();
            if (end)
                end(std::string(kDecodeBodyError));
            return;
        }
        HttpResponse response;
        response.status = reply_status();
        response.body = reply_->readAll();
        response.body_failed = true;
        deliver(std::move(response));
    }

    void fail_before_head(FailureKind kind)
    {
        HttpResponse response;
        response.transport_error = failure_text(kind, request_.url);
        if (mode_ == Mode::Stream) {
            auto end = handlers_.end;
            finish_quietly();
            if (end)
                end(response.transport_error);
            return;
        }
        deliver(std::move(response));
    }

    void deliver(HttpResponse response)
    {
        auto done = std::move(done_);
        finish_quietly();
        if (done)
            done(std::move(response));
    }

    // Detaches from the context so that whatever the last callback does to its owner cannot
    // reach this object again; it is deleted once control is back in the event loop.
    void finish_quietly()
    {
        finished_ = true;
        connect_timer_.stop();
        total_timer_.stop();
        release_reply();
        setParent(nullptr);
        deleteLater();
    }

    void release_reply()
    {
        if (!reply_)
            return;
        QNetworkReply *reply = reply_;
        reply_ = nullptr;
        reply->disconnect(this);
        // Aborting from inside the reply's own signal upsets its error bookkeeping (Qt 6.4
        // warns "this method must only be called once"), so it happens from the event loop.
        QMetaObject::invokeMethod(
            reply,
            [reply] {
                if (reply->isRunning())
                    reply->abort();
                reply->deleteLater();
            },
            Qt::QueuedConnection);
    }

    QNetworkAccessManager *network_;
    PreparedRequest request_;
    Mode mode_ = Mode::Collect;
    std::function<void(HttpResponse)> done_;
    HttpStreamHandlers handlers_;
    QPointer<QNetworkReply> reply_;
    QTimer connect_timer_;
    QTimer total_timer_;
    int redirects_ = 0;
    int status_ = 0; // the streamed exchange's reported status
    bool head_seen_ = false;
    bool finished_ = false;
};

HttpClient::HttpClient(QObject *parent) : HttpClient(HttpLimits{}, parent) {}

HttpClient::HttpClient(HttpLimits limits, QObject *parent)
    : QObject(parent), network_(new QNetworkAccessManager(this)), limits_(limits)
{
    // Redirects are followed by HttpExchange so that it decides which headers travel on.
    network_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() = default;

void HttpClient::send(const HttpRequest &request, QObject *context, std::function<void(HttpResponse)> done)
{
    auto prepared = prepare(request);
    QObject *owner = context ? context : this;
    if (!prepared) {
        // Answered from the event loop like every other outcome, never from inside send().
        QTimer::singleShot(0, owner, [error = prepared.error(), done = std::move(done)] {
            HttpResponse response;
            response.transport_error = error;
            done(std::move(response));
        });
        return;
    }
    auto *exchange = new HttpExchange(network_, limits_, std::move(*prepared), owner);
    exchange->start_collect(std::move(done));
}

void HttpClient::open_stream(const HttpRequest &request, QObject *context, HttpStreamHandlers handlers)
{
    auto prepared = prepare(request);
    QObject *owner = context ? context : this;
    if (!prepared) {
        QTimer::singleShot(0, owner, [error = prepared.error(), end = std::move(handlers.end)] {
            if (end)
                end(error);
        });
        return;
    }
    auto *exchange = new HttpExchange(network_, limits_, std::move(*prepared), owner);
    exchange->start_stream(std::move(handlers));
}

std::string serialize_url(const QUrl &url)
{
    QUrl shown = url;
    if ((shown.scheme() == "http" && shown.port() == 80) || (shown.scheme() == "https" && shown.port() == 443))
        shown.setPort(-1);
    if (shown.path().isEmpty() && is_web_scheme(shown))
        shown.setPath("/");
    return shown.toString(QUrl::FullyEncoded).toStdString();
}

std::string api_error_message(int status, const QByteArray &body)
{
    if (status == 401)
        return kSessionExpired;
    // Duplicate keys are allowed here (the last one counts): this only digs out a message.
    const std::string text = decode_utf8_lossy(std::string_view(body.constData(), size_t(body.size())));
    const nlohmann::json value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_discarded() && value.is_object()) {
        const auto detail = value.find("detail");
        if (detail != value.end() && detail->is_string())
            return detail->get<std::string>();
    }
    return "请求失败（HTTP " + std::to_string(status) + "）";
}

} // namespace tesserin
