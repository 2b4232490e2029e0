// What the stream benchmarks share: the service stand-in on a free loopback port, and running
// the event loop until a condition holds.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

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
        if (!process_.waitForStarted(kServiceStartMs))
            return;
        QDeadlineTimer deadline(kServiceStartMs);
        while (!deadline.hasExpired() && url_.isEmpty()) {
            if (process_.canReadLine() || process_.waitForReadyRead(100)) {
                const QByteArray line = process_.readLine().trimmed();
                if (line.startsWith("listening on "))
                    url_ = QString::fromUtf8(line.mid(int(sizeof "listening on ") - 1));
            }
        }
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

} // namespace bench
