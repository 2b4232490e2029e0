// Latency of the cache reads the pages make most often, on caches of growing size, and the cost
// of a retention purge that removes half of a large cache. Prints figures; asserts nothing. A
// command that answers from a worker is timed from its call to its answer on the event loop.
//
// Every latency is also shown as a ratio to a floor measured in the same run: one primary-key
// lookup on the same connection, the cheapest statement there is. The ratios carry over between
// machines better than the absolute figures.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include <sqlite3.h>
#include <unistd.h>

#include <QCoreApplication>

#include "quick_mode.h"

#include "cache/account_file.h"
#include "cache/cache_commands.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "cache/sqlite_statement.h"
#include "core/app_state.h"

using namespace tesserin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::int64_t kCacheSizes[] = {10'000, 100'000, 1'000'000};
constexpr std::int64_t kQuickCacheSizes[] = {10'000};
constexpr std::int64_t kInsertBatch = 10'000;
constexpr std::int64_t kChannels = 6;
constexpr int kFloorCalls = 20'000;
constexpr int kHistoryCalls = 2'000;
constexpr int kQuickHistoryCalls = 200;
constexpr int kInfoCallsPerMillionRows = 20;
constexpr int kPageUpserts = 200;
constexpr std::size_t kPageSize = 50; // a history page of the service
constexpr double kHistoryGoalMs = 2.0;

struct Timing {
    double mean_us = 0;
    double median_us = 0;
    double p95_us = 0;
};

Timing measure(int calls, const std::function<void()> &call)
{
    std::vector<double> samples;
    samples.reserve(static_cast<std::size_t>(calls));
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        call();
        samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(samples.begin(), samples.end());
    Timing timing;
    for (double sample : samples)
        timing.mean_us += sample;
    timing.mean_us /= static_cast<double>(samples.size());
    timing.median_us = samples[samples.size() / 2];
    timing.p95_us = samples[samples.size() * 95 / 100];
    return timing;
}

// Half the messages are from 2001, so that a purge by date removes exactly every other row.
Message sample_message(std::int64_t id)
{
    Message message;
    message.id = id;
    message.title = "快讯 " + std::to_string(id) + "：市场动态与政策解读";
    message.body = std::string(180, 'x') + " 正文 " + std::to_string(id);
    if (id % 7 != 0)
        message.channel_id = id % kChannels + 1;
    message.level = id % 50 == 0 ? "urgent" : "normal";
    if (id % 4 == 0)
        message.images = {"https://img.example/" + std::to_string(id) + ".png"};
    message.created_at = id % 2 == 0 ? "2001-06-01T08:00:00Z" : "2026-12-01T08:00:00Z";
    return message;
}

void fill(CacheConnection &cache, std::int64_t from, std::int64_t to)
{
    std::vector<Message> batch;
    for (std::int64_t id = from; id <= to; id += kInsertBatch) {
        batch.clear();
        for (std::int64_t next = id; next < std::min(to + 1, id + kInsertBatch); ++next)
            batch.push_back(sample_message(next));
        if (Status written = upsert_messages(cache, batch); !written) {
            std::fprintf(stderr, "[cache-bench] fill failed: %s\n", written.error().c_str());
            std::exit(1);
        }
    }
}

double floor_us(CacheConnection &cache, std::int64_t rows)
{
    std::mt19937_64 random(7);
    return measure(kFloorCalls,
                   [&] {
                       auto statement = Statement::prepare(cache.handle(), "SELECT id FROM messages WHERE id = ?1");
                       statement->bind(1, static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(rows)) + 1);
                       statement->step();
                   })
        .median_us;
}

// Calls `command` with a Reply and runs the event loop until it is answered; answers the length of
// the answer's text (0 for a failure).
std::size_t until_answered(const std::function<void(Reply)> &command)
{
    std::optional<std::size_t> answered;
    command(Reply([&](bool ok, const std::string &text) {
        if (!ok)
            std::fprintf(stderr, "[cache-bench] command failed: %s\n", text.c_str());
        answered = ok ? text.size() : 0;
    }));
    while (!answered)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    return *answered;
}

void print_row(const char *what, std::int64_t rows, const Timing &timing, double floor)
{
    std::printf("  %-34s %9lld rows  mean %9.1f us  median %9.1f us  p95 %9.1f us  (%6.1f x floor)\n", what,
                static_cast<long long>(rows), timing.mean_us, timing.median_us, timing.p95_us,
                timing.median_us / floor);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    const bool quick = bench::quick_mode(argc, argv);
    const std::span<const std::int64_t> sizes =
        quick ? std::span<const std::int64_t>(kQuickCacheSizes) : std::span<const std::int64_t>(kCacheSizes);
    const int history_calls = quick ? kQuickHistoryCalls : kHistoryCalls;
    const auto dir = std::filesystem::temp_directory_path() / ("tesserin-cache-bench-" + std::to_string(getpid()));
    std::filesystem::remove_all(dir);

    AppState app;
    app.data_dir = dir;
    app.settings_path = dir / "settings.json";
    app.settings.username = "bench";
    auto opened = open_cache(app.data_dir, app.settings.server_url, app.settings.username);
    if (!opened) {
        std::fprintf(stderr, "[cache-bench] open failed: %s\n", opened.error().c_str());
        return 1;
    }
    app.cache = std::move(*opened);
    std::printf("[cache-bench] SQLite %s, cache file %s\n", sqlite3_libversion(), app.cache->path().c_str());

    std::int64_t rows = 0;
    for (std::int64_t size : sizes) {
        const auto fill_start = Clock::now();
        fill(*app.cache, rows + 1, size);
        const double fill_s = std::chrono::duration<double>(Clock::now() - fill_start).count();
        std::printf("\n[cache-bench] %lld rows (added %lld in %.2f s, %.0f rows/s)\n", static_cast<long long>(size),
                    static_cast<long long>(size - rows), fill_s, static_cast<double>(size - rows) / fill_s);
        rows = size;

        const double floor = floor_us(*app.cache, rows);
        std::printf("  %-34s %9lld rows  median %9.2f us\n", "floor: primary-key lookup", static_cast<long long>(rows),
                    floor);

        std::mt19937_64 random(11);
        const Timing newest = measure(history_calls, [&] {
            until_answered([&](Reply reply) { local_history(app, std::nullopt, std::nullopt, std::nullopt, reply); });
        });
        print_row("local_history(limit 100)", rows, newest, floor);

        const Timing channel = measure(history_calls, [&] {
            until_answered([&](Reply reply) {
                local_history(app, static_cast<std::int64_t>(random() % kChannels) + 1, std::nullopt, 100, reply);
            });
        });
        print_row("local_history(channel, 100)", rows, channel, floor);

        const Timing older = measure(history_calls, [&] {
            const auto before = static_cast<std::int64_t>(random() % static_cast<std::uint64_t>(rows)) + 1;
            until_answered([&](Reply reply) { local_history(app, 0, before, 100, reply); });
        });
        print_row("local_history(no channel, before)", rows, older, floor);

        const int info_calls = std::max<int>(5, static_cast<int>(kInfoCallsPerMillionRows * 1'000'000 / rows));
        const Timing info = measure(info_calls, [&] { cache_info(app, Reply([](bool, const std::string &) {})); });
        print_row("cache_info", rows, info, floor);

        std::int64_t next_id = rows + 1;
        const Timing page = measure(kPageUpserts, [&] {
            std::vector<Message> messages;
            for (std::size_t i = 0; i < kPageSize; ++i)
                messages.push_back(sample_message(next_id - 1 - static_cast<std::int64_t>(i) * 97));
            upsert_messages(*app.cache, messages);
        });
        print_row("upsert_messages(page of 50)", rows, page, floor);

        std::printf("  local_history goal %.1f ms: %s (median %.3f ms)\n", kHistoryGoalMs,
                    newest.median_us / 1000.0 < kHistoryGoalMs && channel.median_us / 1000.0 < kHistoryGoalMs
                        ? "met"
                        : "MISSED",
                    std::max(newest.median_us, channel.median_us) / 1000.0);
    }
    const std::size_t answer_bytes =
        until_answered([&](Reply reply) { local_history(app, std::nullopt, std::nullopt, std::nullopt, reply); });

    const auto path = app.cache->path();
    const auto before_mb = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    const auto purge_start = Clock::now();
    auto purged = purge_expired_messages(*app.cache, 30);
    const double purge_s = std::chrono::duration<double>(Clock::now() - purge_start).count();
    const auto after_mb = static_cast<double>(std::filesystem::file_size(path)) / (1024.0 * 1024.0);
    std::printf("\n[cache-bench] retention purge of half of %lld rows: %s %lld rows in %.2f s "
                "(delete, checkpoint, VACUUM); file %.1f MiB -> %.1f MiB\n",
                static_cast<long long>(rows), purged ? "deleted" : "FAILED",
                static_cast<long long>(purged ? *purged : 0), purge_s, before_mb, after_mb);

    const auto clean_start = Clock::now();
    auto again = purge_expired_messages(*app.cache, 30);
    std::printf("[cache-bench] purge of an already clean cache (%lld rows): %.3f s, deleted %lld\n",
                static_cast<long long>(rows - (purged ? *purged : 0)),
                std::chrono::duration<double>(Clock::now() - clean_start).count(),
                static_cast<long long>(again ? *again : -1));

    app.cache.reset();
    std::filesystem::remove_all(dir);
    return answer_bytes > 0 && purged && again ? 0 : 1;
}
