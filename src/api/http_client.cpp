#include "api/http_client.h"

#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QTimer>

#include <nlohmann/json.hpp>

#include "api/http_exchange.h"
#include "core/utf8.h"
#include "models/expected.h"

namespace tesserin {

namespace {

constexpr const char *kSessionExpired = "登录状态已失效，请重新登录";
constexpr int kFirstSuccessStatus = 200;
constexpr int kLastSuccessStatus = 299;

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

    PreparedRequest prepared{request.method, url, {}, request.body, request.max_body_bytes};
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
    start_collect_exchange(network_, limits_, std::move(*prepared), owner, std::move(done));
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
    start_stream_exchange(network_, limits_, std::move(*prepared), owner, std::move(handlers));
}

bool is_success_status(int status)
{
    return status >= kFirstSuccessStatus && status <= kLastSuccessStatus;
}

bool is_web_scheme(const QUrl &url)
{
    return url.scheme() == "http" || url.scheme() == "https";
}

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

std::string serialize_url(const QUrl &url)
{
    QUrl shown = url;
    if ((shown.scheme() == "http" && shown.port() == 80) || (shown.scheme() == "https" && shown.port() == 443))
        shown.setPort(-1);
    if (shown.path().isEmpty() && is_web_scheme(shown))
        shown.setPath("/");
    return shown.toString(QUrl::FullyEncoded).toStdString();
}

std::string reply_too_large_text()
{
    return "服务器返回的数据过大（超过 " + std::to_string(kMaxReplyBodyBytes / (1024 * 1024)) + " MB），已停止接收";
}

std::string api_error_message(int status, const QByteArray &body)
{
    if (status == 401)
        return kSessionExpired;
    // Duplicate keys are allowed here (the last one counts): this only digs out a message.
    const LossyUtf8 text(std::string_view(body.constData(), size_t(body.size())));
    const nlohmann::json value = nlohmann::json::parse(text.text(), nullptr, false);
    if (!value.is_discarded() && value.is_object()) {
        const auto detail = value.find("detail");
        if (detail != value.end() && detail->is_string())
            return detail->get<std::string>();
    }
    return "请求失败（HTTP " + std::to_string(status) + "）";
}

} // namespace tesserin
