// Live feed ingest: events per second from the service stand-in through framing, JSON parsing,
// the cache write and the page event, against a floor measured in the same run: the same rows
// written by a bare SQLite loop with one transaction per event.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QNetworkReply>

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include "quick_mode.h"
#include "stand_in.h"

#include "api/http_client.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/host.h"
#include "models/message.h"
#include "stream/stream_commands.h"
#include "stream/stream_task.h"

using namespace tesserin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kEvents = 20000;
constexpr int kEventsPerWrite = 2000;
constexpr int kRounds = 3;
constexpr int kQuickEvents = 2000;
constexpr std::int64_t kFirstId = 1'000'000;

class CountingHost : public Host {
  public:
    void emit_event(const std::string &name, const std::string &payload) override
    {
        if (name == "lorvex:event") {
            if (++events == 1)
                first_event = Clock::now();
            last_event = Clock::now();
            bytes += payload.size();
        } else if (payload == R"({"state":"online"})") {
            online = true;
        }
    }
    int events = 0;
    std::size_t bytes = 0;
    Clock::time_point first_event, last_event;
    bool online = false;
};

Message sample_message(std::int64_t id)
{
    Message message;
    message.id = id;
    message.title = "央行宣布下调存款准备金率 0.5 个百分点（第 " + std::to_string(id) + " 条）";
    message.body = "为保持流动性合理充裕，中国人民银行决定于近日下调金融机构存款准备金率。"
                   "此次下调后，金融机构加权平均存款准备金率约为 7%。本次共计释放长期资金约一万亿元，"
                   "有利于优化金融机构资金结构，增强金融服务实体经济的能力。";
    message.link = "https://example.com/news/" + std::to_string(id);
    message.channel_id = 1 + id % 6;
    message.level = id % 8 == 5 ? "urgent" : "normal";
    message.type = "message";
    message.images = {"/static/images/photo-" + std::to_string(id) + "-1.png"};
    message.created_at = "2026-12-13T08:00:00Z";
    return message;
}

std::string event_text(const Message &message)
{
    return "data: " + to_compact(message_to_json(message)) + "\n\n";
}

// The floor: the same rows, one transaction each, through one prepared statement.
double floor_events_per_second(const std::filesystem::path &folder, const std::vector<Message> &messages)
{
    std::filesystem::remove_all(folder);
    auto cache = open_cache(folder, std::string(), "floor");
    if (!cache) {
        std::fprintf(stderr, "[bench] cannot open the floor cache: %s\n", cache.error().c_str());
        return 0;
    }
    sqlite3 *db = (*cache)->handle();
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(
        db,
        "INSERT INTO messages (id, channel_id, title, body, link, level, created_at, images, cover, audio) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10) ON CONFLICT(id) DO UPDATE SET "
        "channel_id=excluded.channel_id, title=excluded.title, body=excluded.body, link=excluded.link, "
        "level=excluded.level, created_at=excluded.created_at, images=excluded.images, "
        "cover=excluded.cover, audio=excluded.audio",
        -1, &insert, nullptr);
    const auto started = Clock::now();
    for (const Message &message : messages) {
        const std::string images = to_compact(Json(message.images));
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_bind_int64(insert, 1, message.id);
        sqlite3_bind_int64(insert, 2, *message.channel_id);
        sqlite3_bind_text(insert, 3, message.title.c_str(), int(message.title.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 4, message.body.c_str(), int(message.body.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 5, message.link->c_str(), int(message.link->size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 6, message.level.c_str(), int(message.level.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 7, message.created_at.c_str(), int(message.created_at.size()), SQLITE_TRANSIENT);
        sqlite3_bind_text(insert, 8, images.c_str(), int(images.size()), SQLITE_TRANSIENT);
        sqlite3_bind_null(insert, 9);
        sqlite3_bind_null(insert, 10);
        sqlite3_step(insert);
        sqlite3_reset(insert);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    sqlite3_finalize(insert);
    return messages.size() / seconds;
}

struct PipelineRate {
    double end_to_end = 0; // from the first stream write to the last page event
    double steady = 0;     // from the first page event to the last
};

// One round: a fresh account cache, a running feed, and `events` events written to the stream.
PipelineRate pipeline_events_per_second(bench::StandInService &service, const std::filesystem::path &folder,
                                        const std::vector<std::string> &writes, int events)
{
    std::filesystem::remove_all(folder);
    QNetworkAccessManager network;
    bool reset = false;
    service.post(network, "reset", "{}", &reset);
    bench::run_until([&] { return reset; });

    CountingHost host;
    AppState app;
    if (!bench::start_demo_feed(app, host, folder, service.url(), [&] { return host.online; }))
        return {};

    const auto started = Clock::now();
    auto written = std::make_unique<bool[]>(writes.size());
    for (std::size_t i = 0; i < writes.size(); ++i)
        service.post(network, "raw-stream", nlohmann::json{{"data", writes[i]}}.dump(), &written[i]);
    if (!bench::run_until([&] { return host.events >= events; })) {
        std::fprintf(stderr, "[bench] only %d of %d events arrived\n", host.events, events);
        return {};
    }
    const double seconds = std::chrono::duration<double>(host.last_event - started).count();
    const double steady_seconds = std::chrono::duration<double>(host.last_event - host.first_event).count();
    app.stream_task.reset();
    bench::run_until([&] {
        for (std::size_t i = 0; i < writes.size(); ++i) {
            if (!written[i])
                return false;
        }
        return true;
    });
    return {events / seconds, (events - 1) / steady_seconds};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bool quick = bench::quick_mode(argc, argv);
    const int events = quick ? kQuickEvents : kEvents;
    const int rounds = quick ? 1 : kRounds;
    bench::StandInService service;
    if (service.url().isEmpty())
        return 1;

    std::vector<Message> messages;
    std::vector<std::string> writes;
    for (int i = 0; i < events; ++i) {
        messages.push_back(sample_message(kFirstId + i));
        if (i % kEventsPerWrite == 0)
            writes.emplace_back();
        writes.back() += event_text(messages.back());
    }

    const auto folder = std::filesystem::temp_directory_path() /
                        ("tesserin-bench-" + std::to_string(QCoreApplication::applicationPid()));
    double floor = 0, end_to_end = 0, steady = 0;
    for (int round = 0; round < rounds; ++round) {
        floor = std::max(floor, floor_events_per_second(folder / "floor", messages));
        const PipelineRate rate = pipeline_events_per_second(service, folder / "feed", writes, events);
        end_to_end = std::max(end_to_end, rate.end_to_end);
        steady = std::max(steady, rate.steady);
    }
    std::filesystem::remove_all(folder);

    const auto ratio = [&](double rate) { return floor > 0 ? rate / floor : 0.0; };
    std::printf("stream ingest: %d events (%d per stream write), best of %d rounds\n", events, kEventsPerWrite, rounds);
    std::printf("  floor (bare SQLite, one transaction per event):      %10.0f events/s\n", floor);
    std::printf("  live feed, first write to last page event:           %10.0f events/s  ratio %.2f\n", end_to_end,
                ratio(end_to_end));
    std::printf("  live feed, first page event to last (steady state):  %10.0f events/s  ratio %.2f\n", steady,
                ratio(steady));
    std::printf("  goal: ratio >= 0.80\n");
    if (floor <= 0 || end_to_end <= 0) {
        std::fprintf(stderr, "[bench] no round measured the live feed\n");
        return 1;
    }
    return 0;
}
