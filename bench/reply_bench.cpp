// Service replies of every size: how long the event loop is held while `fetch_channels` and
// `fetch_history` take a reply in and answer it, through a web channel as the pages receive it;
// and the same for `local_history` answering a page of large messages from the cache.
// Beside each case, a plain parse (nlohmann, no checks, no decoding) of the same text in a fresh
// process: its time and peak memory are what taking the text in costs at the least. The goal is
// that the event loop is never held longer than 100 ms, whatever the reply, and that memory stays
// bounded by what the client accepts.
//
// Each case's client runs in a child process of its own so that its peak memory is the client's
// alone; the service is a loopback server on a thread of this process that writes the prepared
// body as fast as it can, and a cache is filled by this process before its client starts.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimer>
#include <QWebChannel>
#include <QWebChannelAbstractTransport>

#include "quick_mode.h"
#include "support/compression.h"

#include "api/history.h"
#include "api/http_client.h"
#include "cache/cache_commands.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/answer_pieces.h"
#include "core/app_state.h"
#include "core/reply.h"
#include "models/message.h"

using namespace tesserin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTickMs = 2;
constexpr int kCaseTimeoutMs = 180'000;
constexpr double kStallBudgetMs = 100;
constexpr std::size_t kMiB = 1024 * 1024;
// A message body of about one stream event's size, leaving room for the rest of its event.
constexpr std::size_t kLargeBodyBytes = 1'000'000;
constexpr std::size_t kEndlessReplyBytes = 400'000'000;
constexpr std::size_t kBombInflatedBytes = 1024 * kMiB;
constexpr std::size_t kServerWriteBytes = 256 * 1024;

enum class Kind {
    Channels,       // `items` channels
    History,        // `items` short messages
    LargeHistory,   // `items` messages of kLargeBodyBytes each
    EscapedHistory, // the same, every character outside ASCII written as \uXXXX
    GzipHistory,    // LargeHistory sent gzip-compressed
    Endless,        // kEndlessReplyBytes of history-shaped JSON, no length announced
    GzipBomb,       // about 1 MB on the wire that inflates to kBombInflatedBytes
    LocalHistory,   // `items` messages of kLargeBodyBytes each, answered from the cache
};

struct Case {
    const char *name;
    Kind kind;
    int items = 0;
    bool quick = false; // also run by --quick
};

// A usual reply, the longest accepted, large pages of large messages, and far beyond any limit.
constexpr Case kCases[] = {
    {"channels-1k", Kind::Channels, 1'000, true},
    {"channels-2k", Kind::Channels, 2'000},
    {"channels-25k", Kind::Channels, 25'000},
    {"channels-60k", Kind::Channels, 60'000, true},
    {"channels-200k", Kind::Channels, 200'000},
    {"channels-1m", Kind::Channels, 1'000'000},
    {"history-50", Kind::History, 50, true},
    {"history-5k", Kind::History, 5'000},
    {"history-200k", Kind::History, 200'000},
    {"history-50x1mib", Kind::LargeHistory, 50, true},
    {"escaped-50x1mib", Kind::EscapedHistory, 50},
    {"gzip-50x1mib", Kind::GzipHistory, 50},
    {"endless-400mb", Kind::Endless},
    {"gzip-bomb-1gib", Kind::GzipBomb, 0, true},
    {"local-100x1mib", Kind::LocalHistory, 100, true},
};

// The account whose cache the local-history case reads.
constexpr const char *kCacheAccount = "bench";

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

Message short_message(int i)
{
    Message message;
    message.id = 1'000'000 - i;
    message.title = "央行宣布下调存款准备金率（第 " + std::to_string(message.id) + " 条）";
    message.body = "为保持流动性合理充裕，中国人民银行决定于近日下调金融机构存款准备金率。";
    message.link = "https://example.com/news/" + std::to_string(message.id);
    message.channel_id = 1 + i % 6;
    message.type = "message";
    message.created_at = "2026-12-13T08:00:00Z";
    return message;
}

std::string history_body(int count)
{
    std::vector<Message> page;
    for (int i = 0; i < count; ++i)
        page.push_back(short_message(i));
    return serialize_message(page);
}

// A long article: Chinese paragraphs with some Markdown, about `bytes` bytes of UTF-8.
std::string article(std::size_t bytes, int seed)
{
    static const std::string kParagraph =
        "## 市场综述\n\n今日沪深两市高开高走，成交额连续第三个交易日突破一万亿元，**北向资金**净流入逾八十亿元。"
        "分析人士认为，流动性改善与政策预期共同推动了本轮上涨，[详情](https://example.com/a) · [评论](https://"
        "example.com/b)\n\n";
    std::string text = "第 " + std::to_string(seed) + " 篇\n\n";
    while (text.size() + kParagraph.size() <= bytes)
        text += kParagraph;
    text.append(bytes - text.size(), '.');
    return text;
}

std::vector<Message> large_messages(int count)
{
    std::vector<Message> page;
    for (int i = 0; i < count; ++i) {
        Message message = short_message(i);
        message.body = article(kLargeBodyBytes, i);
        page.push_back(std::move(message));
    }
    return page;
}

std::string large_history_body(int count)
{
    return serialize_message(large_messages(count));
}

// The same JSON text with every character outside ASCII written as a \uXXXX escape (a pair of
// them beyond the first plane), as some services write their replies.
std::string ascii_escaped(const std::string &text)
{
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 2);
    auto escape = [&](unsigned unit) {
        out += "\\u";
        for (int shift = 12; shift >= 0; shift -= 4)
            out += kHex[(unit >> shift) & 0xF];
    };
    for (std::size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x80) {
            out += char(byte);
            ++i;
            continue;
        }
        const int length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        unsigned code = byte & (0x3F >> (length - 1));
        for (int k = 1; k < length; ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        if (code >= 0x10000) {
            escape(0xD800 + ((code - 0x10000) >> 10));
            escape(0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            escape(code);
        }
        i += std::size_t(length);
    }
    return out;
}

// A page whose escaped form is about as large as the plain one of LargeHistory.
std::string escaped_history_body(int count)
{
    std::vector<Message> page;
    for (int i = 0; i < count; ++i) {
        Message message = short_message(i);
        message.body = article(kLargeBodyBytes / 2, i);
        page.push_back(std::move(message));
    }
    return ascii_escaped(serialize_message(page));
}

// 1 GiB of blanks, compressed as tightly as zlib can (about 1 MB).
std::string gzip_bomb()
{
    return testing::compress(QByteArray(kMiB, ' '), kBombInflatedBytes / kMiB, testing::Wrapper::Gzip, true,
                             Z_BEST_COMPRESSION)
        .toStdString();
}

// What the server sends for a case: a prepared body, or a unit repeated between a head and a
// tail (so that hundreds of megabytes need not be held), with or without a length.
struct Body {
    std::string text;
    std::string repeated;
    std::size_t repeats = 0;
    std::string tail;
    bool gzip = false;
    bool announce_length = true;

    std::size_t size() const { return text.size() + repeated.size() * repeats + tail.size(); }
};

Body body_for(const Case &c)
{
    Body body;
    switch (c.kind) {
    case Kind::Channels:
        body.text = channels_body(c.items);
        break;
    case Kind::History:
        body.text = history_body(c.items);
        break;
    case Kind::LargeHistory:
        body.text = large_history_body(c.items);
        break;
    case Kind::EscapedHistory:
        body.text = escaped_history_body(c.items);
        break;
    case Kind::GzipHistory:
        body.text = testing::compress(QByteArray::fromStdString(large_history_body(c.items)), 1, testing::Wrapper::Gzip,
                                      true, Z_BEST_COMPRESSION)
                        .toStdString();
        body.gzip = true;
        break;
    case Kind::Endless: {
        body.text = "[";
        body.repeated = to_compact(message_to_json(short_message(1))) + ",";
        body.repeats = kEndlessReplyBytes / body.repeated.size();
        body.tail = to_compact(message_to_json(short_message(2))) + "]";
        body.announce_length = false;
        break;
    }
    case Kind::GzipBomb:
        body.text = gzip_bomb();
        body.gzip = true;
        break;
    case Kind::LocalHistory:
        break; // nothing travels from the service
    }
    return body;
}

// The text a plain parse is measured on: the body as the client reads it, when it is one the
// client is meant to take whole.
std::optional<std::string> floor_text(const Case &c, const Body &body)
{
    if (c.kind == Kind::Endless || c.kind == Kind::GzipBomb)
        return std::nullopt;
    if (c.kind == Kind::GzipHistory || c.kind == Kind::LocalHistory)
        return large_history_body(c.items);
    return body.text;
}

// Answers every request on one loopback port with the same 200 reply, then closes; a request
// for /warm gets an empty list.
class BodyServer {
  public:
    explicit BodyServer(const Body &body) : body_(body)
    {
        head_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n";
        if (body.gzip)
            head_ += "Content-Encoding: gzip\r\n";
        if (body.announce_length)
            head_ += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        head_ += "\r\n";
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
    static bool send_all(int client, std::string_view data)
    {
        while (!data.empty()) {
            const ssize_t wrote = ::send(client, data.data(), std::min(data.size(), kServerWriteBytes), MSG_NOSIGNAL);
            if (wrote <= 0)
                return false; // the client gave up on the reply
            data.remove_prefix(std::size_t(wrote));
        }
        return true;
    }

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
            if (head.find(" /warm ") != std::string::npos) {
                send_all(client, "HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: close\r\n\r\n[]");
            } else if (send_all(client, head_) && send_all(client, body_.text)) {
                bool sending = true;
                for (std::size_t i = 0; sending && i < body_.repeats; ++i)
                    sending = send_all(client, body_.repeated);
                if (sending)
                    send_all(client, body_.tail);
            }
            ::close(client);
        }
    }

    const Body &body_;
    std::string head_;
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

// The page's end of the web channel, as the web engine's transport serves it: every message is
// written out as compact JSON text on the event loop before it travels to the page.
class PageTransport : public QWebChannelAbstractTransport {
  public:
    void sendMessage(const QJsonObject &message) override
    {
        const QByteArray text = QJsonDocument(message).toJson(QJsonDocument::Compact);
        bytes += text.size();
        if (message.value("type").toInt() == kResponse)
            last_response = message;
        if (on_message)
            on_message(message);
    }

    // The handshake of the page's qwebchannel.js: ask for the objects, then connect to the
    // named signals of `object`.
    void connect_signals(const QString &object, const QStringList &names)
    {
        emit messageReceived(QJsonObject{{"type", kInit}, {"id", 0}}, this);
        const QJsonArray signal_list =
            last_response.value("data").toObject().value(object).toObject().value("signals").toArray();
        for (const auto &entry : signal_list) {
            const QJsonArray pair = entry.toArray();
            if (names.contains(pair.at(0).toString()))
                emit messageReceived(
                    QJsonObject{{"type", kConnectToSignal}, {"object", object}, {"signal", pair.at(1).toInt()}}, this);
        }
    }

    static constexpr int kSignal = 1;
    static constexpr int kInit = 3;
    static constexpr int kConnectToSignal = 7;
    static constexpr int kResponse = 10;
    qint64 bytes = 0;
    QJsonObject last_response;
    std::function<void(const QJsonObject &)> on_message;
};

// The shell's side: the answer of one command, sent to the page the way the bridge sends it
// (src/desktop/bridge.cpp): in pieces when it is long.
class BenchBridge : public QObject {
    Q_OBJECT
  public:
    void answer(const QString &call_id, bool ok, std::string text)
    {
        hand_over_in_pieces(
            this, std::move(text), [this, call_id](const QString &piece) { emit replyPart(call_id, piece); },
            [this, call_id, ok](const QString &last) { emit reply(call_id, ok, last); });
    }

  signals:
    void reply(const QString &callId, bool ok, const QString &text);
    void replyPart(const QString &callId, const QString &text);
};

// One case's client, in this process, against the service at `where`, or, for the local
// history, the cache in the folder `where`: prints "total_ms stall_ms stall_cpu_ms peak_mib answer".
int run_case(const Case &c, const std::string &where)
{
    AppState app;
    app.http = std::make_unique<HttpClient>();
    app.settings.token = "bench-token";
    const bool from_cache = c.kind == Kind::LocalHistory;
    if (from_cache) {
        app.data_dir = where;
        app.settings.username = kCacheAccount;
        auto opened = open_cache(app.data_dir, app.settings.server_url, kCacheAccount);
        if (!opened) {
            std::fprintf(stderr, "[bench] cache: %s\n", opened.error().c_str());
            return 1;
        }
        app.cache = std::move(*opened);
    } else {
        app.settings.server_url = where;
    }

    PageTransport transport;
    BenchBridge bridge;
    QWebChannel channel;
    channel.registerObject("bridge", &bridge);
    channel.connectTo(&transport);
    transport.connect_signals("bridge", {"reply", "replyPart"});

    // The first exchange of a process sets up the network stack; that is not the reply's cost.
    bool warm = from_cache;
    HttpRequest warm_up;
    warm_up.url = QString::fromStdString(where + "/warm");
    if (!warm)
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

    // The answer is complete once the page's transport has sent the reply signal. Its pieces go
    // to a file as they come (a page would not hold them in this process either) and are read
    // back once the peak memory is taken.
    std::optional<bool> answered_ok;
    QTemporaryFile answer_file;
    answer_file.open();
    transport.on_message = [&](const QJsonObject &message) {
        if (message.value("type").toInt() != PageTransport::kSignal)
            return;
        const QJsonArray args = message.value("args").toArray();
        answer_file.write(args.last().toString().toUtf8());
        if (message.value("signal").toInt() ==
            bridge.metaObject()->indexOfSignal(QMetaObject::normalizedSignature("reply(QString,bool,QString)")))
            answered_ok = args.at(1).toBool();
    };
    Reply reply([&](bool ok, std::string text) { bridge.answer("c1", ok, std::move(text)); });
    const auto started = Clock::now();
    ticker.start();
    since_tick.start();
    tick_cpu_ms = thread_cpu_ms();
    if (c.kind == Kind::Channels)
        fetch_channels(app, reply);
    else if (from_cache)
        local_history(app, std::nullopt, std::nullopt, std::uint32_t(c.items), reply);
    else
        fetch_history(app, std::nullopt, std::nullopt, std::nullopt, std::uint32_t(std::max(c.items, 50)), reply);
    QElapsedTimer deadline;
    deadline.start();
    while (!answered_ok && deadline.elapsed() < kCaseTimeoutMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    const double total_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    // One more tick after the answer so that a stall at the very end is counted.
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, kTickMs * 2);
    ticker.stop();
    const long peak_kib = peak_rss_kib();
    std::optional<std::string> answer;
    if (answered_ok) {
        answer_file.seek(0);
        const QByteArray text = answer_file.readAll();
        const auto items =
            *answered_ok ? parse_strict(std::string_view(text.constData(), std::size_t(text.size()))) : std::nullopt;
        answer = *answered_ok ? "ok: " + std::to_string(items ? items->size() : 0) + " items"
                              : "error: " + text.toStdString();
    }
    std::printf("%.0f %.1f %.1f %.0f %s\n", total_ms, longest_stall_ms, longest_cpu_ms, peak_kib / 1024.0,
                answer.value_or("no answer").c_str());
    std::fflush(stdout);
    return 0;
}

// The floor, in a fresh process like the cases: the text fetched from `url` by Qt alone, then
// one plain parse of it, no checks, no decoding: prints "wall_ms cpu_ms peak_mib items".
int run_floor(const std::string &url)
{
    QNetworkAccessManager network;
    QNetworkReply *reply = network.get(QNetworkRequest(QUrl(QString::fromStdString(url + "/body"))));
    while (!reply->isFinished())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    const QByteArray body = reply->readAll();
    const double cpu_started = thread_cpu_ms();
    const auto started = Clock::now();
    const Json value = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    const double wall_ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    std::printf("%.1f %.1f %.0f %zu\n", wall_ms, thread_cpu_ms() - cpu_started, peak_rss_kib() / 1024.0, value.size());
    std::fflush(stdout);
    return 0;
}

// The cache of the local-history case, written before its client starts so that the client's
// peak memory is the answer's alone.
bool fill_cache(const std::filesystem::path &dir, int count)
{
    auto cache = open_cache(dir, AppState().settings.server_url, kCacheAccount);
    Status written = cache ? upsert_messages(**cache, large_messages(count)) : Status(fail(cache.error()));
    if (!written)
        std::fprintf(stderr, "[bench] filling the cache: %s\n", written.error().c_str());
    return bool(written);
}

QList<QByteArray> run_child(const QStringList &arguments, int timeout_ms)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), arguments);
    if (!child.waitForFinished(timeout_ms)) {
        child.kill();
        child.waitForFinished();
        return {};
    }
    return child.readAllStandardOutput().trimmed().split(' ');
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = application.arguments();
    if (arguments.size() > 2 && arguments[1] == "floor")
        return run_floor(arguments[2].toStdString());
    if (arguments.size() > 2 && !arguments[1].startsWith("--")) {
        for (const Case &c : kCases) {
            if (arguments[1] == c.name)
                return run_case(c, arguments[2].toStdString());
        }
        std::fprintf(stderr, "[bench] unknown case %s\n", qPrintable(arguments[1]));
        return 2;
    }

    const bool quick = bench::quick_mode(argc, argv);
    // "--only NAME" runs that case alone.
    const qsizetype only_at = arguments.indexOf("--only");
    const QString only = only_at > 0 ? arguments.value(only_at + 1) : QString();
    std::printf("service replies: longest event-loop wait while a reply is taken in and answered through the web\n"
                "channel, each client in its own process, beside a plain parse of the same text (fresh process)\n");
    std::printf("  %-16s %11s %9s %9s %9s %9s  %9s %9s  %s\n", "case", "wire bytes", "answer ms", "wait ms", "(cpu ms)",
                "peak MiB", "parse ms", "peak MiB", "answer");
    int failures = 0;
    for (const Case &c : kCases) {
        if ((quick && !c.quick) || (!only.isEmpty() && only != c.name))
            continue;
        const Body body = body_for(c);
        std::string floor_ms = "-";
        std::string floor_peak = "-";
        if (const auto text = floor_text(c, body)) {
            Body plain;
            plain.text = *text;
            BodyServer server(plain);
            const auto fields = run_child({"floor", QString::fromStdString(server.url())}, kCaseTimeoutMs);
            if (fields.size() >= 3) {
                floor_ms = fields[0].toStdString();
                floor_peak = fields[2].toStdString();
            }
        }
        BodyServer server(body);
        QTemporaryDir cache_dir;
        if (c.kind == Kind::LocalHistory && !fill_cache(cache_dir.path().toStdString(), c.items)) {
            ++failures;
            continue;
        }
        const QString where = c.kind == Kind::LocalHistory ? cache_dir.path() : QString::fromStdString(server.url());
        const auto fields = run_child({c.name, where}, kCaseTimeoutMs + 30'000);
        if (fields.size() < 5) {
            std::printf("  %-16s  no answer\n", c.name);
            ++failures;
            continue;
        }
        const std::string wire = c.kind == Kind::LocalHistory ? "(cache)" : std::to_string(body.size());
        std::printf("  %-16s %11s %9s %9s %9s %9s  %9s %9s  %s\n", c.name, wire.c_str(), fields[0].constData(),
                    fields[1].constData(), fields[2].constData(), fields[3].constData(), floor_ms.c_str(),
                    floor_peak.c_str(), fields.mid(4).join(' ').constData());
    }
    std::printf("  goal: wait <= %.0f ms for every case; memory bounded by the reply limit\n", kStallBudgetMs);
    return failures == 0 ? 0 : 1;
}

#include "reply_bench.moc"
