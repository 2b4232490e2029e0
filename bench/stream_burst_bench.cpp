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
#include <QNetworkAccessManager>

#include <nlohmann/json.hpp>

#include "quick_mode.h"
#include "stand_in.h"

#include "api/http_client.h"
#include "app/dispatcher.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/host.h"
#include "stream/stream_commands.h"
#include "stream/stream_task.h"

using namespace tesserin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEvents = 100000;
constexpr int kQuickEvents = 5000;
constexpr std::int64_t kFirstId = 2'000'000;
constexpr auto kProbeInterval = std::chrono::milliseconds(5);
constexpr auto kIdleProbing = std::chrono::milliseconds(500);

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
        bench::run_until([&] {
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
    const int events = bench::quick_mode(argc, argv) ? kQuickEvents : kEvents;
    bench::StandInService service;
    if (service.url().isEmpty())
        return 1;
    const auto folder = std::filesystem::temp_directory_path() /
                        ("tesserin-burst-" + std::to_string(QCoreApplication::applicationPid()));
    std::filesystem::remove_all(folder);

    CountingHost host;
    AppState app;
    if (!bench::start_demo_feed(app, host, folder, service.url(), [&] { return host.online; }))
        return 1;

    // Floor: the same probe while nothing else happens.
    std::vector<double> idle;
    {
        CommandProbe probe(app);
        probe.start();
        const auto until = Clock::now() + kIdleProbing;
        bench::run_until([&] { return Clock::now() >= until; });
        probe.stop();
        idle = probe.waits_ms();
    }

    std::string burst;
    for (int i = 0; i < events; ++i)
        burst += "data: {\"id\":" + std::to_string(kFirstId + i) + ",\"title\":\"快讯 " + std::to_string(i) +
                 "\",\"channel_id\":1}\n\n";
    const std::string body = nlohmann::json{{"data", burst}}.dump();

    CommandProbe probe(app);
    probe.start();
    const auto started = Clock::now();
    const int before = host.events;
    QNetworkAccessManager network;
    bool written = false;
    service.post(network, "raw-stream", body, &written);
    const bool all = bench::run_until([&] { return host.events - before >= events; });
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    probe.stop();
    const std::vector<double> busy = probe.waits_ms();
    app.stream_task.reset();
    app.cache.reset();
    std::filesystem::remove_all(folder);
    if (!all) {
        std::fprintf(stderr, "[bench] only %d of %d events arrived\n", host.events - before, events);
        return 1;
    }

    std::printf("stream burst: %d events written at once, a command queued every %lld ms\n", events,
                static_cast<long long>(kProbeInterval.count()));
    std::printf("  burst stored and announced in %.2f s (%.0f events/s)\n", seconds, events / seconds);
    std::printf("  floor (idle program):  %4zu commands, median %6.2f ms, worst %6.2f ms\n", idle.size(),
                percentile(idle, 0.5), idle.empty() ? 0.0 : idle.back());
    std::printf("  during the burst:      %4zu commands, median %6.2f ms, p99 %6.2f ms, worst %6.2f ms\n", busy.size(),
                percentile(busy, 0.5), percentile(busy, 0.99), busy.empty() ? 0.0 : busy.back());
    std::printf("  goal: worst wait <= 100 ms\n");
    return 0;
}
