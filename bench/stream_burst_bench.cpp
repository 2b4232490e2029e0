// Responsiveness during a burst: while the live feed stores and announces 100,000 small events
// that the service wrote in one go, another thread queues a page command every few milliseconds
// (as the web channel does) and the time from queueing to answer is recorded. The floor is the
// same probe against an idle program in the same run.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>

#include <nlohmann/json.hpp>

#include "api/http_client.h"
#include "core/app_state.h"
#include "app/dispatcher.h"
#include "core/host.h"
#include "cache/cache_store.h"
#include "stream/stream_commands.h"
#include "stream/stream_task.h"

using namespace tesserin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEvents = 100000;
constexpr std::int64_t kFirstId = 2'000'000;
constexpr auto kProbeInterval = std::chrono::milliseconds(5);
constexpr auto kIdleProbing = std::chrono::milliseconds(500);
constexpr int kServiceStartMs = 15000;
constexpr int kWaitMs = 180000;

const std::filesystem::path kServiceScript = std::filesystem::path(TESSERIN_SOURCE_DIR) / "devservice" / "server.mjs";

class CountingHost : public Host {
  public:
    void emit_event(const std::string &name, const std::string &payload) override
    {
        if (name == "lorvex:event")
            ++events;
        else if (payload == R"({"state":"online"})")
            online = true;
    }
    int events = 0;
    bool online = false;
};

bool run_until(const std::function<bool()> &done, int timeout_ms = kWaitMs)
{
    QDeadlineTimer deadline(timeout_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    }
    return true;
}

// Queues `get_session` on the main thread every kProbeInterval and records how long each one
// waited for its answer.
class CommandProbe {
  public:
    explicit CommandProbe(AppState &app) : app_(app) {}
    ~CommandProbe() { stop(); }

    void start()
    {
        running_ = true;
        thread_ = std::thread([this] {
            while (running_) {
                const auto queued = Clock::now();
                ++sent_;
                QMetaObject::invokeMethod(
                    qApp,
                    [this, queued] {
                        invoke_handler(app_, "get_session", "{}", Reply([this, queued](bool, const std::string &) {
                                           const std::lock_guard lock(mutex_);
                                           waits_.push_back(Clock::now() - queued);
                                       }));
                    },
                    Qt::QueuedConnection);
                std::this_thread::sleep_for(kProbeInterval);
            }
        });
    }

    void stop()
    {
        running_ = false;
        if (thread_.joinable())
            thread_.join();
    }

    // Waits for the answers still on their way, then hands over the waits in milliseconds.
    std::vector<double> waits_ms()
    {
        run_until([&] {
            const std::lock_guard lock(mutex_);
            return int(waits_.size()) == sent_;
        });
        const std::lock_guard lock(mutex_);
        std::vector<double> ms;
        for (const auto wait : waits_)
            ms.push_back(std::chrono::duration<double, std::milli>(wait).count());
        std::sort(ms.begin(), ms.end());
        return ms;
    }

  private:
    AppState &app_;
    std::thread thread_;
    std::atomic<bool> running_{false};
    std::atomic<int> sent_{0};
    std::mutex mutex_;
    std::vector<Clock::duration> waits_;
};

class Service {
  public:
    Service()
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
    ~Service()
    {
        process_.terminate();
        if (!process_.waitForFinished(3000))
            process_.kill();
    }
    QString url() const { return url_; }

    bool post(const std::string &action, const std::string &body)
    {
        QNetworkAccessManager network;
        QNetworkRequest request(QUrl(url_ + "/__control/" + QString::fromStdString(action)));
        request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        QNetworkReply *reply = network.post(request, QByteArray::fromStdString(body));
        bool done = false;
        QObject::connect(reply, &QNetworkReply::finished, reply, [&] { done = true; });
        const bool answered = run_until([&] { return done; });
        reply->deleteLater();
        return answered;
    }

  private:
    QProcess process_;
    QString url_;
};

double percentile(const std::vector<double> &sorted, double fraction)
{
    if (sorted.empty())
        return 0;
    return sorted[std::min(sorted.size() - 1, std::size_t(fraction * double(sorted.size())))];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    Service service;
    if (service.url().isEmpty()) {
        std::fprintf(stderr, "[bench] could not start the service stand-in\n");
        return 1;
    }
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tesserin-burst-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::remove_all(folder);

    CountingHost host;
    AppState app;
    app.data_dir = folder;
    app.settings.server_url = service.url().toStdString();
    app.settings.token = "demo-token";
    app.settings.username = "demo";
    app.http = std::make_unique<HttpClient>();
    app.host = &host;
    auto cache = open_cache(folder, "demo");
    if (!cache) {
        std::fprintf(stderr, "[bench] cannot open the cache: %s\n", cache.error().c_str());
        return 1;
    }
    app.cache = std::move(*cache);
    start_stream(app, Reply([](bool, const std::string &) {}));
    if (!run_until([&] { return host.online; })) {
        std::fprintf(stderr, "[bench] the feed did not come online\n");
        return 1;
    }

    // Floor: the same probe while nothing else happens.
    std::vector<double> idle;
    {
        CommandProbe probe(app);
        probe.start();
        const auto until = Clock::now() + kIdleProbing;
        run_until([&] { return Clock::now() >= until; });
        probe.stop();
        idle = probe.waits_ms();
    }

    std::string burst;
    for (int i = 0; i < kEvents; ++i)
        burst += "data: {\"id\":" + std::to_string(kFirstId + i) + ",\"title\":\"快讯 " + std::to_string(i) +
                 "\",\"channel_id\":1}\n\n";
    const std::string body = nlohmann::json{{"data", burst}}.dump();

    CommandProbe probe(app);
    probe.start();
    const auto started = Clock::now();
    const int before = host.events;
    service.post("raw-stream", body);
    const bool all = run_until([&] { return host.events - before >= kEvents; });
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    probe.stop();
    const std::vector<double> busy = probe.waits_ms();
    app.stream_task.reset();
    app.cache.reset();
    std::filesystem::remove_all(folder);
    if (!all) {
        std::fprintf(stderr, "[bench] only %d of %d events arrived\n", host.events - before, kEvents);
        return 1;
    }

    std::printf("stream burst: %d events written at once, a command queued every %lld ms\n", kEvents,
                static_cast<long long>(kProbeInterval.count()));
    std::printf("  burst stored and announced in %.2f s (%.0f events/s)\n", seconds, kEvents / seconds);
    std::printf("  floor (idle program):  %4zu commands, median %6.2f ms, worst %6.2f ms\n", idle.size(),
                percentile(idle, 0.5), idle.empty() ? 0.0 : idle.back());
    std::printf("  during the burst:      %4zu commands, median %6.2f ms, p99 %6.2f ms, worst %6.2f ms\n", busy.size(),
                percentile(busy, 0.5), percentile(busy, 0.99), busy.empty() ? 0.0 : busy.back());
    std::printf("  goal: worst wait <= 100 ms\n");
    return 0;
}
