#include "api/http_client.h"

#include <QNetworkAccessManager>

namespace tesserin {

HttpClient::HttpClient(QObject *parent) : QObject(parent), network_(new QNetworkAccessManager(this)) {}

HttpClient::~HttpClient() = default;

void HttpClient::send(const HttpRequest &, QObject *, std::function<void(HttpResponse)> done)
{
    HttpResponse response;
    response.transport_error = "error sending request";
    done(response);
}

std::string api_error_message(int status, const QByteArray &) { return "请求失败（HTTP " + std::to_string(status) + "）"; }

} // namespace tesserin
