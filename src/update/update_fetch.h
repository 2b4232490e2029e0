#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>

#include "models/expected.h"

class QNetworkAccessManager;

namespace tesserin {

// How an update file is fetched.
struct UpdateFetchOptions {
    std::optional<std::chrono::milliseconds> limit; // for the whole exchange
    // Given when `limit` passes or the transfer stalls.
    std::string timeout_error = "连接更新服务器超时";
    std::uint64_t max_bytes = 0; // a longer body is refused
    // Certificates that replace the system's trusted roots (tests); empty keeps the system's.
    QList<QSslCertificate> trusted_certificates;
};

struct UpdateFetchHandlers {
    // Once the response head arrived with a success status: the body's length when given.
    std::function<void(std::optional<std::uint64_t> length)> started;
    std::function<void(std::uint64_t chunk_length)> chunk;
    std::function<void(Expected<QByteArray> body)> done;
};

// GETs an update file over HTTPS only: the address and every redirect must be https, server
// certificates are always verified, nothing is cached and no cookie is sent. `done` is called
// once, unless `context` is destroyed first (which abandons the exchange silently).
void fetch_update_file(QNetworkAccessManager *network, const std::string &url, const UpdateFetchOptions &options,
                       QObject *context, UpdateFetchHandlers handlers);

} // namespace tesserin
