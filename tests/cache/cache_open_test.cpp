#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "cache/account_file.h"
#include "cache/cache_fixtures.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::cached_message;
using testing::exec_sql;
using testing::query_int;
using testing::query_text;
using testing::TempDir;

constexpr uid_t kUnprivilegedId = 65534; // "nobody"

std::vector<std::string> column_names(sqlite3 *db)
{
    std::vector<std::string> names;
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(db, "PRAGMA table_info(messages)", -1, &statement, nullptr);
    while (sqlite3_step(statement) == SQLITE_ROW)
        names.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(statement, 1)));
    sqlite3_finalize(statement);
    return names;
}

std::string file_bytes(const std::filesystem::path &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Root ignores file permissions, so a read-only file only behaves as one for another user.
// Under root the work runs in a child process that has given up its rights; its answer comes
// back through a pipe.
std::string run_unprivileged(const std::function<std::string()> &work)
{
    if (geteuid() != 0)
        return work();
    int channel[2];
    if (pipe(channel) != 0)
        return "pipe failed";
    const pid_t child = fork();
    if (child == 0) {
        close(channel[0]);
        if (setgid(kUnprivilegedId) != 0 || setuid(kUnprivilegedId) != 0)
            _exit(2);
        const std::string text = work();
        const ssize_t written = write(channel[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    close(channel[1]);
    std::string text;
    char buffer[512];
    ssize_t got = 0;
    while ((got = read(channel[0], buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the unprivileged child failed";
    return text;
}

// The reader's cache files set aside in `folder`.
std::vector<std::filesystem::path> set_aside_readers_files(const std::filesystem::path &folder)
{
    std::vector<std::filesystem::path> aside;
    for (const auto &entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with("lorvex_reader.damaged-") && name.ends_with(".db"))
            aside.push_back(entry.path());
    }
    return aside;
}

std::string open_outcome(const std::filesystem::path &data_dir, const std::string &account)
{
    auto cache = open_cache(data_dir, testing::kCacheService, account);
    return cache ? std::string("opened") : cache.error();
}

TEST(OpenCache, CreatesTheFolderTableAndIndexWithTheConnectionSettings)
{
    TempDir dir;
    auto cache = open_cache(dir.path(), testing::kCacheService, "reader");
    ASSERT_TRUE(cache) << cache.error();
    sqlite3 *db = (*cache)->handle();

    EXPECT_TRUE(std::filesystem::is_regular_file(dir / "cache" / "lorvex_reader.db"));
    EXPECT_EQ(column_names(db), (std::vector<std::string>{"id", "channel_id", "title", "body", "link", "level",
                                                          "created_at", "images", "cover", "audio"}));
    EXPECT_EQ(query_text(db, "SELECT sql FROM sqlite_master WHERE name = 'idx_messages_channel'"),
              "CREATE INDEX idx_messages_channel ON messages(channel_id, id DESC)");
    EXPECT_EQ(query_text(db, "PRAGMA journal_mode"), "wal");
    EXPECT_EQ(query_int(db, "PRAGMA synchronous"), 1); // NORMAL
    EXPECT_EQ(query_int(db, "PRAGMA busy_timeout"), 5000);
    // Extended result codes are on: a constraint failure reports its precise kind.
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO messages(id, title) VALUES (1, NULL)", nullptr, nullptr, nullptr),
              SQLITE_CONSTRAINT_NOTNULL);
}

TEST(OpenCache, KeepsRowsAcrossOpens)
{
    TempDir dir;
    {
        auto cache = open_cache(dir.path(), testing::kCacheService, "reader");
        ASSERT_TRUE(cache) << cache.error();
        ASSERT_TRUE(upsert_messages(**cache, {testing::cached_message(7)}));
    }
    auto cache = open_cache(dir.path(), testing::kCacheService, "reader");
    ASSERT_TRUE(cache) << cache.error();
    auto stored = read_message(**cache, 7);
    ASSERT_TRUE(stored) << stored.error();
    EXPECT_EQ(*stored, testing::cached_message(7));
}

TEST(OpenCache, AddsTheAudioColumnToAFileMadeBeforeIt)
{
    TempDir dir;
    const auto path = cache_db_path(dir.path(), "old");
    std::filesystem::create_directories(path.parent_path());
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
        exec_sql(db, "CREATE TABLE messages (id INTEGER PRIMARY KEY, channel_id INTEGER,"
                     " title TEXT NOT NULL DEFAULT '', body TEXT NOT NULL DEFAULT '', link TEXT, level TEXT,"
                     " created_at TEXT NOT NULL DEFAULT '', images TEXT NOT NULL DEFAULT '[]', cover TEXT);"
                     "INSERT INTO messages(id, title, level, created_at) VALUES (3, 'old', 'high', '2025-05-05');");
        sqlite3_close(db);
    }

    for (int open = 0; open < 2; ++open) {
        auto cache = open_cache(dir.path(), testing::kCacheService, "old");
        ASSERT_TRUE(cache) << "open " << open << ": " << cache.error();
        const auto names = column_names((*cache)->handle());
        ASSERT_EQ(names.size(), 10u) << "open " << open;
        EXPECT_EQ(names.back(), "audio");
        auto stored = read_message(**cache, 3);
        ASSERT_TRUE(stored && *stored);
        EXPECT_EQ((*stored)->title, "old");
        EXPECT_EQ((*stored)->level, "high");
        EXPECT_FALSE((*stored)->audio);
    }
}

TEST(OpenCache, SetsAsideAFileThatIsNotADatabaseAndStartsAFreshOne)
{
    TempDir dir;
    const auto path = cache_db_path(dir.path(), "reader");
    std::filesystem::create_directories(path.parent_path());
    const std::string garbage(4096, 'x');
    std::ofstream(path, std::ios::binary) << garbage;

    ::testing::internal::CaptureStderr();
    auto opened = open_cache(dir.path(), testing::kCacheService, "reader");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(upsert_messages(**opened, {cached_message(1)}));

    const auto aside = set_aside_readers_files(path.parent_path());
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(file_bytes(aside[0]), garbage);
    EXPECT_EQ(log, "[cache] 缓存文件已损坏，已移至 " + aside[0].string() + "，并新建缓存\n");
}

// ---- one file per account and service

// A cache file as made before files recorded their service: only the messages table.
void write_unrecorded_file(const std::filesystem::path &path, std::int64_t id)
{
    testing::make_database(
        path, "CREATE TABLE messages (id INTEGER PRIMARY KEY, channel_id INTEGER,"
              " title TEXT NOT NULL DEFAULT '', body TEXT NOT NULL DEFAULT '', link TEXT, level TEXT,"
              " created_at TEXT NOT NULL DEFAULT '', images TEXT NOT NULL DEFAULT '[]', cover TEXT, audio TEXT);"
              "INSERT INTO messages(id, title) VALUES (" +
                  std::to_string(id) + ", 'stored');");
}

struct ServiceFile {
    std::filesystem::path path;
    std::int64_t count = -1;
    std::string recorded_service;
};

ServiceFile open_for(const std::filesystem::path &data_dir, const std::string &server_url)
{
    auto cache = open_cache(data_dir, server_url, "demo");
    EXPECT_TRUE(cache) << server_url << ": " << cache.error();
    if (!cache)
        return {};
    sqlite3 *db = (*cache)->handle();
    return ServiceFile{(*cache)->path(), query_int(db, "SELECT COUNT(*) FROM messages"),
                       query_text(db, "SELECT value FROM cache_meta WHERE key = 'service'")};
}

// A service that answers with the name of an account on another service must not open that
// account's messages, nor the position the live feed resumes from.
TEST(OpenCache, SameAccountNameOnAnotherServiceGetsItsOwnFile)
{
    TempDir dir;
    {
        auto first = open_cache(dir.path(), "http://a.example", "demo");
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(upsert_messages(**first, {testing::cached_message(1061)}));
    }
    const ServiceFile other = open_for(dir.path(), "http://b.example");
    EXPECT_EQ(other.path, service_cache_path(dir.path(), "http://b.example", "demo"));
    EXPECT_TRUE(other.path.filename().string().starts_with("lorvex_demo@")) << other.path;
    EXPECT_EQ(other.count, 0);
    EXPECT_EQ(other.recorded_service, "http://b.example");

    // Each service finds its own file again; the address as typed (a slash, blanks) is the same service.
    const ServiceFile first_again = open_for(dir.path(), " http://a.example/ ");
    EXPECT_EQ(first_again.path, cache_db_path(dir.path(), "demo"));
    EXPECT_EQ(first_again.count, 1);
    EXPECT_EQ(open_for(dir.path(), "http://b.example").path, other.path);
    EXPECT_NE(open_for(dir.path(), "http://c.example").path, other.path);
}

TEST(OpenCache, AFileWithoutTheServiceRecordGoesToTheFirstServiceThatOpensIt)
{
    TempDir dir;
    const auto path = cache_db_path(dir.path(), "demo");
    write_unrecorded_file(path, 1061);

    const ServiceFile adopted = open_for(dir.path(), "http://a.example");
    EXPECT_EQ(adopted.path, path);
    EXPECT_EQ(adopted.count, 1);
    EXPECT_EQ(adopted.recorded_service, "http://a.example");

    const ServiceFile other = open_for(dir.path(), "http://b.example");
    EXPECT_NE(other.path, path);
    EXPECT_EQ(other.count, 0);
}

// ---- one service, one file, whatever the spelling of its address

struct IdentityCase {
    const char *name;
    std::string address;
    std::string service;
};

void PrintTo(const IdentityCase &c, std::ostream *os)
{
    *os << c.name;
}

class CacheServiceIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(CacheServiceIdentity, FoldsWhatDoesNotChangeTheService)
{
    EXPECT_EQ(cache_service_of(GetParam().address), GetParam().service);
    // A record written in this form reads as the same service.
    EXPECT_EQ(cache_service_of(GetParam().service), GetParam().service);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CacheServiceIdentity,
    ::testing::Values(IdentityCase{"plain", "http://localhost:5000", "http://localhost:5000"},
                      IdentityCase{"upper_case_host", "http://LOCALHOST:5000", "http://localhost:5000"},
                      IdentityCase{"upper_case_scheme", "HTTP://localhost:5000", "http://localhost:5000"},
                      IdentityCase{"trailing_slashes_and_blanks", " http://localhost:5000// ", "http://localhost:5000"},
                      IdentityCase{"no_scheme", "Localhost:5000", "http://localhost:5000"},
                      IdentityCase{"http_default_port", "http://feed.example:80", "http://feed.example"},
                      IdentityCase{"https_default_port", "HTTPS://Feed.Example:443/", "https://feed.example"},
                      IdentityCase{"default_port_with_zeros", "http://feed.example:0080", "http://feed.example"},
                      IdentityCase{"empty_port", "http://feed.example:", "http://feed.example"},
                      IdentityCase{"https_on_port_80_is_another", "https://feed.example:80", "https://feed.example:80"},
                      IdentityCase{"http_on_port_443_is_another", "http://feed.example:443", "http://feed.example:443"},
                      IdentityCase{"path_keeps_its_case", "http://Feed.example:80/API/", "http://feed.example/API"},
                      IdentityCase{"user_keeps_its_case", "http://Reader@Feed.example:80",
                                   "http://Reader@feed.example"},
                      IdentityCase{"ipv6_literal", "http://[FE80::1]:80/", "http://[fe80::1]"},
                      IdentityCase{"ipv6_literal_with_port", "http://[::1]:8080", "http://[::1]:8080"}),
    [](const auto &info) { return std::string(info.param.name); });

// Every spelling of one service opens the file the first one made, with its messages.
TEST(OpenCache, EverySpellingOfOneServiceSharesOneFile)
{
    TempDir dir;
    {
        auto first = open_cache(dir.path(), "http://localhost:5000", "demo");
        ASSERT_TRUE(first) << first.error();
        ASSERT_TRUE(upsert_messages(**first, {testing::cached_message(1061)}));
    }
    for (const char *spelling : {"http://LOCALHOST:5000", "HTTP://localhost:5000/", " http://Localhost:5000 "}) {
        SCOPED_TRACE(spelling);
        const ServiceFile opened = open_for(dir.path(), spelling);
        EXPECT_EQ(opened.path, cache_db_path(dir.path(), "demo"));
        EXPECT_EQ(opened.count, 1);
    }
    // Another account's service on a default port: its own file, found again under any spelling.
    const ServiceFile other = open_for(dir.path(), "http://b.example:80");
    EXPECT_NE(other.path, cache_db_path(dir.path(), "demo"));
    EXPECT_EQ(other.recorded_service, "http://b.example");
    EXPECT_EQ(open_for(dir.path(), "HTTP://B.EXAMPLE/").path, other.path);
    EXPECT_EQ(service_cache_files(dir.path(), "demo"), std::vector<std::filesystem::path>{other.path});
}

// A cache file as an earlier version wrote it: the service recorded as the address was spelled
// then, with one message.
std::filesystem::path recorded_file(const std::filesystem::path &path, const std::string &recorded, std::int64_t id)
{
    write_unrecorded_file(path, id);
    sqlite3 *db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    exec_sql(db, "CREATE TABLE cache_meta (key TEXT PRIMARY KEY NOT NULL, value TEXT NOT NULL) WITHOUT ROWID;"
                 "INSERT INTO cache_meta (key, value) VALUES ('service', '" +
                     recorded + "');");
    sqlite3_close(db);
    return path;
}

struct OlderFileCase {
    const char *name;
    // Makes the files an earlier version left; answers the one that holds the service's messages.
    std::function<std::filesystem::path(const std::filesystem::path &data_dir)> arrange;
};

void PrintTo(const OlderFileCase &c, std::ostream *os)
{
    *os << c.name;
}

class OlderSpelling : public ::testing::TestWithParam<OlderFileCase> {};

TEST_P(OlderSpelling, KeepsItsFileInUse)
{
    TempDir dir;
    const std::filesystem::path expected = GetParam().arrange(dir.path());
    const auto files_before = service_cache_files(dir.path(), "demo");

    const ServiceFile opened = open_for(dir.path(), "http://b.example");
    EXPECT_EQ(opened.path, expected);
    EXPECT_EQ(opened.count, 1);
    EXPECT_EQ(service_cache_files(dir.path(), "demo"), files_before); // no new, empty file beside it
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OlderSpelling,
    ::testing::Values(OlderFileCase{"shared_file",
                                    [](const std::filesystem::path &d) {
                                        return recorded_file(cache_db_path(d, "demo"), "http://B.Example:80", 1);
                                    }},
                      OlderFileCase{"own_file_named_after_the_older_spelling",
                                    [](const std::filesystem::path &d) {
                                        recorded_file(cache_db_path(d, "demo"), "http://a.example", 7);
                                        return recorded_file(service_cache_path(d, "http://B.EXAMPLE:80", "demo"),
                                                             "http://B.EXAMPLE:80", 1);
                                    }},
                      OlderFileCase{"unrecorded_shared_file_stays_free",
                                    [](const std::filesystem::path &d) {
                                        write_unrecorded_file(cache_db_path(d, "demo"), 7);
                                        return recorded_file(service_cache_path(d, "http://b.example/", "demo"),
                                                             "http://b.example/", 1);
                                    }},
                      // Two spellings once made two files; the shared one, which the service had first, wins.
                      OlderFileCase{"shared_file_before_a_second_spelling",
                                    [](const std::filesystem::path &d) {
                                        recorded_file(service_cache_path(d, "http://B.example", "demo"),
                                                      "http://B.example", 2);
                                        return recorded_file(cache_db_path(d, "demo"), "http://b.example", 1);
                                    }}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- files that are not ours

struct ForeignCase {
    const char *name;
    const char *sql;
    bool has_audio = false;
};

void PrintTo(const ForeignCase &c, std::ostream *os)
{
    *os << c.name;
}

class ForeignSchema : public ::testing::TestWithParam<ForeignCase> {};

// Every write into such a table would fail and the cache would stay empty without a word; the
// file is kept beside a fresh one, as a damaged one is.
TEST_P(ForeignSchema, IsSetAsideWithALogLineAndAFreshCacheTakesItsPlace)
{
    TempDir dir;
    const auto path = cache_db_path(dir.path(), "reader");
    testing::make_database(path, GetParam().sql);
    ::testing::internal::CaptureStderr();
    auto opened = open_cache(dir.path(), testing::kCacheService, "reader");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened) << opened.error();
    ASSERT_TRUE(upsert_messages(**opened, {testing::cached_message(5)}));
    auto newest = max_cached_id(**opened);
    ASSERT_TRUE(newest && *newest);
    EXPECT_EQ(**newest, 5);

    const auto aside = set_aside_readers_files(path.parent_path());
    ASSERT_EQ(aside.size(), 1u);
    // The set-aside file holds its maker's tables unchanged: nothing of ours was added to it.
    {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open(aside[0].c_str(), &db), SQLITE_OK);
        EXPECT_EQ(
            query_int(db, "SELECT COUNT(*) FROM sqlite_master WHERE name IN ('cache_meta', 'idx_messages_channel')"),
            0);
        EXPECT_EQ(query_int(db, "SELECT COUNT(*) FROM pragma_table_info('messages') WHERE name = 'audio'"),
                  GetParam().has_audio ? 1 : 0);
        sqlite3_close(db);
    }
    EXPECT_EQ(log, "[cache] 缓存文件的表结构不符，已移至 " + aside[0].string() + "，并新建缓存\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ForeignSchema,
    ::testing::Values(ForeignCase{"text_ids", "CREATE TABLE messages (id TEXT PRIMARY KEY, title TEXT)"},
                      ForeignCase{"real_ids",
                                  "CREATE TABLE messages (id REAL PRIMARY KEY, channel_id INTEGER,"
                                  " title TEXT, body TEXT, link TEXT, level TEXT, created_at TEXT,"
                                  " images TEXT, cover TEXT, audio TEXT)",
                                  true},
                      ForeignCase{"no_key",
                                  "CREATE TABLE messages (id INTEGER, channel_id INTEGER, title TEXT,"
                                  " body TEXT, link TEXT, level TEXT, created_at TEXT, images TEXT,"
                                  " cover TEXT, audio TEXT)",
                                  true},
                      ForeignCase{"missing_column", "CREATE TABLE messages (id INTEGER PRIMARY KEY, title TEXT)"},
                      ForeignCase{"view", "CREATE TABLE other (id INTEGER PRIMARY KEY);"
                                          "CREATE VIEW messages AS SELECT id FROM other"}),
    [](const auto &info) { return std::string(info.param.name); });

// The folder may hold anything; it is not ours to move, so the open fails and says why.
TEST(OpenCache, AFolderInPlaceOfTheFileIsLeftAloneAndNamed)
{
    TempDir dir;
    const auto path = cache_db_path(dir.path(), "reader");
    std::filesystem::create_directories(path);
    std::ofstream(path / "kept") << "someone's file";

    ::testing::internal::CaptureStderr();
    const std::string outcome = open_outcome(dir.path(), "reader");
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome, "缓存文件的位置被文件夹占用：" + path.string());
    EXPECT_EQ(log, "[cache] 缓存文件的位置被文件夹占用：" + path.string() + "，缓存未打开\n");
    EXPECT_EQ(file_bytes(path / "kept"), "someone's file");
}

TEST(OpenCache, NamesThePathWhenTheFileCannotBeOpened)
{
    TempDir dir;
    // A plain file where the cache folder belongs: neither the folder nor the file can be made.
    std::ofstream(dir / "cache") << "in the way";
    const auto path = cache_db_path(dir.path(), "reader");

    EXPECT_EQ(open_outcome(dir.path(), "reader"), "unable to open database file: " + path.string());
}

TEST(OpenCache, FailsOnAReadOnlyFileThatNeedsItsTable)
{
    TempDir dir;
    const auto path = cache_db_path(dir.path(), "reader");
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path).close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                           std::filesystem::perms::others_read);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(path.parent_path(), std::filesystem::perms::all);

    EXPECT_EQ(run_unprivileged([&] { return open_outcome(dir.path(), "reader"); }),
              "attempt to write a readonly database");
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

TEST(OpenCache, NamesThePathWhenTheFolderIsReadOnly)
{
    TempDir dir;
    const auto folder = dir / "cache";
    std::filesystem::create_directories(folder);
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::permissions(folder, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec |
                                             std::filesystem::perms::others_read | std::filesystem::perms::others_exec);

    EXPECT_EQ(run_unprivileged([&] { return open_outcome(dir.path(), "reader"); }),
              "unable to open database file: " + cache_db_path(dir.path(), "reader").string());
}

} // namespace
} // namespace tesserin
