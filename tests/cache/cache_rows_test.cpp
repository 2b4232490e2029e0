#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/account_file.h"
#include "cache/cache_fixtures.h"
#include "cache/cache_open.h"
#include "cache/cache_rows.h"
#include "cache/cache_store.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::cached_message;
using testing::exec_sql;
using testing::query_int;
using testing::query_text;
using testing::TempDir;

class CacheRows : public ::testing::Test {
  protected:
    void SetUp() override
    {
        auto opened = open_cache(dir.path(), testing::kCacheService, "reader");
        ASSERT_TRUE(opened) << opened.error();
        cache = std::move(*opened);
    }

    sqlite3 *db() const { return cache->handle(); }

    std::optional<Message> stored(std::int64_t id)
    {
        auto message = read_message(*cache, id);
        EXPECT_TRUE(message) << message.error();
        return message ? *message : std::nullopt;
    }

    std::string table_dump()
    {
        return query_text(
            db(), "SELECT group_concat(quote(id) || quote(title) || quote(cover) || quote(audio), ';') FROM messages");
    }

    TempDir dir;
    std::unique_ptr<CacheConnection> cache;
};

Message full_message()
{
    Message message = cached_message(12, 4, "2026-03-01T08:00:00Z");
    message.link = "https://example.org/a?b=1&c='x'";
    message.level = "urgent";
    message.images = {"https://img/1.png", "https://img/2.png"};
    message.cover = "https://img/cover.png";
    message.audio = Audio{"s1", "https://snd/1.mp3", "提示音", 2048, "audio/mpeg"};
    return message;
}

TEST_F(CacheRows, WritesAndReadsBackEveryField)
{
    Message message = full_message();
    message.type = "update"; // never stored: every cached message reads back as "message"
    message.is_recalled = true;
    ASSERT_TRUE(upsert_messages(*cache, {message}));

    Message expected = full_message();
    EXPECT_EQ(stored(12), expected);
    EXPECT_EQ(query_text(db(), "SELECT images FROM messages"), R"(["https://img/1.png","https://img/2.png"])");
    EXPECT_EQ(query_text(db(), "SELECT audio FROM messages"),
              R"({"id":"s1","url":"https://snd/1.mp3","name":"提示音","size":2048,"mime":"audio/mpeg"})");
}

TEST_F(CacheRows, ReplacingAStoredIdOverwritesEveryColumnNullsIncluded)
{
    ASSERT_TRUE(upsert_messages(*cache, {full_message()}));
    Message bare = cached_message(12);
    bare.level = ""; // an empty level stays empty; only NULL reads as "normal"
    ASSERT_TRUE(upsert_messages(*cache, {bare}));

    EXPECT_EQ(stored(12), bare);
    EXPECT_EQ(query_int(db(), "SELECT count(*) FROM messages WHERE link IS NULL AND cover IS NULL AND audio IS NULL"),
              1);
}

TEST_F(CacheRows, UpsertingTheSameListTwiceChangesNothingMore)
{
    const std::vector<Message> list = {full_message(), cached_message(3), cached_message(-4)};
    ASSERT_TRUE(upsert_messages(*cache, list));
    const std::string once = table_dump();
    ASSERT_TRUE(upsert_messages(*cache, list));
    EXPECT_EQ(table_dump(), once);
    EXPECT_EQ(query_int(db(), "SELECT count(*) FROM messages"), 3);
}

TEST_F(CacheRows, AnEmptyListSucceedsAndWritesNothing)
{
    EXPECT_TRUE(upsert_messages(*cache, {}));
    EXPECT_EQ(query_int(db(), "SELECT count(*) FROM messages"), 0);
}

// Ways to make a write fail part-way through a list.
struct WriteFault {
    const char *label;
    std::string setup_sql;
    std::string error;
};

void PrintTo(const WriteFault &fault, std::ostream *out)
{
    *out << fault.label;
}

class CacheWriteFault : public CacheRows, public ::testing::WithParamInterface<WriteFault> {};

TEST_P(CacheWriteFault, LeavesNoneOfTheListWritten)
{
    Message kept = cached_message(2);
    kept.title = "before";
    ASSERT_TRUE(upsert_messages(*cache, {kept}));
    exec_sql(db(), GetParam().setup_sql);
    const std::string before = table_dump();

    std::vector<Message> list;
    for (std::int64_t id = 1; id <= 40; ++id) {
        Message message = cached_message(id);
        message.body = std::string(4000, 'b'); // enough to outgrow a capped file
        list.push_back(message);
    }
    const Status written = upsert_messages(*cache, list);

    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), GetParam().error);
    EXPECT_EQ(table_dump(), before);
    // The transaction was rolled back, not left open: the next write commits on its own.
    exec_sql(db(), "DROP TRIGGER IF EXISTS refuse_one; PRAGMA max_page_count = 1000000;");
    EXPECT_TRUE(upsert_messages(*cache, {cached_message(99)}));
    EXPECT_EQ(query_int(db(), "SELECT count(*) FROM messages"), 2);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, CacheWriteFault,
    ::testing::Values(WriteFault{"row_refused",
                                 "CREATE TRIGGER refuse_one BEFORE INSERT ON messages WHEN NEW.id = 20 "
                                 "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
                                 "refused"},
                      WriteFault{"disk_full", "PRAGMA max_page_count = 8;", "database or disk is full"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST_F(CacheRows, ATransactionUndoesOnlyTheFailedListAndCommitsTheRest)
{
    exec_sql(db(), "CREATE TRIGGER refuse_one BEFORE INSERT ON messages WHEN NEW.id = 20 "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    {
        CacheTransaction transaction(*cache);
        ASSERT_TRUE(upsert_messages(*cache, {cached_message(1)}));
        std::vector<Message> failing;
        for (std::int64_t id = 10; id <= 30; ++id)
            failing.push_back(cached_message(id));
        EXPECT_FALSE(upsert_messages(*cache, failing));
        ASSERT_TRUE(upsert_messages(*cache, {cached_message(3)}));
        ASSERT_TRUE(delete_message(*cache, 1));
        ASSERT_TRUE(upsert_messages(*cache, {cached_message(1)}));
        EXPECT_TRUE(transaction.commit());
    }
    EXPECT_EQ(query_text(db(), "SELECT group_concat(id) FROM (SELECT id FROM messages ORDER BY id)"), "1,3");
    {
        // Dropped without a commit: nothing of it stays.
        CacheTransaction transaction(*cache);
        ASSERT_TRUE(upsert_messages(*cache, {cached_message(4)}));
    }
    EXPECT_EQ(query_int(db(), "SELECT count(*) FROM messages"), 2);
    EXPECT_TRUE(upsert_messages(*cache, {cached_message(5)}));
    EXPECT_EQ(query_int(db(), "SELECT count(*) FROM messages"), 3);
}

TEST_F(CacheRows, DeleteReportsTheRowsItRemoved)
{
    ASSERT_TRUE(upsert_messages(*cache, {cached_message(5), cached_message(6)}));

    auto removed = delete_message(*cache, 5);
    ASSERT_TRUE(removed) << removed.error();
    EXPECT_EQ(*removed, 1);
    EXPECT_FALSE(stored(5));
    EXPECT_TRUE(stored(6));

    auto again = delete_message(*cache, 5);
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, 0);
}

TEST_F(CacheRows, MaxCachedIdIsAbsentForAnEmptyTable)
{
    auto empty = max_cached_id(*cache);
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_FALSE(*empty);

    ASSERT_TRUE(upsert_messages(*cache, {cached_message(-8), cached_message(41), cached_message(17)}));
    auto largest = max_cached_id(*cache);
    ASSERT_TRUE(largest) << largest.error();
    EXPECT_EQ(*largest, 41);
}

TEST_F(CacheRows, ReadingAnIdThatIsNotStoredGivesNothing)
{
    EXPECT_FALSE(stored(404));
}

TEST_F(CacheRows, ReadsLeaveNothingInProgressBetweenCalls)
{
    ASSERT_TRUE(upsert_messages(*cache, {cached_message(3), cached_message(4)}));
    ASSERT_TRUE(stored(3));
    auto largest = max_cached_id(*cache);
    ASSERT_TRUE(largest) << largest.error();
    // Compaction refuses to run while any statement on the connection is part-way through.
    exec_sql(db(), "VACUUM");
    EXPECT_EQ(stored(4)->id, 4);
}

TEST_F(CacheRows, TheResumePointIsAbsentUntilRecordedAndGoesWithItsTransaction)
{
    EXPECT_EQ(*synced_through(*cache), std::nullopt);
    ASSERT_TRUE(record_synced_through(*cache, 9007199254740993));
    EXPECT_EQ(*synced_through(*cache), 9007199254740993);
    {
        CacheTransaction transaction(*cache);
        ASSERT_TRUE(upsert_messages(*cache, {cached_message(5)}));
        ASSERT_TRUE(record_synced_through(*cache, 5));
        // Dropped without a commit, as a killed process would leave it.
    }
    EXPECT_EQ(*synced_through(*cache), 9007199254740993);
    EXPECT_FALSE(stored(5));
    ASSERT_TRUE(forget_synced_through(*cache));
    EXPECT_EQ(*synced_through(*cache), std::nullopt);

    // A record this program did not write reads as none: the feed then falls back to MAX(id).
    for (const char *value : {"'12x'", "''", "' 12'", "'99999999999999999999'", "12.5"}) {
        exec_sql(db(), std::string("INSERT OR REPLACE INTO cache_meta VALUES ('synced_through', ") + value + ")");
        EXPECT_EQ(*synced_through(*cache), std::nullopt) << value;
    }
}

// One kind of cache write, made to fail or succeed by the file's state.
struct LoggedWriter {
    const char *name;
    std::function<Status(CacheConnection &)> write;
};

void PrintTo(const LoggedWriter &writer, std::ostream *out)
{
    *out << writer.name;
}

class CacheWriteLog : public CacheRows, public ::testing::WithParamInterface<LoggedWriter> {};

// A full disk fails every write until space is freed: the log tells the first failure of the
// stretch and its end, whoever writes.
TEST_P(CacheWriteLog, LogsTheFirstFailureOfAStretchAndItsEnd)
{
    ASSERT_TRUE(upsert_messages(*cache, {cached_message(1)}));
    ::testing::internal::CaptureStderr();
    exec_sql(db(), "PRAGMA query_only = 1");
    const Status first = GetParam().write(*cache);
    const Status second = GetParam().write(*cache);
    const Status other = upsert_messages(*cache, {cached_message(2)});
    exec_sql(db(), "PRAGMA query_only = 0");
    const Status recovered = GetParam().write(*cache);
    const Status again = GetParam().write(*cache);
    exec_sql(db(), "PRAGMA query_only = 1");
    const Status next_stretch = GetParam().write(*cache);
    exec_sql(db(), "PRAGMA query_only = 0");
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(first || second || other || next_stretch);
    EXPECT_TRUE(recovered && again);
    const std::string failed = "[cache] 写入缓存失败：" + first.error() + "\n";
    EXPECT_EQ(log, failed + "[cache] 缓存写入已恢复\n" + failed);
    EXPECT_EQ(first.error(), "attempt to write a readonly database");
}

// A write that fails inside a transaction is no recovery when the transaction commits the rest.
Status commit_around_a_failing_list(CacheConnection &cache)
{
    CacheTransaction transaction(cache);
    (void)upsert_messages(cache, {cached_message(3)});
    (void)upsert_messages(cache, {cached_message(-1)});
    return transaction.commit();
}

INSTANTIATE_TEST_SUITE_P(
    Writers, CacheWriteLog,
    ::testing::Values(
        LoggedWriter{"upsert", [](CacheConnection &cache) { return upsert_messages(cache, {cached_message(7)}); }},
        LoggedWriter{"delete",
                     [](CacheConnection &cache) {
                         auto deleted = delete_message(cache, 1);
                         return deleted ? Status() : Status(fail(deleted.error()));
                     }},
        LoggedWriter{"resume_point", [](CacheConnection &cache) { return record_synced_through(cache, 8); }},
        LoggedWriter{"transaction",
                     [](CacheConnection &cache) {
                         CacheTransaction transaction(cache);
                         if (Status written = upsert_messages(cache, {cached_message(9)}); !written)
                             return written;
                         return transaction.commit();
                     }}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(CacheRows, ACommitAfterAFailedListInsideItDoesNotEndTheFailingStretch)
{
    exec_sql(db(), "CREATE TRIGGER refuse_negative BEFORE INSERT ON messages WHEN NEW.id < 0 "
                   "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
    ::testing::internal::CaptureStderr();
    const Status committed = commit_around_a_failing_list(*cache);
    const Status still_failing = upsert_messages(*cache, {cached_message(-2)});
    const Status plain = upsert_messages(*cache, {cached_message(4)});
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(committed && plain);
    EXPECT_FALSE(still_failing);
    EXPECT_EQ(log, "[cache] 写入缓存失败：refused\n[cache] 缓存写入已恢复\n");
    EXPECT_TRUE(stored(3) && stored(4));
}

// A worker writing pages over a connection of its own meets the same full disk as the live feed:
// the stretch is told once for the file, and its end once, whichever connection sees it.
TEST_F(CacheRows, ConnectionsToOneFileShareTheirFailingStretch)
{
    auto worker = open_existing_cache(cache->path());
    ASSERT_TRUE(worker) << worker.error();
    (*worker)->join_write_stretch(cache->write_stretch());
    exec_sql(db(), "PRAGMA query_only = 1");
    exec_sql((*worker)->handle(), "PRAGMA query_only = 1");
    ::testing::internal::CaptureStderr();
    const Status live = upsert_messages(*cache, {cached_message(1)});
    const Status page = upsert_messages(**worker, {cached_message(2)});
    exec_sql((*worker)->handle(), "PRAGMA query_only = 0");
    const Status page_again = upsert_messages(**worker, {cached_message(3)});
    exec_sql(db(), "PRAGMA query_only = 0");
    const Status live_again = upsert_messages(*cache, {cached_message(4)});
    const std::string log = ::testing::internal::GetCapturedStderr();

    EXPECT_FALSE(live || page);
    EXPECT_TRUE(page_again && live_again);
    EXPECT_EQ(log, "[cache] 写入缓存失败：" + live.error() + "\n[cache] 缓存写入已恢复\n");
}

// A stored row altered behind the store's back, and what reading it gives.
struct RowCase {
    const char *label;
    std::string update_sql;                       // applied to the row of full_message()
    std::function<void(Message &)> expect_change; // applied to full_message(); empty: the row fails
    std::string error_mentions = {};
};

void PrintTo(const RowCase &c, std::ostream *out)
{
    *out << c.label;
}

class CacheRowMapping : public CacheRows, public ::testing::WithParamInterface<RowCase> {};

TEST_P(CacheRowMapping, MapsTheRow)
{
    const RowCase &c = GetParam();
    ASSERT_TRUE(upsert_messages(*cache, {full_message()}));
    exec_sql(db(), c.update_sql);

    auto read = read_message(*cache, 12);
    if (!c.expect_change) {
        ASSERT_FALSE(read) << "the row should fail";
        EXPECT_NE(read.error().find(c.error_mentions), std::string::npos) << read.error();
        return;
    }
    ASSERT_TRUE(read) << read.error();
    Message expected = full_message();
    c.expect_change(expected);
    EXPECT_EQ(*read, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, CacheRowMapping,
    ::testing::Values(
        RowCase{"images_not_json", "UPDATE messages SET images = 'not json'", [](Message &m) { m.images.clear(); }},
        RowCase{"images_not_all_strings", R"(UPDATE messages SET images = '["a", 1]')",
                [](Message &m) { m.images.clear(); }},
        RowCase{"images_not_an_array", R"(UPDATE messages SET images = '{"a": "b"}')",
                [](Message &m) { m.images.clear(); }},
        RowCase{"images_with_trailing_text", R"(UPDATE messages SET images = '["a"] x')",
                [](Message &m) { m.images.clear(); }},
        RowCase{"images_with_white_space", "UPDATE messages SET images = ' [ \"a\" ] \n'",
                [](Message &m) { m.images = {"a"}; }},
        RowCase{"audio_json_null", "UPDATE messages SET audio = 'null'", [](Message &m) { m.audio.reset(); }},
        RowCase{"audio_not_json", "UPDATE messages SET audio = '{broken'", [](Message &m) { m.audio.reset(); }},
        RowCase{"audio_a_string", R"(UPDATE messages SET audio = '"a.mp3"')", [](Message &m) { m.audio.reset(); }},
        RowCase{"audio_empty_object", "UPDATE messages SET audio = '{}'", [](Message &m) { m.audio = Audio{}; }},
        RowCase{"audio_array_form", R"(UPDATE messages SET audio = '["i","u","n",3,"audio/ogg"]')",
                [](Message &m) {
                    m.audio = Audio{"i", "u", "n", 3, "audio/ogg"};
                }},
        RowCase{"audio_null", "UPDATE messages SET audio = NULL", [](Message &m) { m.audio.reset(); }},
        RowCase{"level_null", "UPDATE messages SET level = NULL", [](Message &m) { m.level = "normal"; }},
        RowCase{"link_and_cover_null", "UPDATE messages SET link = NULL, cover = NULL",
                [](Message &m) { m.link.reset(), m.cover.reset(); }},
        RowCase{"channel_null", "UPDATE messages SET channel_id = NULL", [](Message &m) { m.channel_id.reset(); }},
        RowCase{"channel_real", "UPDATE messages SET channel_id = 1.5", {}, "channel_id"},
        RowCase{"channel_text", "UPDATE messages SET channel_id = 'five'", {}, "channel_id"},
        RowCase{"title_blob", "UPDATE messages SET title = X'4142'", {}, "title"},
        RowCase{"link_integer", "UPDATE messages SET link = 5", [](Message &m) { m.link = "5"; }},
        RowCase{"cover_blob", "UPDATE messages SET cover = X'00'", {}, "cover"},
        RowCase{"body_not_utf8", "UPDATE messages SET body = CAST(X'41FF42' AS TEXT)", {}, "body"},
        RowCase{"images_not_utf8", "UPDATE messages SET images = CAST(X'5B22FF225D' AS TEXT)", {}, "images"}),
    [](const auto &info) { return std::string(info.param.label); });

TEST(CacheRowColumns, AreFoundByNameWhateverTheirOrderAndCase)
{
    TempDir dir;
    const auto path = cache_db_path(dir.path(), "mixed");
    std::filesystem::create_directories(path.parent_path());
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        exec_sql(db, "CREATE TABLE messages (audio TEXT, Cover TEXT, images TEXT NOT NULL DEFAULT '[]',"
                     " Created_At TEXT NOT NULL DEFAULT '', LEVEL TEXT, link TEXT, Body TEXT NOT NULL DEFAULT '',"
                     " TITLE TEXT NOT NULL DEFAULT '', channel_id INTEGER, Id INTEGER PRIMARY KEY)");
        sqlite3_close(db);
    }
    auto cache = open_cache(dir.path(), testing::kCacheService, "mixed");
    ASSERT_TRUE(cache) << cache.error();

    ASSERT_TRUE(upsert_messages(**cache, {full_message()}));
    auto read = read_message(**cache, 12);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, full_message());
}

} // namespace
} // namespace tesserin
