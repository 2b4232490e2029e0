#include "api/http_exchange.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <utility>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#ifndef QT_NO_SSL
#include <QSslConfiguration>
#include <QSslSocket>
#endif

#include "api/body_inflater.h"

namespace tesserin {

namespace {

constexpr int kMaxRedirects = 10;
// A stream body is taken from the socket at most this much at a time: a service that writes
// megabytes at once then reaches the feed as many pieces, with the event loop free between them.
constexpr qint64 kStreamReadBufferBytes = 256 * 1024;
// A collected body is moved out of the reply as it arrives, at most this much at a time, so
// that passing the reply limit is noticed at once and Qt never buffers more than this.
constexpr qint64 kCollectReadBufferBytes = 256 * 1024;
// The codings the client inflates itself. Qt 6.4 inflates by itself only when the request names
// none; it then holds whatever a reply inflates to before handing any of it over (hundreds of
// megabytes from a 1 MB bomb, past its read buffer limit), and a body it refuses as a bomb
// reports an error without ever finishing the reply, which held a request for its whole time
// limit and left a stream open with nothing able to arrive.
constexpr const char *kAcceptedCodings = "gzip, deflate";
// How long a compressed body is inflated per turn of the event loop, in pieces of this size;
// the rest waits for the next turn, so that neither a large compressed page nor a bomb holds
// the loop (a bomb's runs of one byte inflate at only a few hundred megabytes a second).
constexpr auto kInflateSlice = std::chrono::milliseconds(8);
constexpr qsizetype kInflatePieceBytes = 128 * 1024;
// A compressed body may be a little longer than what it inflates to (stored blocks carry five
// bytes of framing per 64 KiB, plus the header and the trailer of the member).
constexpr qint64 kStoredBlockBytes = 65535;
constexpr qint64 kStoredBlockFraming = 5;
constexpr qint64 kMemberFraming = 1024;

// The longest compressed body whose inflated text can still be within `limit`.
qint64 compressed_length_bound(qint64 limit)
{
    return limit + (limit / kStoredBlockBytes + 1) * kStoredBlockFraming + kMemberFraming;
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

bool has_header(const PreparedRequest &request, const QByteArray &name)
{
    return std::any_of(request.headers.begin(), request.headers.end(),
                       [&](const auto &header) { return header.first == name; });
}

// Error codes below 200 are the connection's own failures; Qt maps HTTP statuses to codes
// from 200 up, which are complete replies as far as this client is concerned. A broken
// chunked body shows up as ProtocolFailure.
bool is_transport_failure(QNetworkReply::NetworkError error)
{
    return (error != QNetworkReply::NoError && error < 200) || error == QNetworkReply::ProtocolFailure;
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
        drain_timer_.setSingleShot(true);
        drain_timer_.setInterval(0);
        connect(&drain_timer_, &QTimer::timeout, this, &HttpExchange::pump);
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
        if (!has_header(request_, "accept-encoding"))
            request.setRawHeader("accept-encoding", kAcceptedCodings);

        head_seen_ = false;
        body_.clear();
        inflater_.reset();
        coding_known_ = false;
        reply_done_ = false;
        drain_timer_.stop();
        reply_ = request_.body ? network_->sendCustomRequest(request, request_.method, *request_.body)
                               : network_->sendCustomRequest(request, request_.method);
        reply_->setReadBufferSize(mode_ == Mode::Stream ? kStreamReadBufferBytes : kCollectReadBufferBytes);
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
        if (redirect_pending(status))
            return;
        learn_body_coding();
        if (mode_ == Mode::Stream) {
            report_stream_head(status);
            return;
        }
        // A body announced larger than the limit is refused before a byte of it is read.
        const QVariant length = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (!length.isValid())
            return;
        const qint64 limit = body_limit();
        if (length.toLongLong() > (inflater_ ? compressed_length_bound(limit) : limit))
            body_too_large(status);
        else if (!inflater_)
            body_.reserve(length.toLongLong());
    }

    qint64 body_limit() const
    {
        return request_.max_body_bytes.value_or(kMaxReplyBodyBytes);
    }

    // The reply's Content-Encoding, read once its head is in: a compressed body is inflated here.
    void learn_body_coding()
    {
        if (coding_known_ || !reply_)
            return;
        coding_known_ = true;
        const BodyCoding coding = body_coding(reply_->rawHeader("content-encoding"));
        if (coding != BodyCoding::Identity)
            inflater_ = std::make_unique<BodyInflater>(coding);
    }

    void report_stream_head(int status)
    {
        if (status_ != 0 || finished_)
            return;
        status_ = status;
        QPointer<HttpExchange> alive(this);
        auto head = handlers_.head;
        if (!is_success_status(status)) {
            finish_quietly();
            if (head)
                head(status);
            return;
        }
        if (head)
            head(status);
        if (alive && !finished_ && !drain_timer_.isActive())
            pump();
    }

    void on_ready_read()
    {
        if (finished_ || !reply_)
            return;
        if (mode_ == Mode::Stream && status_ == 0)
            return;
        if (mode_ == Mode::Collect && redirect_pending(reply_status())) {
            reply_->readAll(); // the body of a redirect is not wanted
            return;
        }
        if (!drain_timer_.isActive())
            pump();
    }

    // Moves the body on, as much as one turn of the event loop allows: what the reply holds is
    // taken, a compressed body inflated for up to kInflateSlice, and each piece handed on
    // (collected, or passed to the stream's handler). Unfinished inflating goes on in the next
    // turn, and the reply is read again only once the inflater has given out everything it
    // holds, so that Qt's bounded read buffer holds back the rest of the body meanwhile.
    void pump()
    {
        if (finished_ || !reply_)
            return;
        learn_body_coding();
        const auto deadline = std::chrono::steady_clock::now() + kInflateSlice;
        for (;;) {
            if (inflater_) {
                bool drained = false;
                while (!drained && std::chrono::steady_clock::now() < deadline) {
                    const QByteArray piece = inflater_->take(kInflatePieceBytes);
                    drained = piece.isEmpty();
                    if (!drained && !hand_on(piece))
                        return;
                }
                if (inflater_->failed()) {
                    body_undecodable();
                    return;
                }
                if (!drained) {
                    drain_timer_.start();
                    return;
                }
            }
            if (reply_->bytesAvailable() <= 0)
                break;
            const QByteArray raw = reply_->readAll();
            if (inflater_)
                inflater_->feed(raw);
            else if (!hand_on(raw))
                return;
        }
        if (reply_done_)
            finish_body();
    }

    // Passes one piece of the body on; false once the exchange is over (the stream's handler
    // may even have destroyed it).
    bool hand_on(const QByteArray &piece)
    {
        if (mode_ == Mode::Stream) {
            QPointer<HttpExchange> alive(this);
            if (auto chunk = handlers_.chunk)
                chunk(piece);
            return alive && !finished_;
        }
        if (body_.size() + piece.size() > body_limit()) {
            body_too_large(reply_status());
            return false;
        }
        // A body of unknown length (compressed, or without a length) gets room for the most it may
        // hold once it is past its first piece: address space only, taken up as it is written,
        // where growing it step by step would copy tens of megabytes at a time on the event loop.
        if (body_.size() + piece.size() > body_.capacity() && body_.size() >= kCollectReadBufferBytes)
            body_.reserve(body_limit());
        body_ += piece;
        return true;
    }

    // A compressed body that cannot be inflated fails like a body that could not be read.
    void body_undecodable()
    {
        if (mode_ == Mode::Stream) {
            end_stream(std::string(kDecodeBodyError));
            return;
        }
        HttpResponse response;
        response.status = reply_status();
        response.body_failed = true;
        deliver(std::move(response));
    }

    // The whole body has been read (or reading it failed: `read_error_`).
    void finish_body()
    {
        // A compressed body that stops before its end is as broken as one cut off on the wire.
        const bool failed = read_error_ || (inflater_ && !inflater_->complete());
        if (mode_ == Mode::Stream) {
            std::optional<std::string> failure;
            if (failed)
                failure = kDecodeBodyError;
            end_stream(failure);
            return;
        }
        HttpResponse response;
        response.status = reply_status();
        response.body = std::exchange(body_, {});
        response.body_failed = failed;
        deliver(std::move(response));
    }

    void end_stream(std::optional<std::string> failure)
    {
        auto end = handlers_.end;
        finish_quietly();
        if (end)
            end(failure);
    }

    // Stops reading at once: the reply is aborted and nothing of its body is kept.
    void body_too_large(int status)
    {
        HttpResponse response;
        response.status = status;
        response.body_too_large = true;
        deliver(std::move(response));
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
        }
        reply_done_ = true;
        read_error_ = is_transport_failure(error);
        if (!drain_timer_.isActive())
            pump();
    }

    void follow_redirect(int status)
    {
        const QUrl next = request_.url.resolved(QUrl::fromEncoded(reply_->rawHeader("location")));
        if (++redirects_ > kMaxRedirects || !next.isValid() || !is_web_scheme(next) || next.host().isEmpty()) {
            fail_before_head(FailureKind::Redirect);
            return;
        }
        if (!redirect_allowed(request_, next)) {
            std::fprintf(stderr, "[http] 已拒绝重定向：%s → %s\n", serialize_url(request_.url).c_str(),
                         serialize_url(next).c_str());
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
            end_stream(std::string(kDecodeBodyError));
            return;
        }
        HttpResponse response;
        response.status = reply_status();
        response.body_failed = true;
        deliver(std::move(response));
    }

    void fail_before_head(FailureKind kind)
    {
        HttpResponse response;
        response.transport_error = failure_text(kind, request_.url);
        if (mode_ == Mode::Stream) {
            end_stream(response.transport_error);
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
        drain_timer_.stop();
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
    QByteArray body_;                        // a collected body as far as it has arrived (inflated)
    std::unique_ptr<BodyInflater> inflater_; // for a compressed body
    QTimer connect_timer_;
    QTimer total_timer_;
    QTimer drain_timer_; // inflating goes on in the next turn of the event loop
    int redirects_ = 0;
    int status_ = 0; // the streamed exchange's reported status
    bool head_seen_ = false;
    bool coding_known_ = false;
    bool reply_done_ = false; // Qt has finished the reply; what it holds may still be unread
    bool read_error_ = false; // the reply ended with a failure of the connection
    bool finished_ = false;
};

} // namespace

// A token or a body (a password, say) goes back only to the origin it was meant for; the
// service sets its own address and has no need to send either elsewhere. Nothing goes from
// https down to http: the request would travel in the clear after the user chose an encrypted
// service.
bool redirect_allowed(const PreparedRequest &request, const QUrl &next)
{
    if (request.url.scheme() == "https" && next.scheme() == "http")
        return false;
    if (request.body || has_header(request, "authorization"))
        return same_origin(request.url, next);
    return true;
}

void start_collect_exchange(QNetworkAccessManager *network, const HttpLimits &limits, PreparedRequest request,
                            QObject *owner, std::function<void(HttpResponse)> done)
{
    auto *exchange = new HttpExchange(network, limits, std::move(request), owner);
    exchange->start_collect(std::move(done));
}

void start_stream_exchange(QNetworkAccessManager *network, const HttpLimits &limits, PreparedRequest request,
                           QObject *owner, HttpStreamHandlers handlers)
{
    auto *exchange = new HttpExchange(network, limits, std::move(request), owner);
    exchange->start_stream(std::move(handlers));
}

} // namespace tesserin
