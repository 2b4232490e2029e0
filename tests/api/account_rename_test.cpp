// A rename (a password change with a new login name) takes the account's message cache along at
// once: nothing stays under the old name for whoever takes it next, and nothing of another
// holder of the new name is merged in or read.

#include <climits>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QDateTime>

#include <gtest/gtest.h>

#include "api/profile.h"
#include "api_fixture.h"
#include "app/app_setup.h"
#include "app/dispatcher.h"
#include "cache/account_file.h"
#include "cache/cache_store.h"
#include "core/renamed_session.h"
#include "core/service_address.h"

namespace tesserin::testing {
namespace {

constexpr const char *kOtherService = "http://other.example:8080";
constexpr std::int64_t kAliceMessages = 3;

Message message(std::int64_t id)
{
    Message m;
    m.id = id;
    m.title = "消息 " + std::to_string(id);
    // Today's: a start purges what is older than the retention.
    m.created_at = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    return m;
}

// A cache file of another holder of a name, with one message, closed again.
void other_holders_file(const std::filesystem::path &data_dir, const std::string &server_url,
                        const std::string &account)
{
    auto cache = open_cache(data_dir, server_url, account);
    ASSERT_TRUE(cache.ok()) << cache.error();
    ASSERT_TRUE(upsert_messages(**cache, {message(900)}).ok());
}

std::vector<std::filesystem::path> files_with(const std::filesystem::path &folder, const std::string &part)
{
    std::vector<std::filesystem::path> found;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(part) != std::string::npos)
            found.push_back(entry.path());
    return found;
}

struct RenameCase {
    const char *name;
    std::string new_name;
    // Prepares the folder and the settings before the rename.
    std::function<void(AppState &app, const std::string &url)> before;
    bool answered;
    // Where alice's messages are afterwards.
    std::function<std::filesystem::path(const AppState &app, const std::string &url)> moved_to;
    // Further checks of the folder.
    std::function<void(const AppState &app, const std::string &url)> after;
};

void PrintTo(const RenameCase &c, std::ostream *out)
{
    *out << c.name;
}

const auto kNothingBefore = [](AppState &, const std::string &) {};
const auto kNothingAfter = [](const AppState &, const std::string &) {};
const auto kSharedName = [](const AppState &app, const std::string &) { return cache_db_path(app.data_dir, "alice2"); };

const RenameCase kRenames[] = {
    {"plain", "alice2", kNothingBefore, true, kSharedName, kNothingAfter},
    {"name_that_cleans_like_the_old_one", "alice_", kNothingBefore, true,
     [](const AppState &app, const std::string &) { return cache_db_path(app.data_dir, "alice_"); },
     [](const AppState &app, const std::string &) {
         EXPECT_NE(cache_db_path(app.data_dir, "alice_"), cache_db_path(app.data_dir, "alice"));
     }},
    {"file_already_under_the_new_name_is_set_aside", "alice2",
     [](AppState &app, const std::string &url) { other_holders_file(app.data_dir, url, "alice2"); }, true, kSharedName,
     [](const AppState &app, const std::string &) {
         const auto aside = files_with(app.data_dir / "cache", ".set-aside-");
         ASSERT_EQ(aside.size(), 1u);
         EXPECT_TRUE(aside[0].filename().string().starts_with("lorvex_alice2.set-aside-"));
         EXPECT_EQ(rows_in(aside[0]), 1);
     }},
    {"new_name_in_use_on_another_service_stays_its_own", "alice2",
     [](AppState &app, const std::string &) { other_holders_file(app.data_dir, kOtherService, "alice2"); }, true,
     [](const AppState &app, const std::string &url) {
         return service_cache_path(app.data_dir, cache_service_of(url), "alice2");
     },
     [](const AppState &app, const std::string &) {
         EXPECT_EQ(rows_in(cache_db_path(app.data_dir, "alice2")), 1);
         EXPECT_TRUE(files_with(app.data_dir / "cache", ".set-aside-").empty());
     }},
    // The service has renamed the account: the run goes on as alice2 with its cache, and only
    // the settings file lags behind.
    {"settings_save_fails", "alice2",
     [](AppState &app, const std::string &) { block_settings_writes(app.settings_path); }, false, kSharedName,
     kNothingAfter},
};

class RenameCache : public ApiTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameCache, TheAccountsFileGoesWithIt)
{
    const RenameCase &c = GetParam();
    store_session(kAliceToken, "alice");
    const std::filesystem::path old_file = app.cache->path();
    std::vector<Message> messages;
    for (std::int64_t id = 1; id <= kAliceMessages; ++id)
        messages.push_back(message(id));
    ASSERT_TRUE(upsert_messages(*app.cache, messages).ok());
    c.before(app, url());

    const Answer answer =
        run([&c](AppState &a, Reply r) { change_password(a, std::string("alice123"), "alice456", c.new_name, r); });

    EXPECT_EQ(answer.ok, c.answered) << answer.text;
    EXPECT_EQ(app.settings.username, c.new_name);
    const std::filesystem::path moved = c.moved_to(app, url());
    ASSERT_NE(app.cache, nullptr);
    EXPECT_EQ(app.cache->path(), moved);
    EXPECT_EQ(cached_count(*app.cache), kAliceMessages); // nothing merged in
    for (const char *suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(std::filesystem::exists(old_file.string() + suffix)) << suffix;
    c.after(app, url());

    // The next start, or the next sign-in, of the renamed account finds the same file.
    app.cache.reset();
    auto reopened = open_cache(app.data_dir, url(), c.new_name);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    EXPECT_EQ((*reopened)->path(), moved);
    EXPECT_EQ(cached_count(**reopened), kAliceMessages);
    // Whoever takes the old name next starts empty.
    auto next_holder = open_cache(app.data_dir, url(), "alice");
    ASSERT_TRUE(next_holder.ok()) << next_holder.error();
    EXPECT_EQ(cached_count(**next_holder), 0);
}

INSTANTIATE_TEST_SUITE_P(Renames, RenameCache, ::testing::ValuesIn(kRenames),
                         [](const auto &info) { return std::string(info.param.name); });

namespace fs = std::filesystem;

constexpr std::size_t kFolderNameLength = 100;

// A folder below `root` in which `file` (a path relative to it) is as long a path as the system
// takes, whoever runs the test (root included): nothing named longer can be made or moved there.
fs::path deepest_folder_for(const fs::path &root, const fs::path &file)
{
    const std::size_t longest_path = PATH_MAX - 1; // PATH_MAX counts the closing NUL
    const std::size_t folder_length = longest_path - ("/" + file.string()).size();
    fs::path folder = root;
    while (folder.string().size() < folder_length) {
        const std::size_t room = folder_length - folder.string().size(); // "/" and the name
        folder /= std::string(room > 2 * kFolderNameLength ? kFolderNameLength : room - 1, 'd');
    }
    return folder;
}

// A folder whose settings.json reads but cannot be replaced: the new copy that a save writes
// beside it ("settings.json.XXXXXX") cannot be made.
fs::path folder_without_room_for_a_new_settings_file(const fs::path &root)
{
    const fs::path folder = deepest_folder_for(root / "deep", "settings.json");
    fs::create_directories(folder);
    return folder;
}

// A data folder where alice's cache file is there to read, but cannot take alice2's name, one
// character longer. The record beside the caches has a shorter name, so it can be read and removed.
fs::path data_folder_without_room_for_the_new_name(const fs::path &root)
{
    const fs::path folder = deepest_folder_for(root / "deep-data", cache_db_path(fs::path(), "alice"));
    fs::create_directories(folder.parent_path());
    return folder;
}

const auto kWritableFolder = [](const fs::path &root) { return root / "next-start"; };
const auto kWritableData = [](const fs::path &root) { return root / "data"; };
const auto kNothingMore = [](ApiTest &, AppState &) {};
const auto kCacheMoveFailed = [](ApiTest &, AppState &first) {
    first.cache.reset();
    ASSERT_TRUE(move_cache_file(cache_db_path(first.data_dir, "alice2"), cache_db_path(first.data_dir, "alice")).ok());
};
const auto kFileAsLeft = [](Settings &) {};

// The service renamed alice to alice2 while settings.json could not be written; the run quits,
// and the program starts again.
struct NextStartCase {
    const char *name;
    // What the first run does after the failed rename, before it quits.
    std::function<void(ApiTest &test, AppState &first)> first_run_goes_on;
    bool recorded_at_quit;
    // What has become of settings.json (as the first run left it) by the next start.
    std::function<void(Settings &left)> file_changed_since;
    // The configuration folder and the data folder (the first run's, moved there) of the next start.
    std::function<fs::path(const fs::path &root)> config_folder;
    std::function<fs::path(const fs::path &root)> data_folder;

    std::string runs_as; // empty: signed out
    std::string file_says;
    bool record_kept;
    std::optional<std::int64_t> cached; // in the next run's cache; none: no cache open
    std::string messages_in;            // the name whose cache file holds alice2's messages after the start
    bool old_name_file;                 // anything of a cache file under "alice" after the start
};

void PrintTo(const NextStartCase &c, std::ostream *out)
{
    *out << c.name;
}

const NextStartCase kNextStarts[] = {
    {"folder_writable_again", kNothingMore, true, kFileAsLeft, kWritableFolder, kWritableData, "alice2", "alice2",
     false, kAliceMessages, "alice2", false},
    {"folder_still_unwritable", kNothingMore, true, kFileAsLeft, folder_without_room_for_a_new_settings_file,
     kWritableData, "alice2", "alice", true, kAliceMessages, "alice2", false},
    // The earlier run could rename the account but not move its cache: the file moves now.
    {"cache_move_had_failed", kCacheMoveFailed, true, kFileAsLeft, kWritableFolder, kWritableData, "alice2", "alice2",
     false, kAliceMessages, "alice2", false},
    // settings.json can take the new name now, but the cache file still cannot: the record stays
    // until the file has moved, or the account's messages would wait under the old name for
    // whoever takes it next.
    {"cache_folder_still_unwritable", kCacheMoveFailed, true, kFileAsLeft, kWritableFolder,
     data_folder_without_room_for_the_new_name, "alice2", "alice2", true, std::nullopt, "alice", true},
    // A log file that did not follow its database would be read into the next one under the old name.
    {"log_file_left_under_the_old_name",
     [](ApiTest &, AppState &first) {
         std::ofstream(cache_db_path(first.data_dir, "alice").string() + "-wal") << "left behind";
     },
     true, kFileAsLeft, kWritableFolder, kWritableData, "alice2", "alice2", false, kAliceMessages, "alice2", false},
    // Once a save goes through, the file holds the new name and nothing is left to take on.
    {"later_save_of_the_run_succeeds",
     [](ApiTest &, AppState &first) {
         fs::remove(first.settings_path);
         ASSERT_TRUE(save_app_settings(first, [](Settings &s) { s.theme = "gold"; }).ok());
     },
     false, kFileAsLeft, kWritableFolder, kWritableData, "alice2", "alice2", false, kAliceMessages, "alice2", false},
    // Whoever signed in since under the freed name is another account: nothing of alice's is his.
    {"stale_another_token", kNothingMore, true, [](Settings &left) { left.token = "token-of-the-next-alice"; },
     kWritableFolder, kWritableData, "alice", "alice", false, 0, "alice2", true},
    {"stale_signed_out", kNothingMore, true,
     [](Settings &left) {
         left.token.clear();
         left.username.clear();
     },
     kWritableFolder, kWritableData, "", "", false, std::nullopt, "alice2", false},
};

class RenameNotSaved : public ApiTest, public ::testing::WithParamInterface<NextStartCase> {};

TEST_P(RenameNotSaved, NextStartFindsTheAccountWhole)
{
    const NextStartCase &c = GetParam();
    store_session(kAliceToken, "alice");
    std::vector<Message> messages;
    for (std::int64_t id = 1; id <= kAliceMessages; ++id)
        messages.push_back(message(id));
    ASSERT_TRUE(upsert_messages(*app.cache, messages).ok());
    const Settings started_with = saved_settings();
    block_settings_writes(app.settings_path);

    const Answer answer =
        run([](AppState &a, Reply r) { change_password(a, std::string("alice123"), "alice456", "alice2", r); });
    ASSERT_FALSE(answer.ok);
    ASSERT_EQ(app.settings.username, "alice2");
    const fs::path record = renamed_session_path(app.data_dir);
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(fs::status(record).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(record).find(kAliceToken), std::string::npos);

    c.first_run_goes_on(*this, app);
    EXPECT_EQ(fs::exists(record), c.recorded_at_quit);
    app.cache.reset(); // the run quits

    // A run that could not write settings.json left it as it found it.
    Settings left = fs::is_directory(app.settings_path) ? started_with : saved_settings();
    c.file_changed_since(left);
    const fs::path config = c.config_folder(dir.path());
    fs::create_directories(config);
    std::ofstream(config / "settings.json") << settings_to_text(left);
    const fs::path data = c.data_folder(dir.path());
    if (data != app.data_dir)
        fs::rename(app.data_dir, data);

    AppState next;
    ASSERT_TRUE(prepare_app_state(next, AppDirectories{config, data}).ok());

    EXPECT_EQ(next.settings.username, c.runs_as);
    EXPECT_EQ(load_settings(config / "settings.json").username, c.file_says);
    EXPECT_EQ(fs::exists(renamed_session_path(data)), c.record_kept);
    if (c.cached) {
        ASSERT_NE(next.cache, nullptr);
        EXPECT_EQ(next.cache->path(), cache_db_path(data, c.runs_as));
        EXPECT_EQ(cached_count(*next.cache), *c.cached);
    } else {
        EXPECT_EQ(next.cache, nullptr);
    }
    next.cache.reset(); // that run quits too
    if (data != app.data_dir)
        fs::rename(data, app.data_dir);
    // alice2's messages are all in one file, whoever the start runs as, and nothing is set aside.
    EXPECT_EQ(rows_in(cache_db_path(app.data_dir, c.messages_in)), kAliceMessages);
    EXPECT_EQ(!files_with(app.data_dir / "cache", "lorvex_alice.").empty(), c.old_name_file);
    EXPECT_TRUE(files_with(app.data_dir / "cache", ".set-aside-").empty());
    if (!c.record_kept)
        return;

    // What that start could not do, the next one does once both folders are writable.
    const fs::path writable = kWritableFolder(dir.path());
    fs::create_directories(writable);
    if (config != writable)
        fs::copy_file(config / "settings.json", writable / "settings.json", fs::copy_options::overwrite_existing);
    AppState after;
    ASSERT_TRUE(prepare_app_state(after, AppDirectories{writable, app.data_dir}).ok());
    EXPECT_EQ(after.settings.username, "alice2");
    EXPECT_EQ(load_settings(writable / "settings.json").username, "alice2");
    EXPECT_FALSE(fs::exists(record));
    ASSERT_NE(after.cache, nullptr);
    EXPECT_EQ(after.cache->path(), cache_db_path(app.data_dir, "alice2"));
    EXPECT_EQ(cached_count(*after.cache), kAliceMessages);
    EXPECT_TRUE(files_with(app.data_dir / "cache", "lorvex_alice.").empty());
}

INSTANTIATE_TEST_SUITE_P(Starts, RenameNotSaved, ::testing::ValuesIn(kNextStarts),
                         [](const auto &info) { return std::string(info.param.name); });

// settings.json takes each new name, but the data folder has room for no cache file under a name
// as long as those (nor can the cache open there), only for the record beside the caches: the file
// stays where it is, and a record says so.
class CrampedDataFolder : public ApiTest {
  protected:
    // Renames alice to each of `names` in turn, with the data folder (app.data_dir from then on)
    // moved to where her file cannot take a longer name.
    void rename_where_the_file_cannot_follow(const std::vector<std::string> &names)
    {
        store_session(kAliceToken, "alice");
        std::vector<Message> messages;
        for (std::int64_t id = 1; id <= kAliceMessages; ++id)
            messages.push_back(message(id));
        EXPECT_TRUE(upsert_messages(*app.cache, messages).ok());
        app.cache.reset();
        const fs::path cramped = deepest_folder_for(dir / "deep-data", "renamed-session.json.XXXXXX");
        fs::create_directories(cramped.parent_path());
        fs::rename(app.data_dir, cramped);
        app.data_dir = cramped;

        std::string old_password = "alice123";
        for (const std::string &name : names) {
            const std::string new_password = name + "-password";
            const Answer answer =
                run([&](AppState &a, Reply r) { change_password(a, old_password, new_password, name, r); });
            EXPECT_TRUE(answer.ok) << answer.text;
            old_password = new_password;
            EXPECT_EQ(saved_settings().username, name);
            EXPECT_TRUE(fs::exists(cache_db_path(cramped, "alice")));
        }
        EXPECT_TRUE(fs::exists(renamed_session_path(cramped)));
        // Later saves of the run leave the record for a start.
        EXPECT_TRUE(save_app_settings(app, [](Settings &s) { s.theme = "gold"; }).ok());
        EXPECT_TRUE(fs::exists(renamed_session_path(cramped)));
    }

    // The run's data folder moves to `folder`, closed meanwhile.
    void move_data_folder(const fs::path &folder)
    {
        app.cache.reset();
        fs::rename(app.data_dir, folder);
        app.data_dir = folder;
    }

    // Nothing of alice's file is under her first name, nor set aside; her messages are in `file`.
    void expect_only_in(const fs::path &file)
    {
        EXPECT_EQ(rows_in(file), kAliceMessages);
        EXPECT_FALSE(fs::exists(renamed_session_path(app.data_dir)));
        EXPECT_TRUE(files_with(app.data_dir / "cache", "lorvex_alice.").empty());
        EXPECT_TRUE(files_with(app.data_dir / "cache", ".set-aside-").empty());
    }
};

struct StayingCase {
    const char *name;
    std::vector<std::string> renames;
};

void PrintTo(const StayingCase &c, std::ostream *out)
{
    *out << c.name;
}

class RenameSavedCacheStays : public CrampedDataFolder, public ::testing::WithParamInterface<StayingCase> {};

// The next start with room brings the file along.
TEST_P(RenameSavedCacheStays, NextStartBringsTheFileAlong)
{
    rename_where_the_file_cannot_follow(GetParam().renames);
    const std::string last = GetParam().renames.back();
    move_data_folder(dir / "data"); // the run quits; the folder has room again

    AppState next;
    ASSERT_TRUE(prepare_app_state(next, AppDirectories{dir.path(), app.data_dir}).ok());
    EXPECT_EQ(next.settings.username, last);
    ASSERT_NE(next.cache, nullptr);
    EXPECT_EQ(next.cache->path(), cache_db_path(app.data_dir, last));
    EXPECT_EQ(cached_count(*next.cache), kAliceMessages);
    next.cache.reset();
    expect_only_in(cache_db_path(app.data_dir, last));
}

const StayingCase kStaying[] = {
    {"once", {"alice-renamed-once"}},
    // The second rename starts from where the first left the file, not from the name between.
    {"twice", {"alice-renamed-once", "alice-renamed-twice"}},
};

INSTANTIATE_TEST_SUITE_P(Renames, RenameSavedCacheStays, ::testing::ValuesIn(kStaying),
                         [](const auto &info) { return std::string(info.param.name); });

// Signed out, the record no longer names anyone: the file follows the account first or, where it
// still cannot, goes. Either way whoever signs in as alice next starts empty.
class SignOutAfterRename : public CrampedDataFolder, public ::testing::WithParamInterface<bool> {};

TEST_P(SignOutAfterRename, LeavesNothingUnderTheOldName)
{
    rename_where_the_file_cannot_follow({"alice-renamed-once"});
    const bool room = GetParam();
    if (room)
        move_data_folder(dir / "data");

    const Answer answer =
        run_command([&](Reply reply) { EXPECT_TRUE(invoke_handler(app, "logout", "{}", std::move(reply))); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(app.cache, nullptr);
    if (room) {
        expect_only_in(cache_db_path(app.data_dir, "alice-renamed-once"));
    } else {
        EXPECT_FALSE(fs::exists(renamed_session_path(app.data_dir)));
        EXPECT_TRUE(files_with(app.data_dir / "cache", "lorvex_alice.").empty());
        move_data_folder(dir / "data"); // where a cache can open
    }
    auto next_holder = open_cache(app.data_dir, url(), "alice");
    ASSERT_TRUE(next_holder.ok()) << next_holder.error();
    EXPECT_EQ(cached_count(**next_holder), 0);
}

INSTANTIATE_TEST_SUITE_P(Folders, SignOutAfterRename, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "room_again" : "still_no_room"); });

} // namespace
} // namespace tesserin::testing
