// Service replies of every size: how long the event loop stalls while `fetch_channels` and
// `fetch_history` take a reply in, against a floor measured in the same run: one plain parse
// (nlohmann, no checks, no decoding) of a body of the same kind at the reply limit, which no
// strict decoding can undercut. The goal is a stall of at most 100 ms for any reply, whatever
// its size.
//
// Each case's client runs in a child process of its own so that its peak memory is the
// client's alone; the service is a loopback server on a thread of this process that writes the
// prepared body as fast as it can.
#include <arpa/inet.h>
#include <time.h>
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

#include "quick_mode.h"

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

struct Case {
    const char *name;
    const char *command; // "channels" or "history"
    int items;
    bool quick = false; // also run by --quick
};

// A usual reply, the longest accepted, a few MB just under or over the reply limit, and far beyond.
constexpr Case kCases[] = {
    {"channels-1k", "channels", 1'000, true},
    {"channels-2k", "channels", 2'000},
    {"channels-25k", "channels", 25'000},
    {"channels-60k", "channels", 60'000, true},
    {"channels-200k", "channels", 200'000},
    {"channels-1m", "channels", 1'000'000},
    {"history-50", "history", 50, true},
    {"history-5k", "history", 5'000},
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

std::string body_for(const Case &c)
{
    return std::string(c.command) == "channels" ? channels_body(c.items) : history_body(c.items);
}

// Answers every request on one loopback port with the same 200 reply, then closes; a request
// for /warm gets an empty list.
class BodyServer {
  public:
    explicit BodyServer(const std::string &body)
        : reply_("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body)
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
            static const std::string kWarm =
                "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]";
            const std::string &reply = head.find(" /warm ") != std::string::npos ? kWarm : reply_;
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

    std::string reply_;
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

double thread_cpu_ms()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

// One case's client, in this process, against the service at `url`: prints
// "total_ms stall_ms stall_cpu_ms peak_mib answer".
int run_case(const Case &c, const std::string &url)
{
    AppState app;
    app.http = std::make_unique<HttpClient>();
    app.settings.server_url = url;
    app.settings.token = "bench-token";

    // The first exchange of a process sets up the network stack; that is not the reply's cost.
    bool warm = false;
    HttpRequest warm_up;
    warm_up.url = QString::fromStdString(url + "/warm");
    app.http->send(warm_up, nullptr, [&](HttpResponse) { warm = true; });
    while (!warm)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);

    // The longest time between two ticks of a short timer is the longest the loop was held.
    // On a shared machine the wall time also counts the moments the process was not scheduled,
    // so the thread's own CPU time between the same ticks is taken beside it.
    QElapsedTimer since_tick;
    double tick_cpu_ms = thread_cpu_ms();
    double longest_stall_ms = 0;
    double longest_cpu_ms = 0;
    QTimer ticker;
    ticker.setInterval(kTickMs);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        const double cpu_ms = thread_cpu_ms();
        longest_stall_ms = std::max(longest_stall_ms, since_tick.nsecsElapsed() / 1e6 - kTickMs);
        longest_cpu_ms = std::max(longest_cpu_ms, cpu_ms - tick_cpu_ms);
        since_tick.restart();
        tick_cpu_ms = cpu_ms;
    });

    std::optional<std::string> answer;
    // What the page gets is counted after the loop, not as part of the stall.
    std::optional<std::string> answer_text;
    Reply reply([&](bool ok, const std::string &text) {
        if (!ok)
            answer = "error: " + text;
        else
            answer_text = text;
        answer = answer.value_or("ok");
    });
    const auto started = Clock::now();
    ticker.start();
    since_tick.start();
    tick_cpu_ms = thread_cpu_ms();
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
    ticker.stop();
    if (answer_text) {
        const auto items = parse_strict(*answer_text);
        answer = "ok: " + std::to_string(items ? items->size() : 0) + " items";
    }
    std::printf("%.0f %.1f %.1f %.0f %s\n", total_ms, longest_stall_ms, longest_cpu_ms, peak_rss_kib() / 1024.0,
                answer.value_or("no answer").c_str());
    return 0;
}

// The floor, in a fresh process like the cases: the body fetched from `url` with the same
// client, then one plain parse of it, no checks, no decoding: prints "wall_ms cpu_ms".
int run_floor(const std::string &url)
{
    HttpClient client;
    std::optional<HttpResponse> response;
    HttpRequest request;
    request.url = QString::fromStdString(url + "/body");
    client.send(request, nullptr, [&](HttpResponse r) { response = std::move(r); });
    while (!response)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    const double cpu_started = thread_cpu_ms();
    const auto started = Clock::now();
    const Json value = Json::parse(response->body.constData(), response->body.constData() + response->body.size());
    const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::printf("%.1f %.1f %zu\n", wall_ms, thread_cpu_ms() - cpu_started, value.size());
    return 0;
}

// The largest body of one kind under the reply limit.
std::string body_at_limit(const char *command)
{
    int items = 1;
    while (body_for({"", command, items * 2}).size() < std::size_t(kMaxReplyBodyBytes))
        items *= 2;
    while (body_for({"", command, items + items / 8}).size() < std::size_t(kMaxReplyBodyBytes))
        items += items / 8;
    return body_for({"", command, items});
}

double floor_parse_ms(const char *command)
{
    const std::string body = body_at_limit(command);
    BodyServer server(body);
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), {"floor", QString::fromStdString(server.url())});
    if (!child.waitForFinished(kCaseTimeoutMs))
        return 0;
    const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
    std::printf("  floor: plain parse of a %s body of %zu bytes, fresh process:  %6.1f ms (cpu %s ms)\n", command,
                body.size(), fields.value(0).toDouble(), fields.value(1).constData());
    return fields.value(0).toDouble();
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() > 2 && arguments[1] == "floor")
        return run_floor(arguments[2].toStdString());
    if (arguments.size() > 2) {
        for (const Case &c : kCases) {
            if (arguments[1] == c.name)
                return run_case(c, arguments[2].toStdString());
        }
        std::fprintf(stderr, "[bench] unknown case %s\n", qPrintable(arguments[1]));
        return 2;
    }

    const bool quick = bench::quick_mode(argc, argv);
    std::printf("service replies: event-loop stall while a reply is taken in, each client in its own process\n");
    const double channels_floor = floor_parse_ms("channels");
    const double history_floor = floor_parse_ms("history");
    std::printf("  %-14s %11s %9s %9s %9s %7s %9s  %s\n", "case", "bytes", "total ms", "stall ms", "(cpu ms)",
                "ratio", "peak MiB", "answer");
    int failures = 0;
    for (const Case &c : kCases) {
        if (quick && !c.quick)
            continue;
        const std::string body = body_for(c);
        BodyServer server(body);
        const double floor = std::string(c.command) == "channels" ? channels_floor : history_floor;
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {c.name, QString::fromStdString(server.url())});
        if (!child.waitForFinished(kCaseTimeoutMs + 30'000)) {
            child.kill();
            child.waitForFinished();
            std::printf("  %-14s  no answer in %d s\n", c.name, kCaseTimeoutMs / 1000);
            ++failures;
            continue;
        }
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        if (fields.size() < 5) {
            std::printf("  %-14s  failed\n", c.name);
            ++failures;
            continue;
        }
        const double stall = fields[1].toDouble();
        std::printf("  %-14s %11zu %9s %9s %9s %7.2f %9s  %s\n", c.name, body.size(), fields[0].constData(),
                    fields[1].constData(), fields[2].constData(), floor > 0 ? stall / floor : 0.0,
                    fields[3].constData(), fields.mid(4).join(' ').constData());
    }
    std::printf("  goal: stall <= %.0f ms for every case (ratio: stall / floor of the same kind)\n", kStallBudgetMs);
    return failures == 0 ? 0 : 1;
}
