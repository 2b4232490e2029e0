#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <QByteArray>
#include <QUrl>

#include "api/http_client.h"

class QNetworkAccessManager;
class QObject;

namespace tesserin {

struct PreparedRequest {
    QByteArray method;
    QUrl url;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
    std::optional<QByteArray> body;
    std::optional<qint64> max_body_bytes; // kMaxReplyBodyBytes when not given
};

enum class FailureKind { Builder, Send, Redirect };

// The display text of a failure, with the address when there is one.
std::string failure_text(FailureKind kind, const std::optional<QUrl> &url);

// http or https: the only schemes a request or a redirect may use.
bool is_web_scheme(const QUrl &url);

// Whether a redirect from `request` to `next` is followed: never from https to http, and a
// request that carries a token or a body only within its own origin.
bool redirect_allowed(const PreparedRequest &request, const QUrl &next);

// One exchange, from the first request through any redirects to the last byte, owned by
// `owner`: destroying the owner aborts it without any callback. `done` is called once.
void start_collect_exchange(QNetworkAccessManager *network, const HttpLimits &limits, PreparedRequest request,
                            QObject *owner, std::function<void(HttpResponse)> done);

// The same for a long-lived exchange whose body is handed over chunk by chunk.
void start_stream_exchange(QNetworkAccessManager *network, const HttpLimits &limits, PreparedRequest request,
                           QObject *owner, HttpStreamHandlers handlers);

} // namespace tesserin
