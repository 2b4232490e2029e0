#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <functional>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QByteArray>
#include <QDateTime>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "api/account_switch.h"
#include "api/http_client.h"
#include "app/app_setup.h"
#include "app/preferences.h"
#include "cache/account_file.h"
#include "cache/cache_commands.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/session.h"
#include "core/settings.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::Answer;
using testing::TempDir;

std::int64_t message_count(CacheConnection &cache)
{
    sqlite3_stmt *statement = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(cache.handle(), "SELECT COUNT(*) FROM messages", -1, &statement, nullptr), SQLITE_OK);
    EXPECT_EQ(sqlite3_step(statement), SQLITE_ROW);
    const std::int64_t count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

Message message_at(std::int64_t id, const std::string &created_at)
{
    Message message;
    message.id = id;
    message.title = "m" + std::to_string(id);
    message.created_at = created_at;
    return message;
}

mode_t mode_of(const std::filesystem::path &path)
{
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

class AppSetup : public ::testing::Test {
  protected:
    AppDirectories directories() const { return {dir / "config" / "app", dir / "data" / "app"}; }

    void write_settings(const std::string &text)
    {
        std::filesystem::create_directories(directories().config_dir);
        std::ofstream(directories().config_dir / "settings.json") << text;
    }

    TempDir dir;
    AppState app;
};

TEST_F(AppSetup, FirstStartCreatesTheFoldersOnly)
{
    ASSERT_TRUE(prepare_app_state(app, directories()).ok());
    EXPECT_TRUE(std::filesystem::is_directory(directories().config_dir));
    EXPECT_TRUE(std::filesystem::is_directory(directories().data_dir));
    EXPECT_EQ(mode_of(directories().config_dir), 0700u);
    EXPECT_EQ(app.settings_path, directories().config_dir / "settings.json");
    EXPECT_EQ(app.data_dir, directories().data_dir);
    EXPECT_FALSE(std::filesystem::exists(app.settings_path));
    EXPECT_EQ(app.settings, default_settings());
    EXPECT_EQ(app.cache, nullptr);
    EXPECT_EQ(app.stream_task, nullptr);
    EXPECT_NE(app.http, nullptr);
}

TEST_F(AppSetup, ExistingConfigFolderBecomesOwnerOnly)
{
    std::filesystem::create_directories(directories().config_dir);
    std::filesystem::permissions(directories().config_dir, std::filesystem::perms::all);
    ASSERT_TRUE(prepare_app_state(app, directories()).ok());
    EXPECT_EQ(mode_of(directories().config_dir), 0700u);
}

TEST_F(AppSetup, StoredSessionOpensItsCache)
{
    write_settings(R"({"token":"t","username":"alice","theme":"Gold"})");
    ASSERT_TRUE(prepare_app_state(app, directories()).ok());
    EXPECT_EQ(app.settings.username, "alice");
    EXPECT_EQ(app.settings.theme, "red");
    EXPECT_NE(app.cache, nullptr);
    EXPECT_TRUE(std::filesystem::exists(cache_db_path(directories().data_dir, "alice")));
}

// Alice's cache holds one message from long ago and one from now.
struct RetentionCase {
    const char *name;
    std::int64_t days;
    std::int64_t remaining;
};

void PrintTo(const RetentionCase &c, std::ostream *os)
{
    *os << c.name;
}

class AppSetupRetention : public AppSetup, public ::testing::WithParamInterface<RetentionCase> {};

TEST_P(AppSetupRetention, PurgesTheOpenedCache)
{
    {
        auto cache = open_cache(directories().data_dir, kDefaultServerUrl, "alice");
        ASSERT_TRUE(cache.ok()) << cache.error();
        const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
        ASSERT_TRUE(upsert_messages(**cache, {message_at(1, "2001-02-03T04:05:06Z"), message_at(2, now)}).ok());
        ASSERT_EQ(message_count(**cache), 2);
    }
    write_settings(R"({"token":"t","username":"alice","cache_retention_days":)" + std::to_string(GetParam().days) +
                   "}");
    ASSERT_TRUE(prepare_app_state(app, directories()).ok());
    ASSERT_NE(app.cache, nullptr);
    EXPECT_EQ(message_count(*app.cache), GetParam().remaining);
}

INSTANTIATE_TEST_SUITE_P(Cases, AppSetupRetention,
                         ::testing::Values(RetentionCase{"thirty_days", 30, 1}, RetentionCase{"forever", 0, 2},
                                           RetentionCase{"negative", -4, 2}),
                         [](const auto &info) { return std::string(info.param.name); });

std::vector<std::string> names_in(const std::filesystem::path &folder)
{
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST_F(AppSetup, StartAfterSavesWereKilledLeavesNoCopiesAndAWholeFile)
{
    constexpr int kKillRounds = 12;
    const auto folder = directories().config_dir;
    const auto path = folder / "settings.json";
    std::filesystem::create_directories(folder);
    Settings settings = default_settings();
    settings.token = "secret-token";
    settings.username = "alice";
    ASSERT_TRUE(save_settings(path, settings));
    // Copies a killed save leaves: one complete, one empty.
    std::ofstream(folder / ".settings.json.tesserin-new-Ab12Cd") << settings_to_text(settings);
    std::ofstream(folder / ".settings.json.tesserin-new-000000");
    // A person's own copies, whatever their shape, are not ours (the first three are of the shape
    // a save's new copy had once); nor is a name of almost the save's form.
    const std::vector<std::string> kept = {".settings.json.tesserin-new-Ab12Cd7", "settings.json.backup",
                                           "settings.json.bak", "settings.json.bak123", "settings.json.orig01"};
    for (const std::string &name : kept)
        std::ofstream(folder / name) << "keep";

    for (int round = 0; round < kKillRounds; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            Settings mine = settings;
            for (std::int64_t i = 0;; ++i) {
                mine.channel_order = {i};
                (void)save_settings(path, mine);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(300 + (round * 911) % 4000));
        ::kill(child, SIGKILL);
        ::waitpid(child, nullptr, 0);
    }

    ASSERT_TRUE(prepare_app_state(app, directories()).ok());
    std::vector<std::string> expected = kept;
    expected.push_back("settings.json");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
    for (const std::string &name : kept)
        EXPECT_EQ(testing::read_file(folder / name), "keep") << name;
    EXPECT_EQ(app.settings.token, "secret-token");
    EXPECT_EQ(app.settings.username, "alice");
}

struct DamageCase {
    const char *name;
    std::int64_t retention_days; // 0: nothing reads the rows at start
    std::function<void(const std::filesystem::path &)> damage;
};

void PrintTo(const DamageCase &c, std::ostream *os)
{
    *os << c.name;
}

void overwrite(const std::filesystem::path &path, std::uintmax_t from, char byte)
{
    const auto size = std::filesystem::file_size(path);
    std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(std::streamoff(from));
    file << std::string(std::size_t(size - from), byte);
}

class AppSetupDamagedCache : public AppSetup, public ::testing::WithParamInterface<DamageCase> {
  protected:
    std::filesystem::path cache_path() const { return cache_db_path(directories().data_dir, "alice"); }

    // The copies set aside so far, by name.
    std::vector<std::filesystem::path> set_aside() const
    {
        std::vector<std::filesystem::path> found;
        for (const auto &entry : std::filesystem::directory_iterator(cache_path().parent_path())) {
            const std::string name = entry.path().filename().string();
            if (name.starts_with("lorvex_alice.damaged-") && name.ends_with(".db"))
                found.push_back(entry.path());
        }
        return found;
    }
};

// The cache only copies the service's messages: a damaged one is kept for a person to look at
// and a fresh one takes its place, without touching the session.
TEST_P(AppSetupDamagedCache, IsSetAsideAndAFreshCacheTakesTheNextMessage)
{
    write_settings(R"({"token":"t","username":"alice","cache_retention_days":)" +
                   std::to_string(GetParam().retention_days) + "}");
    const std::string settings_before = testing::read_file(directories().config_dir / "settings.json");
    {
        auto cache = open_cache(directories().data_dir, kDefaultServerUrl, "alice");
        ASSERT_TRUE(cache) << cache.error();
        std::vector<Message> messages;
        const std::string now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
        for (std::int64_t id = 1; id <= 3000; ++id) {
            Message message = message_at(id, now);
            message.body = std::string(200, 'b');
            messages.push_back(message);
        }
        ASSERT_TRUE(upsert_messages(**cache, messages));
    }
    GetParam().damage(cache_path());
    const std::string damaged = testing::read_file(cache_path());

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(prepare_app_state(app, directories()).ok());
    if (GetParam().retention_days == 0) {
        // Nothing read the rows at start: the first query that does finds the damage.
        ASSERT_NE(app.cache, nullptr);
        const Answer history = testing::run_command(
            [&](Reply reply) { local_history(app, std::nullopt, std::nullopt, std::nullopt, std::move(reply)); });
        EXPECT_TRUE(history.ok) << history.text;
        EXPECT_EQ(history.text, "[]");
    }
    const std::string log = ::testing::internal::GetCapturedStderr();

    ASSERT_NE(app.cache, nullptr);
    EXPECT_EQ(message_count(*app.cache), 0);
    EXPECT_TRUE(upsert_messages(*app.cache, {message_at(5000, "2026-12-13T08:00:00Z")}));
    EXPECT_EQ(message_count(*app.cache), 1);
    const auto aside = set_aside();
    ASSERT_EQ(aside.size(), 1u);
    EXPECT_EQ(testing::read_file(aside[0]), damaged);
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_TRUE(log.starts_with("[cache] ")) << log;
    EXPECT_EQ(app.settings.token, "t");
    EXPECT_EQ(testing::read_file(directories().config_dir / "settings.json"), settings_before);
    EXPECT_EQ(cache_stats(app).count, 1);
}

INSTANTIATE_TEST_SUITE_P(Damages, AppSetupDamagedCache,
                         ::testing::Values(DamageCase{"Garbage", 30,
                                                      [](const std::filesystem::path &path) {
                                                          std::ofstream(path, std::ios::binary)
                                                              << std::string(8192, 'x');
                                                      }},
                                           DamageCase{"Truncated", 30,
                                                      [](const std::filesystem::path &path) {
                                                          std::filesystem::resize_file(
                                                              path, std::filesystem::file_size(path) / 2);
                                                      }},
                                           DamageCase{"HalfOverwritten", 30,
                                                      [](const std::filesystem::path &path) {
                                                          overwrite(path, std::filesystem::file_size(path) / 2, '\xA5');
                                                      }},
                                           DamageCase{"HalfOverwrittenFoundByAQuery", 0,
                                                      [](const std::filesystem::path &path) {
                                                          overwrite(path, std::filesystem::file_size(path) / 2, '\xA5');
                                                      }}),
                         [](const auto &info) { return std::string(info.param.name); });

// A start that cannot read settings.json runs signed out on defaults, and every command that
// would save refuses instead of writing over the file while it stays unreadable: it holds the
// session and every setting, which the first start after the cause is removed has again.
TEST_F(AppSetup, UnreadableSettingsAreNotWrittenOverAndComeBackAtTheNextStart)
{
    write_settings(R"({"server_url":"http://feed.example","token":"t","username":"alice","theme":"gold",)"
                   R"("channel_order":[3,1],"cache_retention_days":7})");
    const auto path = directories().config_dir / "settings.json";
    const std::string stored = testing::read_file(path);
    std::filesystem::permissions(path, std::filesystem::perms::none);
    {
        testing::PermissionsEnforced enforced;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(prepare_app_state(app, directories()).ok());
        ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(app.settings, default_settings());
        EXPECT_EQ(app.cache, nullptr);
        ASSERT_TRUE(app.settings_unreadable.has_value());

        const std::string reason = path.string() + "：Permission denied (os error 13)";
        // A change the run goes on with is written later; a sign-in that cannot be saved is not made.
        const std::string kept =
            "设置文件无法读取（" + reason + "），暂未写入；更改已在本次运行中生效，文件可读后随下一次保存写入";
        const std::string not_made =
            "设置文件无法读取（" + reason + "），为免覆盖其中的登录信息和设置，未能保存；请恢复该文件后重试";
        struct SavingCommand {
            const char *name;
            std::function<void(Reply)> run;
            const std::string &text;
        };
        const std::vector<SavingCommand> saving_commands = {
            {"set_theme", [&](Reply r) { set_theme(app, "dark", r); }, kept},
            {"set_channel_order", [&](Reply r) { set_channel_order(app, {5}, r); }, kept},
            {"set_server", [&](Reply r) { set_server(app, "http://other.example", r); }, kept},
            {"set_cache_retention", [&](Reply r) { set_cache_retention(app, 3, r); }, kept},
            {"logout", [&](Reply r) { logout(app, r); }, kept},
            {"sign_in",
             [&](Reply r) {
                 TokenPayload payload;
                 payload.access_token = "bob-token";
                 payload.username = "bob";
                 const auto session = apply_session(app, payload, session_identity(app));
                 if (session)
                     r.ok(session_view_to_json(*session));
                 else
                     r.fail(session.error());
             },
             not_made},
        };
        for (const SavingCommand &command : saving_commands) {
            SCOPED_TRACE(command.name);
            ::testing::internal::CaptureStderr();
            const Answer answer = testing::run_command(command.run);
            const std::string log = ::testing::internal::GetCapturedStderr();
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, command.text);
            EXPECT_EQ(log, "[settings] 未保存设置：设置文件在启动时无法读取（" + *app.settings_unreadable + "）\n");
        }
        EXPECT_EQ(app.settings.token, "");
    }

    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    EXPECT_EQ(testing::read_file(path), stored);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(directories().config_dir),
                            std::filesystem::directory_iterator()),
              1); // nothing set aside, no copy left beside it

    AppState next_start;
    ASSERT_TRUE(prepare_app_state(next_start, directories()).ok());
    EXPECT_FALSE(next_start.settings_unreadable.has_value());
    EXPECT_EQ(next_start.settings.server_url, "http://feed.example");
    EXPECT_EQ(next_start.settings.token, "t");
    EXPECT_EQ(next_start.settings.username, "alice");
    EXPECT_EQ(next_start.settings.theme, "gold");
    EXPECT_EQ(next_start.settings.channel_order, (std::vector<std::int64_t>{3, 1}));
    EXPECT_EQ(next_start.settings.cache_retention_days, 7);
    EXPECT_NE(next_start.cache, nullptr);
}

// A save of a run that could not read settings.json at start reads it afresh once it can, and
// writes the change the run went on with while it could not (the voice) and then its own over
// what the file holds. The run stays signed out on its own address, as its sign-in screen
// showed it, until it signs in; the file's session stays in the file beside its own service.
struct ReadableAgainCase {
    const char *name;
    std::function<Answer(AppState &)> save;
    std::function<void(Settings &)> change; // what the save changes in the file's record
    // The run's record is the file's with the run's own session: signed out on the address it
    // started with, unless this says otherwise.
    std::function<void(Settings &)> run_session = nullptr;
};

void PrintTo(const ReadableAgainCase &c, std::ostream *os)
{
    *os << c.name;
}

void sign_out_on(Settings &s, const std::string &server_url)
{
    s.server_url = server_url;
    s.token.clear();
    s.username.clear();
    s.display_name.reset();
    s.avatar_url.reset();
    s.role.clear();
}

const ReadableAgainCase kReadableAgainCases[] = {
    {"set_theme", [](AppState &a) { return testing::run_command([&](Reply r) { set_theme(a, "dark", r); }); },
     [](Settings &s) { s.theme = "dark"; }},
    {"set_custom_color",
     [](AppState &a) { return testing::run_command([&](Reply r) { set_custom_color(a, "#123abc", r); }); },
     [](Settings &s) {
         s.custom_color = "#123abc";
         s.theme = "custom";
     }},
    {"set_channel_order",
     [](AppState &a) { return testing::run_command([&](Reply r) {
                           set_channel_order(a, {5, 5, 2}, r);
                       }); },
     [](Settings &s) {
         s.channel_order = {5, 2};
     }},
    {"set_cache_retention",
     [](AppState &a) { return testing::run_command([&](Reply r) { set_cache_retention(a, 3, r); }); },
     [](Settings &s) { s.cache_retention_days = 3; }},
    // Another service: the file's token does not go with the address, so the file is signed out.
    {"set_server",
     [](AppState &a) { return testing::run_command([&](Reply r) { set_server(a, " other.example/ ", r); }); },
     [](Settings &s) { sign_out_on(s, "http://other.example"); },
     [](Settings &s) { sign_out_on(s, "http://other.example"); }},
    {"set_server_same_service",
     [](AppState &a) { return testing::run_command([&](Reply r) { set_server(a, "HTTP://Feed.Example:80/", r); }); },
     [](Settings &s) { s.server_url = "http://Feed.Example:80"; },
     [](Settings &s) { sign_out_on(s, "http://Feed.Example:80"); }},
    // Nobody's profile in this run: the file's account keeps its own.
    {"profile_fields",
     [](AppState &a) {
         UserProfile profile;
         profile.display_name = "新名字";
         profile.role = "publisher";
         const Status saved = update_profile_fields(a, profile);
         return Answer{saved.ok(), saved.ok() ? "" : saved.error()};
     },
     [](Settings &) {},
     [](Settings &s) {
         sign_out_on(s, kDefaultServerUrl);
         s.display_name = "新名字";
         s.role = "publisher";
     }},
    {"sign_in",
     [](AppState &a) {
         // The address the account signed in on, as the sign-in puts it on the run's record.
         a.settings.server_url = "http://signin.example";
         TokenPayload payload;
         payload.access_token = "bob-token";
         payload.username = "bob";
         payload.display_name = "鲍勃";
         payload.role = "reader";
         const auto session = apply_session(a, payload, session_identity(a));
         return Answer{session.ok(), session.ok() ? "" : session.error()};
     },
     [](Settings &s) {
         s.server_url = "http://signin.example";
         s.token = "bob-token";
         s.username = "bob";
         s.display_name = "鲍勃";
         s.avatar_url.reset();
         s.role = "reader";
     },
     [](Settings &) {}},
    {"logout", [](AppState &a) { return testing::run_command([&](Reply r) { logout(a, r); }); },
     [](Settings &s) { sign_out_on(s, kDefaultServerUrl); }, [](Settings &) {}},
};

class SettingsReadableAgain : public AppSetup, public ::testing::WithParamInterface<ReadableAgainCase> {};

TEST_P(SettingsReadableAgain, ASaveWritesTheKeptChangesAndItsOwnOverWhatTheFileHolds)
{
    write_settings(R"({"server_url":"http://feed.example","token":"t","username":"alice","display_name":"爱丽丝",)"
                   R"("avatar_url":"/a.png","role":"admin","cache_retention_days":7,"theme":"gold",)"
                   R"("sound_choice":"girl","channel_order":[3,1],"custom_color":"#00aa00"})");
    const auto path = directories().config_dir / "settings.json";
    const Settings stored = load_settings(path);
    ASSERT_EQ(stored.token, "t");
    std::filesystem::permissions(path, std::filesystem::perms::none);
    {
        testing::PermissionsEnforced enforced;
        ::testing::internal::CaptureStderr();
        ASSERT_TRUE(prepare_app_state(app, directories()).ok());
        // Refused while it still cannot be read; the run keeps the change in memory meanwhile.
        const Answer refused = testing::run_command([&](Reply r) { set_sound_choice(app, "boy", r); });
        ::testing::internal::GetCapturedStderr();
        ASSERT_FALSE(refused.ok);
        ASSERT_EQ(app.settings.sound_choice, "boy");
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ::testing::internal::CaptureStderr();
    const Answer answer = GetParam().save(app);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.text;

    Settings expected = stored;
    expected.sound_choice = "boy";
    GetParam().change(expected);
    EXPECT_EQ(load_settings(path), expected);
    Settings run = expected;
    if (GetParam().run_session)
        GetParam().run_session(run);
    else
        sign_out_on(run, kDefaultServerUrl);
    EXPECT_EQ(app.settings, run);
    EXPECT_FALSE(app.settings_unreadable.has_value());
    EXPECT_EQ(log, "[settings] 设置文件已可读取，更改已保存在其内容之上\n");
    // The next save is an ordinary one, over the run's record; the file's session stays put.
    ASSERT_TRUE(testing::run_command([&](Reply r) { set_theme(app, "ocean", r); }).ok);
    expected.theme = "ocean";
    EXPECT_EQ(load_settings(path), expected);
}

INSTANTIATE_TEST_SUITE_P(Saves, SettingsReadableAgain, ::testing::ValuesIn(kReadableAgainCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(AppSetup, SignedOutOpensNoCache)
{
    write_settings(R"({"token":"","username":"alice"})");
    ASSERT_TRUE(prepare_app_state(app, directories()).ok());
    EXPECT_EQ(app.cache, nullptr);
    EXPECT_FALSE(std::filesystem::exists(cache_db_path(directories().data_dir, "alice")));
}

TEST_F(AppSetup, CacheThatWillNotOpenLeavesItClosed)
{
    write_settings(R"({"token":"t","username":"alice"})");
    std::filesystem::create_directories(cache_db_path(directories().data_dir, "alice")); // a folder in its place
    ASSERT_TRUE(prepare_app_state(app, directories()).ok());
    EXPECT_EQ(app.cache, nullptr);
    EXPECT_EQ(app.settings.token, "t");
}

TEST_F(AppSetup, FolderThatCannotBeCreatedFailsTheStart)
{
    std::ofstream(dir / "config") << "a file where a folder belongs";
    const Status result = prepare_app_state(app, directories());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), "Not a directory (os error 20)");
    EXPECT_EQ(app.http, nullptr);
    EXPECT_TRUE(app.settings_path.empty());

    std::filesystem::create_directories(directories().data_dir.parent_path());
    std::ofstream(directories().data_dir) << "a file in place of the data folder";
    const Status data_blocked = prepare_app_state(app, {dir / "config-ok", directories().data_dir});
    ASSERT_FALSE(data_blocked.ok());
    EXPECT_EQ(data_blocked.error(), "File exists (os error 17)");
    EXPECT_TRUE(app.settings_path.empty());
}

TEST_F(AppSetup, IdentifierNamesFoldersBelowTheStandardOnes)
{
    const QByteArray saved_config = qgetenv("XDG_CONFIG_HOME");
    const QByteArray saved_data = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "xdg-config").string()));
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "xdg-data").string()));

    const auto resolved = resolve_app_directories("org.example.test");
    const Status prepared = prepare_app_state(app, "org.example.test");
    const auto empty_name = resolve_app_directories("");
    const auto parent_name = resolve_app_directories("..");

    qputenv("XDG_CONFIG_HOME", saved_config);
    qputenv("XDG_DATA_HOME", saved_data);

    ASSERT_TRUE(resolved.ok()) << resolved.error();
    EXPECT_EQ(resolved->config_dir, dir / "xdg-config" / "org.example.test");
    EXPECT_EQ(resolved->data_dir, dir / "xdg-data" / "org.example.test");
    ASSERT_TRUE(prepared.ok()) << prepared.error();
    EXPECT_EQ(app.settings_path, dir / "xdg-config" / "org.example.test" / "settings.json");
    EXPECT_FALSE(empty_name.ok());
    EXPECT_FALSE(parent_name.ok());
}

} // namespace
} // namespace tesserin
