// Service replies of every size: how long the event loop stalls while `fetch_channels` and
// `fetch_history` take a reply in, against a floor measured in the same run: one plain parse of
// the largest body that is still accepted, which no decoding can undercut. The goal is a stall
// of at most 100 ms for any reply, whatever its size.
//
// Each case runs in a child process of its own so that its peak memory is its own; the service
// is a loopback server on a thread of its own that writes the prepared body as fast as it can.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include "api/history.h"
#include "api/http_client.h"
#include "core/app_state.h"
#include "core/reply.h"
#include "models/message.h"

using namespace tesserin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTickMs = 2;
constexpr int kCaseTimeoutMs = 180'000;
constexpr double kStallBudgetMs = 100;
constexpr std::size_t kFloorBodyBytes = 4 * 1024 * 1024;

struct Case {
    const char *name;
    const char *command; // "channels" or "history"
    int items;
};

// The issue's sizes and a few around the cap: a usual reply, one at a few MB, and far beyond.
constexpr Case kCases[] = {
    {"channels-1k", "channels", 1'000},
    {"channels-60k", "channels", 60'000},
    {"channels-200k", "channels", 200'000},
    {"channels-1m", "channels", 1'000'000},
    {"history-50", "history", 50},
    {"history-8k", "history", 8'000},
    {"history-200k", "history", 200'000},
};

std::string channels_body(int count)
{
    std::string body = "[";
    for (int i = 1; i <= count; ++i) {
        if (i > 1)
            body += ',';
        body += R"({"id":)" + std::to_string(i) + R"(,"name":"频道)" + std::to_string(i) + R"(","sort_order":)" +
                std::to_string(i % 100) + R"(,"message_count":)" + std::to_string(i * 7) + "}";
    }
    return body + "]";
}

std::string history_body(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Message message;
        message.id = 1'000'000 - i;
        message.title = "央行宣布下调存款准备金率（第 " + std::to_string(message.id) + " 条）";
        message.body = "为保持流动性合理充裕，中国人民银行决定于近日下调金融机构存款准备金率。";
        message.link = "https://example.com/news/" + std::to_string(message.id);
        message.channel_id = 1 + i % 6;
        message.type = "message";
        message.created_at = "2026-12-13T08:00:00Z";
        list.push_back(message_to_json(message));
    }
    return to_compact(list);
}

// Answers every request on one loopback port with the same 200 reply, then closes.
class BodyServer {
  public:
    explicit BodyServer(std::string body) : body_(std::move(body))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listener_, reinterpret_cast<sockaddr *>(&address), sizeof address);
        ::listen(listener_, 8);
        socklen_t length = sizeof address;
        ::getsockname(listener_, reinterpret_cast<sockaddr *>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~BodyServer()
    {
        stopping_ = true;
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }

  private:
    void serve()
    {
        while (!stopping_) {
            const int client = ::accept(listener_, nullptr, nullptr);
            if (client < 0)
                return;
            std::string head;
            char buffer[4096];
            while (head.find("\r\n\r\n") == std::string::npos) {
                const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
                if (got <= 0)
                    break;
                head.append(buffer, std::size_t(got));
            }
            const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                                      std::to_string(body_.size()) + "\r\nConnection: close\r\n\r\n" + body_;
            std::size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t wrote = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
                if (wrote <= 0)
                    break; // the client gave up on the reply
                sent += std::size_t(wrote);
            }
            ::close(client);
        }
    }

    std::string body_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stopping_{false};
};

long peak_rss_kib()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stol(line.substr(6));
    }
    return 0;
}

// One case, in this process: prints "name bytes total_ms stall_ms peak_mib answer".
int run_case(const Case &c)
{
    const std::string body = std::string(c.command) == "channels" ? channels_body(c.items) : history_body(c.items);
    BodyServer server(body);
    AppState app;
    app.http = std::make_unique<HttpClient>();
    app.settings.server_url = server.url();
    app.settings.token = "bench-token";

    // The longest time between two ticks of a short timer is the longest the loop was held.
    QElapsedTimer since_tick;
    double longest_stall_ms = 0;
    QTimer ticker;
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longest_stall_ms = std::max(longest_stall_ms, since_tick.nsecsElapsed() / 1e6 - kTickMs);
        since_tick.restart();
    });

    std::optional<std::string> answer;
    Reply reply([&](bool ok, const std::string &text) {
        if (!ok) {
            answer = "error: " + text;
            return;
        }
        const auto items = parse_strict(text);
        answer = "ok: " + std::to_string(items ? items->size() : 0) + " items";
    });
    const auto started = Clock::now();
    ticker.start();
    since_tick.start();
    if (std::string(c.command) == "channels")
        fetch_channels(app, reply);
    else
        fetch_history(app, std::nullopt, std::nullopt, std::nullopt, std::uint32_t(c.items), reply);
    QElapsedTimer deadline;
    deadline.start();
    while (!answer && deadline.elapsed() < kCaseTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // One more tick after the answer so that a stall at the very end is counted.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, kTickMs * 2);
    const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::printf("%s %zu %.0f %.1f %.0f %s\n", c.name, body.size(), total_ms, longest_stall_ms,
                peak_rss_kib() / 1024.0, answer.value_or("no answer").c_str());
    return 0;
}

// The floor: a plain parse of a channel list of kFloorBodyBytes, no checks, no decoding.
double floor_parse_ms()
{
    std::string body = channels_body(int(kFloorBodyBytes / 60));
    double best = 1e9;
    for (int round = 0; round < 3; ++round) {
        const auto started = Clock::now();
        const auto value = nlohmann::json::parse(body);
        best = std::min(best, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
        if (value.empty())
            return 0;
    }
    return best;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() > 1) {
        for (const Case &c : kCases) {
            if (arguments[1] == c.name)
                return run_case(c);
        }
        std::fprintf(stderr, "[bench] unknown case %s\n", qPrintable(arguments[1]));
        return 2;
    }

    const double floor = floor_parse_ms();
    std::printf("service replies: event-loop stall while a reply is taken in, each case in its own process\n");
    std::printf("  floor: plain parse of a %zu-byte channel list:  %8.1f ms\n", kFloorBodyBytes, floor);
    std::printf("  %-14s %11s %10s %10s %7s %9s  %s\n", "case", "bytes", "total ms", "stall ms", "ratio", "peak MiB",
                "answer");
    for (const Case &c : kCases) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {c.name});
        if (!child.waitForFinished(kCaseTimeoutMs + 30'000)) {
            child.kill();
            child.waitForFinished();
            std::printf("  %-14s  no answer in %d s\n", c.name, kCaseTimeoutMs / 1000);
            continue;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() < 6) {
            std::printf("  %-14s  failed\n", c.name);
            continue;
        }
        const double stall = fields[3].toDouble();
        std::printf("  %-14s %11s %10s %10s %7.2f %9s  %s\n", c.name, fields[1].constData(), fields[2].constData(),
                    fields[3].constData(), floor > 0 ? stall / floor : 0.0, fields[4].constData(),
                    fields.mid(5).join(' ').constData());
    }
    std::printf("  goal: stall <= %.0f ms for every case (ratio: stall / floor)\n", kStallBudgetMs);
    return 0;
}
