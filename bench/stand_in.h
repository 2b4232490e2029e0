// What the stream benchmarks share: the service stand-in on a free loopback port, and running
// the event loop until a condition holds.
#pragma once

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include "api/http_client.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/host.h"
#include "stream/stream_commands.h"

namespace bench {

constexpr int kServiceStartMs = 15000;
constexpr int kWaitMs = 180000;

inline const std::filesystem::path kServiceScript =
    std::filesystem::path(TESSERIN_SOURCE_DIR) / "devservice" / "server.mjs";

inline bool run_until(const std::function<bool()> &done, int timeout_ms = kWaitMs)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

class StandInService {
  public:
    StandInService()
    {
        process_.setProgram("node");
        process_.setArguments({QString::fromStdString(kServiceScript.string()), "--port", "0"});
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start();
        process_.waitForStarted(kServiceStartMs);
        QDeadlineTimer deadline(kServiceStartMs);
        while (process_.state() == QProcess::Running && !deadline.hasExpired() && url_.isEmpty()) {
            if (process_.canReadLine() || process_.waitForReadyRead(100)) {
                const QByteArray line = process_.readLine().trimmed();
                if (line.startsWith("listening on "))
                    url_ = QString::fromUtf8(line.mid(int(sizeof "listening on ") - 1));
            }
        }
        if (url_.isEmpty())
            std::fprintf(stderr, "[bench] could not start the service stand-in\n");
    }
    ~StandInService()
    {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
    }
    QString url() const { return url_; }

    // Starts a control request; `done` tells when its answer is in.
    void post(QNetworkAccessManager &network, const std::string &action, const std::string &body, bool *done)
    {
        QNetworkRequest request(QUrl(url_ + "/__control/" + QString::fromStdString(action)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = network.post(request, QByteArray::fromStdString(body));
        QObject::connect(reply, &QNetworkReply::finished, reply, [reply, done] {
            *done = true;
            reply->deleteLater();
        });
    }

  private:
    QProcess process_;
    QString url_;
};

// Signs `app` in as the stand-in's demo account with a fresh cache in `folder`, starts the live
// feed and waits until it is online (`online` tells). False, with a line on standard error, when
// the cache or the feed could not be had.
inline bool start_demo_feed(tesserin::AppState &app, tesserin::Host &host, const std::filesystem::path &folder,
                            const QString &service_url, const std::function<bool()> &online)
{
    app.data_dir = folder;
    app.settings.server_url = service_url.toStdString();
    app.settings.token = "demo-token";
    app.settings.username = "demo";
    app.http = std::make_unique<tesserin::HttpClient>();
    app.host = &host;
    auto cache = tesserin::open_cache(folder, app.settings.server_url, "demo");
    if (!cache) {
        std::fprintf(stderr, "[bench] cannot open the cache: %s\n", cache.error().c_str());
        return false;
    }
    app.cache = std::move(*cache);
    tesserin::start_stream(app, tesserin::Reply([](bool, const std::string &) {}));
    if (!run_until(online)) {
        std::fprintf(stderr, "[bench] the feed did not come online\n");
        return false;
    }
    return true;
}

} // namespace bench
