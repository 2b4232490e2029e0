/*
 * Tests the cache commands that answer the page: reading history and bodies, reporting cache
 * statistics, purging by retention period and clearing. Each test gets a fresh CacheCommands
 * fixture whose AppState points at its own temporary directory with a signed-in user. Tests that
 * need a database call open() first, which puts the cache in app.cache; tests that skip it
 * exercise the paths where no cache is open. A command delivers its result to a Reply as an ok
 * flag and a text. run_command wraps a command in a lambda and returns both as an Answer. The
 * parameterized suites reuse the fixture through WithParamInterface, so they also start from a
 * fresh directory and state.
 */
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include <gtest/gtest.h>

#include "cache/account_file.h"
#include "cache/cache_commands.h"
#include "cache/cache_fixtures.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/brief_message.h"
#include "core/plain_text.h"
#include "core/settings.h"
#include "support/case_names.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::Answer;
using testing::cached_message;
using testing::exec_sql;
using testing::query_int;
using testing::run_command;
using testing::TempDir;

class CacheCommands : public ::testing::Test {
  protected:
    // The token and username make the account signed in, so the cache file is named for "reader".
    // The settings file also lives in the temporary directory, so anything a command saves stays
    // inside it.
    void SetUp() override
    {
        app.data_dir = dir.path();
        app.settings_path = dir / "settings.json";
        app.settings.token = "t0ken";
        app.settings.username = "reader";
    }

    // Needed before db(), count() or days_ago(), which all go through app.cache and expect it to
    // be set.
    void open()
    {
        auto opened = open_cache(app.data_dir, app.settings.server_url, app.settings.username);
        ASSERT_TRUE(opened) << opened.error();
        app.cache = std::move(*opened);
    }

    // A raw handle lets a test corrupt, drop or inspect rows directly, without going through the
    // store.
    sqlite3 *db() const { return app.cache->handle(); }
    // Works without an open cache, so tests can write or size the file before, or instead of,
    // calling open().
    std::filesystem::path cache_file() const { return cache_db_path(app.data_dir, app.settings.username); }

    // A created_at `days` days before now, written by SQLite so that its clock decides.
    std::string days_ago(int days)
    {
        return testing::query_text(db(), "SELECT strftime('%Y-%m-%dT%H:%M:%SZ', 'now', '-" + std::to_string(days) +
                                             " days')");
    }

    // Used after purges and clears to see how many rows survived.
    std::int64_t count() { return query_int(db(), "SELECT count(*) FROM messages"); }

    // Each test's own directory; dir / name gives a path inside it.
    TempDir dir;
    // The state every command reads and writes; app.cache stays null until open() is called.
    AppState app;
};

// Keeps the order of the answer, so comparing against an expected vector also checks the order of
// the rows.
std::vector<std::int64_t> ids_of(const Json &list)
{
    std::vector<std::int64_t> ids;
    for (const Json &message : list)
        ids.push_back(message.at("id").get<std::int64_t>());
    return ids;
}

// Inclusive at both ends: id_range(51, 150) gives 100 ids. It is empty when first is greater than
// last.
std::vector<std::int64_t> id_range(std::int64_t first, std::int64_t last, std::int64_t step = 1)
{
    std::vector<std::int64_t> ids;
    for (std::int64_t id = first; id <= last; id += step)
        ids.push_back(id);
    return ids;
}

// --- local_history -------------------------------------------------------------------------

struct HistoryCase {
    // Used as the case's name by both PrintTo and the name generator of the suite.
    const char *label;
    // nullopt means no filter; 0 selects the messages that have no channel, as the channel_zero
    // case shows.
    std::optional<std::int64_t> channel;
    // An exclusive upper bound on id: before 10 gives ids up to 9, and before 1 gives nothing.
    std::optional<std::int64_t> before;
    // nullopt falls back to 100 rows, 0 gives an empty list, and a limit above the row count gives
    // every matching row.
    std::optional<std::uint32_t> limit;
    // The expected ids, in ascending order.
    std::vector<std::int64_t> ids;
};

void PrintTo(const HistoryCase &c, std::ostream *out)
{
    *out << c.label;
}

class LocalHistory : public CacheCommands, public ::testing::WithParamInterface<HistoryCase> {
  protected:
    // Ids 1 to 150: a multiple of 3 has no channel, 3n+1 is in channel 5, 3n+2 in channel 7.
    void seed()
    {
        std::vector<Message> messages;
        // Inserting from the newest down means the oldest-first answer cannot simply follow
        // insertion order.
        for (std::int64_t id = 150; id >= 1; --id) {
            // For example, 150 % 3 == 0 gives no channel, 148 % 3 == 1 gives channel 5 and 149 % 3
            // == 2 gives channel 7.
            const std::optional<std::int64_t> channel =
                id % 3 == 0 ? std::nullopt : std::optional<std::int64_t>(id % 3 == 1 ? 5 : 7);
            messages.push_back(cached_message(id, channel));
        }
        ASSERT_TRUE(upsert_messages(*app.cache, messages));
    }
};

TEST_P(LocalHistory, AnswersTheNewestMatchingRowsOldestFirst)
{
    open();
    seed();
    const HistoryCase &c = GetParam();
    const Answer answer = run_command([&](Reply reply) { local_history(app, c.channel, c.before, c.limit, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(ids_of(answer.json()), c.ids);
}

// channel_before_limit, traced: channel 5 holds 3n+1, so the ids below 100 end ... 91, 94, 97. The
// newest two are 94 and 97, answered oldest first.
INSTANTIATE_TEST_SUITE_P(
    Filters, LocalHistory,
    ::testing::Values(HistoryCase{"defaults_give_newest_100", std::nullopt, std::nullopt, std::nullopt,
                                  id_range(51, 150)},
                      HistoryCase{"channel_before_limit", 5, 100, 2, {94, 97}},
                      HistoryCase{"channel_zero_is_no_channel", 0, std::nullopt, 3, {144, 147, 150}},
                      HistoryCase{"channel_only", 7, std::nullopt, 4, {140, 143, 146, 149}},
                      HistoryCase{"before_only", std::nullopt, 10, 4, {6, 7, 8, 9}},
                      HistoryCase{"limit_above_rows", std::nullopt, 4, 1000, {1, 2, 3}},
                      HistoryCase{"limit_without_cap", std::nullopt, std::nullopt, 150, id_range(1, 150)},
                      HistoryCase{"limit_zero", std::nullopt, std::nullopt, 0, {}},
                      HistoryCase{"nothing_before", std::nullopt, 1, std::nullopt, {}},
                      HistoryCase{"unknown_channel", 9, std::nullopt, std::nullopt, {}}),
    [](const auto &info) { return std::string(info.param.label); });

// With no cache open the answer is a successful empty list, not an error.
TEST_F(CacheCommands, LocalHistoryWithoutACacheIsAnEmptyList)
{
    const Answer answer = run_command([&](Reply reply) { local_history(app, 5, std::nullopt, 10, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "[]");
}

TEST_F(CacheCommands, LocalHistoryAnswersMessagesInTheirWrittenForm)
{
    open();
    Message message = cached_message(3, 2);
    message.images = {"a.png"};
    message.audio = Audio{"s", "u", "n", 1, "audio/mpeg"};
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(1), message}));
    // A NULL level written behind the store's back still comes back as "normal". The whole answer
    // equals serialize_message of the messages as they were written.
    exec_sql(db(), "UPDATE messages SET level = NULL WHERE id = 1");

    const Answer answer = run_command([&](Reply reply) { local_history(app, {}, {}, {}, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, serialize_message({cached_message(1), message}));
    EXPECT_EQ(answer.json()[0]["type"], "message");
    EXPECT_EQ(answer.json()[0]["level"], "normal");
}

TEST_F(CacheCommands, LocalHistoryFailsOnABadRowInsideThePageOnly)
{
    open();
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(1), cached_message(2), cached_message(3)}));
    // 1.5 is stored as a REAL in channel_id. With limit 2 the page is ids 2 and 3 and succeeds.
    // With limit 3 the page takes in id 1 and the command fails with an error naming the column,
    // so only rows inside the page are checked.
    exec_sql(db(), "UPDATE messages SET channel_id = 1.5 WHERE id = 1");

    const Answer outside = run_command([&](Reply reply) { local_history(app, {}, {}, 2, reply); });
    ASSERT_TRUE(outside.ok) << outside.text;
    EXPECT_EQ(ids_of(outside.json()), (std::vector<std::int64_t>{2, 3}));

    const Answer inside = run_command([&](Reply reply) { local_history(app, {}, {}, 3, reply); });
    ASSERT_FALSE(inside.ok);
    EXPECT_NE(inside.text.find("channel_id"), std::string::npos) << inside.text;
}

// The reply text is the SQLite message, passed on unchanged.
TEST_F(CacheCommands, LocalHistoryPassesTheSqliteErrorText)
{
    open();
    exec_sql(db(), "DROP TABLE messages");
    const Answer answer = run_command([&](Reply reply) { local_history(app, {}, {}, {}, reply); });
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "no such table: messages");
}

TEST_F(CacheCommands, LocalHistoryOfLargeMessagesAnswersWholeWhileTheLoopGoesOn)
{
    // Each body about as large as one live event may be; together far more than one piece of an
    // answer on its way to the page.
    constexpr std::size_t kBodyBytes = 1024 * 1024 - 512;
    constexpr std::int64_t kMessages = 24;
    open();
    std::vector<Message> messages;
    for (std::int64_t id = 1; id <= kMessages; ++id) {
        Message message = cached_message(id, id % 2);
        // The bodies carry multibyte UTF-8 and a fill letter that changes with the id, so a
        // misplaced or cut body would not compare equal. Odd ids go to channel 1 and even ids to
        // channel 0.
        message.body = "第 " + std::to_string(id) + " 篇：" + std::string(kBodyBytes, char('a' + id % 26));
        messages.push_back(std::move(message));
    }
    ASSERT_TRUE(upsert_messages(*app.cache, messages));

    // The loop keeps turning while the page is read: a timer fires before the answer comes.
    int ticks = 0;
    std::optional<Answer> answer;
    int ticks_before_answer = -1;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start();
    local_history(app, std::nullopt, std::nullopt, 100, Reply([&](bool ok, std::string text) {
                      ticks_before_answer = ticks;
                      answer = Answer{ok, std::move(text)};
                  }));
    // Right after the call nothing has been answered, so local_history returns before it replies.
    EXPECT_FALSE(answer.has_value());
    ASSERT_TRUE(testing::wait_until([&] { return answer.has_value(); }, 60000));
    // At least one tick before the answer shows the loop kept running while the page was being
    // read.
    EXPECT_GT(ticks_before_answer, 0);
    ASSERT_TRUE(answer->ok) << answer->text.substr(0, 200);
    // EXPECT_TRUE over == keeps about 24 MB of text out of a failure message.
    EXPECT_TRUE(answer->text == serialize_message(messages)) << "the answer differs from the stored messages";

    // Brief, and the bodies by themselves, read on a worker alike.
    const Answer brief =
        run_command([&](Reply reply) { local_history(app, std::nullopt, std::nullopt, 100, reply, true); }, 60000);
    ASSERT_TRUE(brief.ok) << brief.text.substr(0, 200);
    EXPECT_EQ(brief.text, serialize_brief_messages(messages));
    const Answer bodies =
        run_command([&](Reply reply) { local_bodies(app, id_range(1, kMessages), false, reply); }, 60000);
    ASSERT_TRUE(bodies.ok) << bodies.text.substr(0, 200);
    ASSERT_EQ(bodies.json().size(), std::size_t(kMessages));
    for (std::size_t i = 0; i < messages.size(); ++i)
        EXPECT_TRUE(bodies.json()[i]["body"] == messages[i].body) << "body " << i;
}

// A body longer than a brief answer takes stays with the cache: the start of its plain text and
// that text's length stand for it. Bodies up to the bound are answered as they are.
TEST_F(CacheCommands, BriefLocalHistoryLeavesOutOnlyLongBodies)
{
    open();
    Message at_bound = cached_message(1);
    // A body of exactly kBriefBodyBytes is still answered whole, as list[0] shows.
    at_bound.body = std::string(kBriefBodyBytes, 'a');
    Message long_body = cached_message(2, 4);
    // The image data URL pushes the raw length past the bound. The plain text drops the image and
    // the bold markers.
    long_body.body =
        "![图](data:image/png;base64," + std::string(kBriefBodyBytes, 'Q') + ")\n\n**要闻** 😀 " + std::string(300, 'x');
    ASSERT_TRUE(upsert_messages(*app.cache, {at_bound, long_body}));

    const Answer answer = run_command([&](Reply reply) { local_history(app, {}, {}, {}, reply, true); });
    ASSERT_TRUE(answer.ok) << answer.text.substr(0, 200);
    const Json list = answer.json();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0], message_to_json(at_bound));
    // With false, message_to_json leaves out "body". The brief form adds excerpt, plain_length and
    // digest instead.
    Json expected = message_to_json(long_body, false);
    const std::string plain = "要闻 😀 " + std::string(300, 'x');
    // "要闻 😀 " counts as 6 units, the emoji counting as two. That leaves kExcerptUnits - 6 for the
    // x's, and the length is 6 + 300 = 306, so both are measured in UTF-16 code units.
    expected["excerpt"] = "要闻 😀 " + std::string(kExcerptUnits - 6, 'x');
    expected["plain_length"] = 306;
    expected["digest"] = body_digest(long_body.body);
    EXPECT_EQ(list[1], expected);
    EXPECT_FALSE(list[1].contains("body"));
    EXPECT_EQ(plain_text_of_markdown(long_body.body), plain);
}

TEST_F(CacheCommands, LocalBodiesAnswersTheBodiesItHoldsInTheOrderAsked)
{
    open();
    Message linked = cached_message(3);
    linked.body = "见[来源](https://a.test/x)**。**";
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(1), linked}));

    // The unknown id 99 is left out, and the rest follow the order asked (3 before 1), not id
    // order.
    const Answer bodies = run_command([&](Reply reply) { local_bodies(app, {3, 99, 1}, false, reply); });
    ASSERT_TRUE(bodies.ok) << bodies.text;
    EXPECT_EQ(bodies.json(),
              (Json::array({Json{{"id", 3}, {"body", linked.body}}, Json{{"id", 1}, {"body", "body of 1"}}})));

    const Answer plain = run_command([&](Reply reply) { local_bodies(app, {3}, true, reply); });
    ASSERT_TRUE(plain.ok) << plain.text;
    // In plain text the link keeps only its label and the bold markers go, leaving "见来源。".
    EXPECT_EQ(plain.text, R"([{"id":3,"body":"见来源。"}])");
}

TEST_F(CacheCommands, LocalBodiesWithoutACacheIsAnEmptyList)
{
    const Answer answer = run_command([&](Reply reply) { local_bodies(app, {1}, false, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "[]");
}

// --- cache_info ------------------------------------------------------------------------------

TEST_F(CacheCommands, CacheInfoReportsRowsNewestIdPathSizeAndRetention)
{
    open();
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(4), cached_message(90), cached_message(12)}));
    app.settings.cache_retention_days = 7;

    const Answer answer = run_command([&](Reply reply) { cache_info(app, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json info = answer.json();
    std::vector<std::string> keys;
    for (const auto &item : info.items())
        keys.push_back(item.key());
    // The key order is fixed and part of the answer.
    EXPECT_EQ(keys, (std::vector<std::string>{"count", "latest_id", "path", "size_mb", "retention_days"}));
    EXPECT_EQ(info["count"], 3);
    EXPECT_EQ(info["latest_id"], 90);
    EXPECT_EQ(info["path"], cache_file().string());
    EXPECT_TRUE(info["size_mb"].is_number_float());
    EXPECT_EQ(info["retention_days"], 7);
}

TEST_F(CacheCommands, CacheInfoOfAnEmptyCache)
{
    open();
    const Answer answer = run_command([&](Reply reply) { cache_info(app, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["count"], 0);
    EXPECT_EQ(answer.json()["latest_id"], 0);
}

TEST_F(CacheCommands, CacheInfoSignedOutNamesTheGuestFile)
{
    app.settings.token.clear();
    app.settings.username.clear();
    // Signed out, the file is named for the guest. Opening no cache means the command must work
    // from the path alone.
    const std::string guest = cache_db_path(dir.path(), "").string();
    EXPECT_TRUE(std::filesystem::path(guest).filename().string().starts_with("lorvex_guest~"));

    const Answer absent = run_command([&](Reply reply) { cache_info(app, reply); });
    ASSERT_TRUE(absent.ok) << absent.text;
    // No file yet: size 0.0 and the default retention of 30 days.
    EXPECT_EQ(absent.text, to_compact(Json::parse(R"({"count":0,"latest_id":0,"path":")" + guest +
                                                  R"(","size_mb":0.0,"retention_days":30})")));

    // The guest file lives in the cache folder, which has to exist before the file can be written.
    std::filesystem::create_directories(dir / "cache");
    std::ofstream(guest, std::ios::binary).close();
    std::filesystem::resize_file(guest, 3 * 1024 * 1024);
    const Answer present = run_command([&](Reply reply) { cache_info(app, reply); });
    EXPECT_EQ(present.json()["size_mb"], 3.0);
}

TEST_F(CacheCommands, CacheInfoNeverFailsWhenTheFileIsNotADatabase)
{
    std::filesystem::create_directories(cache_file().parent_path());
    // 200 KiB of 'x' is not a database. 204800 / 1048576 = 0.195 rounds to 0.2, the count reads 0,
    // and no settings file is written.
    std::ofstream(cache_file(), std::ios::binary) << std::string(200 * 1024, 'x');
    ASSERT_EQ(app.cache, nullptr);

    const Answer answer = run_command([&](Reply reply) { cache_info(app, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["count"], 0);
    EXPECT_EQ(answer.json()["size_mb"], 0.2);
    EXPECT_FALSE(std::filesystem::exists(app.settings_path));
}

struct SizeCase {
    std::uintmax_t bytes;
    double size_mb;
};

std::string describe(const SizeCase &c)
{
    return std::to_string(c.bytes) + " bytes";
}

void PrintTo(const SizeCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class CacheSize : public CacheCommands, public ::testing::WithParamInterface<SizeCase> {};

// 52429 / 1048576 = 0.0500002 rounds up to 0.1, while 52428 gives 0.0499992 and rounds to 0.0.
// Likewise 1101005 gives 1.05000019 and rounds to 1.1.
TEST_P(CacheSize, IsRoundedToOneDecimalHalvesAwayFromZero)
{
    std::filesystem::create_directories(cache_file().parent_path());
    std::ofstream(cache_file(), std::ios::binary).close();
    std::filesystem::resize_file(cache_file(), GetParam().bytes);
    EXPECT_EQ(cache_stats(app).size_mb, GetParam().size_mb);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CacheSize,
                         ::testing::Values(SizeCase{0, 0.0}, SizeCase{1572864, 1.5}, // exactly 1.5 MiB
                                           SizeCase{52428, 0.0},                     // just under 0.05 MiB
                                           SizeCase{52429, 0.1},                     // just over 0.05 MiB
                                           SizeCase{1101005, 1.1},                   // just over 1.05 MiB
                                           SizeCase{1101004, 1.0}),
                         testing::NamedByDescription{});

// --- retention ---------------------------------------------------------------------------------

TEST_F(CacheCommands, PurgeDeletesOnlyRowsOlderThanThePeriod)
{
    open();
    // With a period of 30, only the 31-day-old row goes. The empty and unparsable created_at
    // values are kept, so the purge returns 1.
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(1, {}, days_ago(31)), cached_message(2, {}, days_ago(29)),
                                             cached_message(3, {}, ""), cached_message(4, {}, "yesterday")}));

    auto purged = purge_expired_messages(*app.cache, 30);
    ASSERT_TRUE(purged) << purged.error();
    EXPECT_EQ(*purged, 1);
    EXPECT_EQ(testing::query_text(db(), "SELECT group_concat(id) FROM (SELECT id FROM messages ORDER BY id)"), "2,3,4");
}

TEST_F(CacheCommands, PurgeWithNoPeriodDeletesNothing)
{
    open();
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(1, {}, "1999-01-01")}));
    // Zero and negative periods mean no retention: even a 1999 row stays.
    for (std::int64_t days : {0, -1, -3650}) {
        auto purged = purge_expired_messages(*app.cache, days);
        ASSERT_TRUE(purged) << purged.error();
        EXPECT_EQ(*purged, 0) << days;
    }
    EXPECT_EQ(count(), 1);
}

TEST_F(CacheCommands, PurgeCompactsTheFileOnlyWhenItDeletedRows)
{
    open();
    std::vector<Message> old_rows;
    for (std::int64_t id = 1; id <= 300; ++id) {
        // 290 rows dated 2001 and 10 recent ones, each with a 2000-byte body.
        Message message = cached_message(id, {}, id <= 290 ? "2001-01-01" : days_ago(1));
        message.body = std::string(2000, 'x');
        old_rows.push_back(message);
    }
    ASSERT_TRUE(upsert_messages(*app.cache, old_rows));
    const auto wal = std::filesystem::path(cache_file().string() + "-wal");

    // A purge that deletes nothing leaves the write-ahead log as it was.
    ASSERT_TRUE(purge_expired_messages(*app.cache, 10000000)); // nothing that old
    EXPECT_GT(std::filesystem::file_size(wal), 0u);

    auto purged = purge_expired_messages(*app.cache, 30);
    ASSERT_TRUE(purged) << purged.error();
    EXPECT_EQ(*purged, 290);
    // Once rows are deleted the log is truncated to zero and the main file shrinks, here below 64
    // KiB after 600 kB were written.
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);
    // Ten rows of 2 kB are left of 600 kB written.
    EXPECT_LT(std::filesystem::file_size(cache_file()), 64u * 1024);
}

TEST_F(CacheCommands, ApplyRetentionUsesTheStoredPeriod)
{
    open();
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(1, {}, days_ago(10)), cached_message(2, {}, days_ago(1))}));

    // apply_retention reads app.settings: 0 keeps both rows, and 5 removes the 10-day-old row.
    app.settings.cache_retention_days = 0;
    apply_retention(app);
    EXPECT_EQ(count(), 2);

    app.settings.cache_retention_days = 5;
    apply_retention(app);
    EXPECT_EQ(count(), 1);

    app.cache.reset();
    // With no cache it returns without error.
    apply_retention(app); // no cache: nothing to do, nothing to fail
}

// Seeded rows are 4000, 20 and 1 days old. stored is the clamped period and rows_left the count
// after the purge.
struct RetentionCase {
    std::int64_t days;
    std::int64_t stored;
    std::int64_t rows_left;
};

std::string describe(const RetentionCase &c)
{
    return std::to_string(c.days) + " days";
}

void PrintTo(const RetentionCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class SetCacheRetention : public CacheCommands, public ::testing::WithParamInterface<RetentionCase> {};

TEST_P(SetCacheRetention, StoresTheClampedPeriodAndAppliesIt)
{
    open();
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(1, {}, days_ago(4000)), cached_message(2, {}, days_ago(20)),
                                             cached_message(3, {}, days_ago(1))}));

    const Answer answer = run_command([&](Reply reply) { set_cache_retention(app, GetParam().days, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["retention_days"], GetParam().stored);
    EXPECT_EQ(answer.json()["count"], GetParam().rows_left);
    EXPECT_EQ(app.settings.cache_retention_days, GetParam().stored);
    // The clamped value is also written to the settings file, not only to memory.
    EXPECT_EQ(load_settings(app.settings_path).cache_retention_days, GetParam().stored);
    EXPECT_EQ(count(), GetParam().rows_left);
}

// -5 clamps to 0 and keeps all three rows. 7 removes the 4000- and 20-day rows. 5000 clamps to
// 3650, which still removes the 4000-day row, leaving 2.
INSTANTIATE_TEST_SUITE_P(Periods, SetCacheRetention,
                         ::testing::Values(RetentionCase{-5, 0, 3}, RetentionCase{0, 0, 3}, RetentionCase{7, 7, 1},
                                           RetentionCase{30, 30, 2}, RetentionCase{5000, 3650, 2}),
                         testing::NamedByDescription{});

TEST_F(CacheCommands, SetCacheRetentionFailsWithTheSaveErrorAndDoesNotPurge)
{
    open();
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(1, {}, days_ago(40))}));
    std::ofstream(dir / "blocker") << "a file, not a folder";
    // A regular file in the path makes the save fail.
    app.settings_path = dir / "blocker" / "settings.json";

    const Answer answer = run_command([&](Reply reply) { set_cache_retention(app, 10, reply); });
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, save_settings(app.settings_path, app.settings).error());
    // The in-memory setting already holds 10, yet the 40-day-old row stays: a failed save stops
    // the purge.
    EXPECT_EQ(app.settings.cache_retention_days, 10);
    EXPECT_EQ(count(), 1);
}

// --- clear_cache -------------------------------------------------------------------------------

TEST_F(CacheCommands, ClearCacheDeletesEveryRowAndTruncatesTheLog)
{
    open();
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(1), cached_message(2), cached_message(3)}));
    const auto wal = std::filesystem::path(cache_file().string() + "-wal");
    ASSERT_GT(std::filesystem::file_size(wal), 0u);

    const Answer answer = run_command([&](Reply reply) { clear_cache(app, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    // The answer is the number of rows deleted, as text.
    EXPECT_EQ(answer.text, "3");
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);
    // Cleared means smaller on disk: nothing but the empty table and its index is left.
    EXPECT_LE(std::filesystem::file_size(cache_file()), 4u * 4096);
}

// An emptied file holds nothing up to any point: the next start begins where a new file would.
// A purge only removes old messages below the point, which the feed never asks for again anyway.
TEST_F(CacheCommands, ClearCacheDropsTheResumePointAndRetentionKeepsIt)
{
    open();
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(1, {}, days_ago(40)), cached_message(2, {}, days_ago(1))}));
    // After retention deletes row 1 the resume point is still 2; clearing then removes it
    // entirely.
    ASSERT_TRUE(record_synced_through(*app.cache, 2));

    app.settings.cache_retention_days = 30;
    apply_retention(app);
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(*synced_through(*app.cache), 2);

    const Answer answer = run_command([&](Reply reply) { clear_cache(app, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "1");
    EXPECT_EQ(*synced_through(*app.cache), std::nullopt);
}

TEST_F(CacheCommands, ClearCacheOfAnEmptyCacheStillCheckpoints)
{
    open();
    // Writes pages to the log without adding rows, so the checkpoint is seen even when there is
    // nothing to delete.
    exec_sql(db(), "CREATE TABLE scratch (x); DROP TABLE scratch;"); // leaves pages in the log
    const auto wal = std::filesystem::path(cache_file().string() + "-wal");
    ASSERT_GT(std::filesystem::file_size(wal), 0u);

    const Answer answer = run_command([&](Reply reply) { clear_cache(app, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "0");
    EXPECT_EQ(std::filesystem::file_size(wal), 0u);
}

TEST_F(CacheCommands, ClearCacheWithoutACacheAnswersZeroAndTouchesNothing)
{
    const Answer answer = run_command([&](Reply reply) { clear_cache(app, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, "0");
    // Without an open cache, clearing creates no cache folder.
    EXPECT_FALSE(std::filesystem::exists(dir / "cache"));
}

TEST_F(CacheCommands, ClearCacheFailsWithTheDeleteError)
{
    open();
    ASSERT_TRUE(upsert_messages(*app.cache, {cached_message(1)}));
    // The trigger aborts every delete with the message 'kept', which becomes the answer text.
    exec_sql(db(), "CREATE TRIGGER keep BEFORE DELETE ON messages BEGIN SELECT RAISE(ABORT, 'kept'); END;");

    ASSERT_TRUE(record_synced_through(*app.cache, 1));

    const Answer answer = run_command([&](Reply reply) { clear_cache(app, reply); });
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "kept");
    EXPECT_EQ(count(), 1);
    // A failed delete leaves both the row and the resume point as they were.
    EXPECT_EQ(*synced_through(*app.cache), 1);
}

} // namespace
} // namespace tesserin
