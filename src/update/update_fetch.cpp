/*
 * Downloads one update file over HTTPS with Qt networking and hands the whole body, or an error,
 * to a done handler at most once. fetch_update_file refuses an address that is not HTTPS and
 * otherwise creates an UpdateFetch parented to the context object. The UpdateFetch issues the
 * request and follows redirects by hand, checking each new address. on_head reports the length
 * once a 2xx reply's headers arrive, on_ready_read collects chunks under the size cap, and
 * on_finished sorts out redirects, timeouts, connection errors and HTTP errors. finish stops the
 * overall timer, drops the reply and schedules deletion before calling done.
 */
#include "update/update_fetch.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTimer>
#include <QUrl>

#include "update/manifest.h"

namespace tesserin {

namespace {

constexpr int kMaxRedirects = 5;
// A download that stalls this long without a byte is given up.
constexpr std::chrono::milliseconds kStallLimit{60'000};

bool is_redirect(int status)
{
    // 300 and 304 are not treated as redirects, so they end as non-2xx errors.
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

class UpdateFetch : public QObject {
  public:
    UpdateFetch(QNetworkAccessManager *network, UpdateFetchOptions options, QObject *context,
                UpdateFetchHandlers handlers)
        : QObject(context), network_(network), options_(std::move(options)), handlers_(std::move(handlers))
    {
        // The overall limit starts once, here, so it spans every redirect. The stall limit in get
        // applies to each request on its own.
        if (options_.limit) {
            limit_.setSingleShot(true);
            limit_.setInterval(*options_.limit);
            connect(&limit_, &QTimer::timeout, this, [this] { finish(fail(options_.timeout_error)); });
            limit_.start();
        }
    }

    ~UpdateFetch() override { drop_reply(); }

    void get(const QUrl &url)
    {
        url_ = url;
        QNetworkRequest request(url);
        // Redirects are followed by hand so that none can lead to plain http.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        // Cache and cookie handling are bypassed, so each fetch goes to the server and stores
        // nothing.
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setTransferTimeout(int(kStallLimit.count()));
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        // An empty list keeps the default CA set. A non-empty list replaces it entirely.
        if (!options_.trusted_certificates.isEmpty())
            tls.setCaCertificates(options_.trusted_certificates);
        request.setSslConfiguration(tls);

        reply_ = network_->get(request);
        connect(reply_, &QNetworkReply::metaDataChanged, this, &UpdateFetch::on_head);
        connect(reply_, &QNetworkReply::readyRead, this, &UpdateFetch::on_ready_read);
        connect(reply_, &QNetworkReply::finished, this, &UpdateFetch::on_finished);
    }

  private:
    int status() const
    {
        const QVariant value = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A result of 0 means there is no HTTP status, for example when no connection was made.
        return value.isValid() ? value.toInt() : 0;
    }

    void on_head()
    {
        const int code = status();
        // Heads of redirect and error replies are ignored. started_ makes the rest run once per
        // fetch, even though on_finished calls this again.
        if (code < 200 || code > 299 || started_)
            return;
        started_ = true;
        std::optional<std::uint64_t> length;
        const QVariant header = reply_->header(QNetworkRequest::ContentLengthHeader);
        if (header.isValid())
            length = header.toULongLong();
        // A max_bytes of 0 means no cap. For example, a cap of 1000 with a Content-Length of 2000
        // fails here before any body is read.
        if (length && options_.max_bytes && *length > options_.max_bytes) {
            finish(fail("更新文件过大"));
            return;
        }
        if (handlers_.started)
            handlers_.started(length);
    }

    void on_ready_read()
    {
        // Data from redirect or error replies arrives before started_ is set and is never stored.
        if (!started_ || done_)
            return;
        const QByteArray chunk = reply_->readAll();
        if (chunk.isEmpty())
            return;
        body_ += chunk;
        if (options_.max_bytes && std::uint64_t(body_.size()) > options_.max_bytes) {
            finish(fail("更新文件过大"));
            return;
        }
        if (handlers_.chunk) {
            // The handler may destroy this object, so the QPointer is checked before any member is
            // touched again.
            QPointer<UpdateFetch> alive(this);
            handlers_.chunk(std::uint64_t(chunk.size()));
            if (!alive)
                return;
        }
    }

    void on_finished()
    {
        if (done_)
            return;
        const int code = status();
        if (is_redirect(code) && reply_->hasRawHeader("location")) {
            const QUrl next = url_.resolved(QUrl::fromEncoded(reply_->rawHeader("location")));
            if (!is_secure_update_url(next.toString().toStdString())) {
                finish(fail("更新地址被重定向到非 HTTPS 地址，已拒绝：" + next.toString().toStdString()));
                return;
            }
            // Five redirects are followed, and the sixth fails.
            if (++redirects_ > kMaxRedirects) {
                finish(fail("更新地址的重定向次数过多"));
                return;
            }
            // The old reply is disconnected and aborted before the new request, so its signals
            // cannot reach this object again.
            drop_reply();
            get(next);
            return;
        }
        // Cancelled and timed-out replies both report the configured timeout message.
        if (reply_->error() == QNetworkReply::OperationCanceledError ||
            reply_->error() == QNetworkReply::TimeoutError) {
            finish(fail(options_.timeout_error));
            return;
        }
        // QNetworkReply error codes below 200 are connection and proxy failures. Codes from 200 up
        // relate to the HTTP exchange and are left to the status check below.
        if (code == 0 || (reply_->error() != QNetworkReply::NoError && reply_->error() < 200)) {
            finish(fail("无法连接更新服务器：" + reply_->errorString().toStdString()));
            return;
        }
        if (code < 200 || code > 299) {
            finish(fail("更新服务器返回错误（HTTP " + std::to_string(code) + "）"));
            return;
        }
        // Calling these again picks up headers or data that no signal delivered before finished. A
        // size failure there sets done_.
        on_head();
        on_ready_read();
        if (done_)
            return;
        finish(std::move(body_));
    }

    void finish(Expected<QByteArray> result)
    {
        if (done_)
            return;
        done_ = true;
        limit_.stop();
        drop_reply();
        auto done = std::move(handlers_.done);
        // deleteLater defers destruction, so the object still exists while done runs. done was
        // moved out first, so a reentrant finish finds it empty.
        deleteLater();
        if (done)
            done(std::move(result));
    }

    void drop_reply()
    {
        if (!reply_)
            return;
        reply_->disconnect(this);
        // The disconnect before abort keeps the aborted reply's signals, finished included, from
        // reaching this object.
        reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }

    QNetworkAccessManager *network_;
    UpdateFetchOptions options_;
    UpdateFetchHandlers handlers_;
    QTimer limit_;
    QUrl url_;
    QNetworkReply *reply_ = nullptr;
    QByteArray body_;
    int redirects_ = 0;
    bool started_ = false;
    bool done_ = false;
};

} // namespace

void fetch_update_file(QNetworkAccessManager *network, const std::string &url, const UpdateFetchOptions &options,
                       QObject *context, UpdateFetchHandlers handlers)
{
    if (!is_secure_update_url(url)) {
        auto done = std::move(handlers.done);
        // The error goes through the event loop, so done never runs inside the caller. Because
        // singleShot is bound to context, done is not called if context is destroyed first.
        QTimer::singleShot(0, context, [done, url] {
            if (done)
                done(fail("更新地址必须使用 HTTPS：" + url));
        });
        return;
    }
    // The fetch is parented to context, so destroying context also destroys the fetch without
    // calling done.
    auto *fetch = new UpdateFetch(network, options, context, std::move(handlers));
    fetch->get(QUrl(QString::fromStdString(url)));
}

} // namespace tesserin
