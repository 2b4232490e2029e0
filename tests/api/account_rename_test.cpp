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

#include <QByteArray>
#include <QCryptographicHash>
#include <QDateTime>

#include <gtest/gtest.h>

#include "api/account_switch.h"
#include "api/profile.h"
#include "api_fixture.h"
#include "app/app_setup.h"
#include "app/dispatcher.h"
#include "cache/account_file.h"
#include "cache/account_home.h"
#include "cache/cache_store.h"
#include "core/renamed_session.h"
#include "core/service_address.h"
#include "core/session.h"
#include "renamed_account.h"
#include "support/recording_host.h"

namespace tesserin::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char *kOtherService = "http://other.example:8080";

// A cache file of another holder of a name, with one message, closed again.
void other_holders_file(const std::filesystem::path &data_dir, const std::string &server_url,
                        const std::string &account)
{
    auto cache = open_cache(data_dir, server_url, account);
    ASSERT_TRUE(cache.ok()) << cache.error();
    ASSERT_TRUE(upsert_messages(**cache, {message(900)}).ok());
}

// A run's data folder moves to `folder`, with its cache closed: nothing opens it again in that run.
void move_data_folder(AppState &run, const fs::path &folder)
{
    if (folder == run.data_dir)
        return;
    run.cache.reset();
    fs::rename(run.data_dir, folder);
    run.data_dir = folder;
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

class RenameCache : public AliceRenamed, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameCache, TheAccountsFileGoesWithIt)
{
    const RenameCase &c = GetParam();
    sign_in_with_messages();
    const std::filesystem::path old_file = app.cache->path();
    c.before(app, url());

    const Answer answer = rename(app, c.new_name);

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
// beside it (".settings.json.tesserin-new-XXXXXX") cannot be made.
fs::path folder_without_room_for_a_new_settings_file(const fs::path &root)
{
    const fs::path folder = deepest_folder_for(root / "deep", "settings.json");
    fs::create_directories(folder);
    return folder;
}

// A data folder too deep for a cache to open in (SQLite takes paths of up to 512 bytes), whose
// files can still be moved: there is room for the record beside the caches (and for the new copy
// a write of it makes) and for a cache file under a name as short as alice2's, but none for one
// under a longer name, nor for any file set aside.
fs::path cramped_data_folder(const fs::path &root)
{
    const fs::path folder = deepest_folder_for(root / "deep-data", ".renamed-session.json.tesserin-new-XXXXXX");
    fs::create_directories(folder.parent_path());
    return folder;
}

// Names whose cache file the cramped data folder has no room for.
constexpr const char *kLongName = "alice-renamed-once-at-some-length";
constexpr const char *kLongerName = "alice-renamed-twice-at-some-length";

const auto kWritableFolder = [](const fs::path &root) { return root / "next-start"; };
const auto kWritableData = [](const fs::path &root) { return root / "data"; };
const auto kNothingMore = [](ApiTest &, AppState &) {};
const auto kFileAsLeft = [](Settings &) {};

enum class SettingsFile { kWritable, kUnwritable };
enum class DataFolder { kRoomy, kCramped };

// A rename of alice by the service, and the folders the run has for it.
struct Rename {
    std::string to;
    SettingsFile settings;
    DataFolder data;
};

using Renames = std::vector<Rename>;
const Renames kNoRenames;

const Rename kToAlice2Unsaved{"alice2", SettingsFile::kUnwritable, DataFolder::kRoomy};
// The cache file cannot take the new name either.
const Rename kToLongNameUnsaved{kLongName, SettingsFile::kUnwritable, DataFolder::kCramped};

// A run's settings.json, unwritable from some rename on. A run that cannot write it leaves it as
// it was, which is what the file holds again once the run has quit.
class SettingsFileOfRun {
  public:
    explicit SettingsFileOfRun(fs::path path) : path_(std::move(path)) {}

    void make(SettingsFile wanted)
    {
        if (wanted == SettingsFile::kUnwritable && !left_) {
            left_ = load_settings(path_);
            block_settings_writes(path_);
        }
        // No run of the table gets it back.
        ASSERT_EQ(wanted == SettingsFile::kUnwritable, left_.has_value());
    }

    Settings at_quit()
    {
        if (fs::is_directory(path_)) {
            fs::remove(path_);
            EXPECT_TRUE(save_settings(path_, *left_).ok());
        }
        return load_settings(path_);
    }

  private:
    fs::path path_;
    std::optional<Settings> left_;
};

// The cache a run has open: under which name, and how many messages it holds.
struct Opened {
    std::string under;
    std::int64_t messages;
};

// The service renames alice in a run that could not write all of it down; the run quits, and the
// program starts again.
struct NextStartCase {
    const char *name;
    Renames renames; // in the first run, in order
    // What the first run does after them, before it quits.
    std::function<void(ApiTest &test, AppState &first)> first_run_goes_on;
    bool recorded_at_quit;
    // What has become of settings.json (as the first run left it) by the next start.
    std::function<void(Settings &left)> file_changed_since;
    // The configuration folder and the data folder (the first run's, moved there) of the next start.
    std::function<fs::path(const fs::path &root)> config_folder;
    std::function<fs::path(const fs::path &root)> data_folder;
    // The renames of the started run, before it is looked at.
    Renames next_run_renames;

    std::string runs_as; // empty: signed out
    std::string file_says;
    bool record_kept;
    std::optional<Opened> cache; // the next run's; none: no cache open
    std::string messages_in;     // the name whose cache file holds alice's messages after the run
    bool old_name_file;          // anything of a cache file under "alice" after the run
};

void PrintTo(const NextStartCase &c, std::ostream *out)
{
    *out << c.name;
}

const NextStartCase kNextStarts[] = {
    {"folder_writable_again", Renames{kToAlice2Unsaved}, kNothingMore, true, kFileAsLeft, kWritableFolder,
     kWritableData, kNoRenames, "alice2", "alice2", false, Opened{"alice2", kAliceMessages}, "alice2", false},
    {"folder_still_unwritable", Renames{kToAlice2Unsaved}, kNothingMore, true, kFileAsLeft,
     folder_without_room_for_a_new_settings_file, kWritableData, kNoRenames, "alice2", "alice", true,
     Opened{"alice2", kAliceMessages}, "alice2", false},
    // The earlier run could rename the account but not move its cache: the file moves now.
    {"cache_move_had_failed", Renames{kToLongNameUnsaved}, kNothingMore, true, kFileAsLeft, kWritableFolder,
     kWritableData, kNoRenames, kLongName, kLongName, false, Opened{kLongName, kAliceMessages}, kLongName, false},
    // settings.json can take the new name now, but the cache file still cannot (nor can a cache
    // open there): the record stays until the file has moved, or the account's messages would
    // wait under the old name for whoever takes it next.
    {"cache_folder_still_unwritable", Renames{kToLongNameUnsaved}, kNothingMore, true, kFileAsLeft, kWritableFolder,
     cramped_data_folder, kNoRenames, kLongName, kLongName, true, std::nullopt, "alice", true},
    // A log file that did not follow its database would be read into the next one under the old name.
    {"log_file_left_under_the_old_name", Renames{kToAlice2Unsaved},
     [](ApiTest &, AppState &first) {
         std::ofstream(cache_db_path(first.data_dir, "alice").string() + "-wal") << "left behind";
     },
     true, kFileAsLeft, kWritableFolder, kWritableData, kNoRenames, "alice2", "alice2", false,
     Opened{"alice2", kAliceMessages}, "alice2", false},
    // Once a save goes through, the file holds the new name and nothing is left to take on.
    {"later_save_of_the_run_succeeds", Renames{kToAlice2Unsaved},
     [](ApiTest &, AppState &first) {
         fs::remove(first.settings_path);
         ASSERT_TRUE(save_app_settings(first, [](Settings &s) { s.theme = "gold"; }).ok());
     },
     false, kFileAsLeft, kWritableFolder, kWritableData, kNoRenames, "alice2", "alice2", false,
     Opened{"alice2", kAliceMessages}, "alice2", false},
    // Whoever signed in since under the freed name is another account: nothing of alice's is his.
    {"stale_another_token", Renames{kToAlice2Unsaved}, kNothingMore, true,
     [](Settings &left) { left.token = "token-of-the-next-alice"; }, kWritableFolder, kWritableData, kNoRenames,
     "alice", "alice", false, Opened{"alice", 0}, "alice2", true},
    {"stale_signed_out", Renames{kToAlice2Unsaved}, kNothingMore, true,
     [](Settings &left) {
         left.token.clear();
         left.username.clear();
     },
     kWritableFolder, kWritableData, kNoRenames, "", "", false, std::nullopt, "alice2", false},
    // The file could not take the first new name, settings.json could; neither could take the
    // second. The file is still under the first name of all, not under the one between.
    {"two_renames_each_failing_part_way",
     Renames{Rename{kLongName, SettingsFile::kWritable, DataFolder::kCramped},
             Rename{kLongerName, SettingsFile::kUnwritable, DataFolder::kCramped}},
     kNothingMore, true, kFileAsLeft, kWritableFolder, kWritableData, kNoRenames, kLongerName, kLongerName, false,
     Opened{kLongerName, kAliceMessages}, kLongerName, false},
    // The file took the first new name and settings.json did not; the second rename could move
    // neither. The file is under the name between, not under the one settings.json holds.
    {"file_moved_then_rename_failed", Renames{kToAlice2Unsaved, kToLongNameUnsaved}, kNothingMore, true, kFileAsLeft,
     kWritableFolder, kWritableData, kNoRenames, kLongName, kLongName, false, Opened{kLongName, kAliceMessages},
     kLongName, false},
    // The start could not move the file (nor open a cache there); by the rename of that run the
    // folder has room, and the rename takes the file along from where the record says it is.
    {"start_could_not_move_then_renamed", Renames{kToLongNameUnsaved}, kNothingMore, true, kFileAsLeft, kWritableFolder,
     cramped_data_folder, Renames{Rename{"alice3", SettingsFile::kWritable, DataFolder::kRoomy}}, "alice3", "alice3",
     false, Opened{"alice3", kAliceMessages}, "alice3", false},
    // The start could not move the file, nor could a rename of that run, nor write settings.json:
    // the record still says where the file is, for the start after.
    {"start_could_not_move_then_rename_failed", Renames{kToLongNameUnsaved}, kNothingMore, true, kFileAsLeft,
     kWritableFolder, cramped_data_folder,
     Renames{Rename{kLongerName, SettingsFile::kUnwritable, DataFolder::kCramped}}, kLongerName, kLongName, true,
     std::nullopt, "alice", true},
};

class RenameNotSaved : public AliceRenamed, public ::testing::WithParamInterface<NextStartCase> {
  protected:
    // One rename of the run `run`, in the folders `step` says.
    void rename_in(AppState &run, SettingsFileOfRun &settings, const Rename &step)
    {
        move_data_folder(run, step.data == DataFolder::kCramped ? cramped_data_folder(dir.path()) : dir / "data");
        settings.make(step.settings);
        const Answer answer = rename(run, step.to);
        ASSERT_EQ(answer.ok, step.settings == SettingsFile::kWritable) << answer.text;
        ASSERT_EQ(run.settings.username, step.to);
    }
};

TEST_P(RenameNotSaved, NextStartFindsTheAccountWhole)
{
    const NextStartCase &c = GetParam();
    sign_in_with_messages();
    const fs::path roomy = app.data_dir;
    SettingsFileOfRun first_settings(app.settings_path);
    for (const Rename &step : c.renames)
        rename_in(app, first_settings, step);
    move_data_folder(app, roomy); // the folder has room again by the time the run quits
    const fs::path record = renamed_session_path(app.data_dir);
    ASSERT_TRUE(fs::exists(record));
    EXPECT_EQ(fs::status(record).permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(read_file(record).find(kAliceToken), std::string::npos);

    c.first_run_goes_on(*this, app);
    EXPECT_EQ(fs::exists(record), c.recorded_at_quit);
    app.cache.reset(); // the run quits

    Settings left = first_settings.at_quit();
    c.file_changed_since(left);
    const fs::path config = c.config_folder(dir.path());
    fs::create_directories(config);
    std::ofstream(config / "settings.json") << settings_to_text(left);
    const fs::path data = c.data_folder(dir.path());
    if (data != app.data_dir)
        fs::rename(app.data_dir, data);

    AppState next;
    ASSERT_TRUE(prepare_app_state(next, AppDirectories{config, data}).ok());
    SettingsFileOfRun next_settings(config / "settings.json");
    for (const Rename &step : c.next_run_renames)
        rename_in(next, next_settings, step);
    next_settings.at_quit();

    EXPECT_EQ(next.settings.username, c.runs_as);
    EXPECT_EQ(load_settings(config / "settings.json").username, c.file_says);
    EXPECT_EQ(fs::exists(renamed_session_path(next.data_dir)), c.record_kept);
    if (c.cache) {
        ASSERT_NE(next.cache, nullptr);
        EXPECT_EQ(next.cache->path(), cache_db_path(next.data_dir, c.cache->under));
        EXPECT_EQ(cached_count(*next.cache), c.cache->messages);
    } else {
        EXPECT_EQ(next.cache, nullptr);
    }
    move_data_folder(next, app.data_dir); // that run quits too
    // alice's messages are all in one file, whoever the start runs as, and nothing is set aside.
    EXPECT_EQ(rows_in(cache_db_path(app.data_dir, c.messages_in)), kAliceMessages);
    EXPECT_EQ(!files_with(app.data_dir / "cache", "lorvex_alice.").empty(), c.old_name_file);
    EXPECT_TRUE(files_with(app.data_dir / "cache", ".set-aside-").empty());
    if (!c.record_kept)
        return;

    // What that run could not do, the next start does once both folders are writable.
    const fs::path writable = kWritableFolder(dir.path());
    fs::create_directories(writable);
    if (config != writable)
        fs::copy_file(config / "settings.json", writable / "settings.json", fs::copy_options::overwrite_existing);
    AppState after;
    ASSERT_TRUE(prepare_app_state(after, AppDirectories{writable, app.data_dir}).ok());
    EXPECT_EQ(after.settings.username, c.runs_as);
    EXPECT_EQ(load_settings(writable / "settings.json").username, c.runs_as);
    EXPECT_FALSE(fs::exists(record));
    ASSERT_NE(after.cache, nullptr);
    EXPECT_EQ(after.cache->path(), cache_db_path(app.data_dir, c.runs_as));
    EXPECT_EQ(cached_count(*after.cache), kAliceMessages);
    EXPECT_TRUE(files_with(app.data_dir / "cache", "lorvex_alice.").empty());
}

INSTANTIATE_TEST_SUITE_P(Starts, RenameNotSaved, ::testing::ValuesIn(kNextStarts),
                         [](const auto &info) { return std::string(info.param.name); });

// A record as the program wrote it while one old name stood for both settings.json and the cache
// file: a start reads that name as both, and finds the account whole under its new one.
struct OneOldNameCase {
    const char *name;
    std::string file_holds; // the name in settings.json
    std::string cache_under;
};

void PrintTo(const OneOldNameCase &c, std::ostream *out)
{
    *out << c.name;
}

class RecordWithOneOldName : public AliceRenamed, public ::testing::WithParamInterface<OneOldNameCase> {};

TEST_P(RecordWithOneOldName, IsReadAsBothNames)
{
    const OneOldNameCase &c = GetParam();
    sign_in_with_messages();
    app.cache.reset(); // the run quits
    if (c.cache_under != "alice")
        ASSERT_TRUE(
            move_cache_file(cache_db_path(app.data_dir, "alice"), cache_db_path(app.data_dir, c.cache_under)).ok());
    Settings left = saved_settings();
    left.username = c.file_holds;
    ASSERT_TRUE(save_settings(app.settings_path, left).ok());
    Json record = Json::object();
    record["server_url"] = url();
    record["token_sha256"] =
        QCryptographicHash::hash(QByteArray(kAliceToken), QCryptographicHash::Sha256).toHex().toStdString();
    record["old_username"] = "alice";
    record["new_username"] = "alice2";
    std::ofstream(renamed_session_path(app.data_dir)) << record.dump();

    AppState next;
    ASSERT_TRUE(prepare_app_state(next, AppDirectories{dir.path(), app.data_dir}).ok());
    EXPECT_EQ(next.settings.username, "alice2");
    EXPECT_EQ(saved_settings().username, "alice2");
    ASSERT_NE(next.cache, nullptr);
    EXPECT_EQ(next.cache->path(), cache_db_path(app.data_dir, "alice2"));
    EXPECT_EQ(cached_count(*next.cache), kAliceMessages);
    EXPECT_FALSE(fs::exists(renamed_session_path(app.data_dir)));
    EXPECT_TRUE(files_with(app.data_dir / "cache", "lorvex_alice.").empty());
}

const OneOldNameCase kOneOldName[] = {
    {"settings_and_file_behind", "alice", "alice"},
    {"settings_behind_file_moved", "alice", "alice2"},
    {"file_behind", "alice2", "alice"},
};

INSTANTIATE_TEST_SUITE_P(Records, RecordWithOneOldName, ::testing::ValuesIn(kOneOldName),
                         [](const auto &info) { return std::string(info.param.name); });

// settings.json takes each new name, but the data folder has room for no cache file under a name
// as long as those (nor can the cache open there), only for the record beside the caches: the file
// stays where it is, and a record says so.
class CrampedDataFolder : public AliceRenamed {
  protected:
    // Renames alice to each of `names` in turn, with the data folder (app.data_dir from then on)
    // moved to where her file cannot take a longer name.
    void rename_where_the_file_cannot_follow(const std::vector<std::string> &names)
    {
        sign_in_with_messages();
        const fs::path cramped = cramped_data_folder(dir.path());
        move_data_folder(app, cramped);

        for (const std::string &name : names) {
            const Answer answer = rename(app, name);
            EXPECT_TRUE(answer.ok) << answer.text;
            EXPECT_EQ(saved_settings().username, name);
            EXPECT_TRUE(fs::exists(cache_db_path(cramped, "alice")));
        }
        EXPECT_TRUE(fs::exists(renamed_session_path(cramped)));
        // Later saves of the run leave the record for a start.
        EXPECT_TRUE(save_app_settings(app, [](Settings &s) { s.theme = "gold"; }).ok());
        EXPECT_TRUE(fs::exists(renamed_session_path(cramped)));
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
    move_data_folder(app, dir / "data"); // the run quits; the folder has room again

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
    {"once", {kLongName}},
    // The second rename starts from where the first left the file, not from the name between.
    {"twice", {kLongName, kLongerName}},
};

INSTANTIATE_TEST_SUITE_P(Renames, RenameSavedCacheStays, ::testing::ValuesIn(kStaying),
                         [](const auto &info) { return std::string(info.param.name); });

// Signed out, alice's file follows her name, or, where it still cannot, waits under the old one
// with the record saying whose it is: never deleted as the way out of a move that failed. Either
// way whoever signs in as alice next starts empty, and while her file cannot leave the name, that
// sign-in is refused rather than given her file.
class SignOutAfterRename : public CrampedDataFolder, public ::testing::WithParamInterface<bool> {
  protected:
    Expected<SessionView> sign_in_as_the_next_alice()
    {
        TokenPayload next;
        next.access_token = "next-alice-token";
        next.username = "alice";
        next.role = "user";
        return apply_session(app, next, session_identity(app));
    }
};

TEST_P(SignOutAfterRename, LeavesNothingUnderTheOldName)
{
    rename_where_the_file_cannot_follow({kLongName});
    const bool room = GetParam();
    if (room)
        move_data_folder(app, dir / "data");

    const Answer answer =
        run_command([&](Reply reply) { EXPECT_TRUE(invoke_handler(app, "logout", "{}", std::move(reply))); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(app.cache, nullptr);
    if (room) {
        expect_only_in(cache_db_path(app.data_dir, kLongName));
    } else {
        EXPECT_TRUE(fs::exists(renamed_session_path(app.data_dir)));
        EXPECT_TRUE(fs::exists(cache_db_path(app.data_dir, "alice")));
        const auto refused = sign_in_as_the_next_alice();
        EXPECT_FALSE(refused.ok());
        EXPECT_TRUE(app.settings.token.empty());
        move_data_folder(app, dir / "data"); // where the file can take its name
    }
    const auto next_holder = sign_in_as_the_next_alice();
    ASSERT_TRUE(next_holder.ok()) << next_holder.error();
    ASSERT_NE(app.cache, nullptr);
    EXPECT_EQ(cached_count(*app.cache), 0);
    EXPECT_EQ(rows_in(cache_db_path(app.data_dir, kLongName)), kAliceMessages);
    EXPECT_FALSE(fs::exists(renamed_session_path(app.data_dir)));
}

INSTANTIATE_TEST_SUITE_P(Folders, SignOutAfterRename, ::testing::Values(false, true),
                         [](const auto &info) { return std::string(info.param ? "room_again" : "still_no_room"); });

constexpr int kServiceAnswersLate = 1500; // ms

// What the pages hear of a rename: the name a start would give the account, once the disk holds
// it and before the command answers, so that what a page keeps for the account moves with it, and
// only then.
class RenameHeard : public AliceRenamed {
  protected:
    void SetUp() override
    {
        AliceRenamed::SetUp();
        app.host = &host;
        host.on_event = [this](const std::string &, const std::string &) {
            heard_before_the_answer.push_back(!answered_);
            record_on_disk_when_heard.push_back(fs::exists(renamed_session_path(app.data_dir)));
        };
    }

    // The service renames alice; the answer is noted before the test sees it.
    Answer rename_noting_the_answer(const std::string &name, const std::string &password,
                                    const std::string &new_password)
    {
        answered_ = false;
        return run_command([&](Reply reply) {
            change_password(app, password, new_password, name, Reply([this, reply](bool ok, std::string text) {
                                answered_ = true;
                                if (ok)
                                    reply.ok_json_text(std::move(text));
                                else
                                    reply.fail(text);
                            }));
        });
    }

    std::string renamed(const std::string &from, const std::string &to)
    {
        Json payload = Json::object();
        payload["server_url"] = url();
        payload["from"] = from;
        payload["to"] = to;
        return to_compact(payload);
    }

    RecordingHost host;
    std::vector<bool> heard_before_the_answer;
    std::vector<bool> record_on_disk_when_heard;

  private:
    bool answered_ = false;
};

TEST_F(RenameHeard, OnceTheDiskHoldsTheNameAndBeforeTheAnswer)
{
    sign_in_with_messages();
    ASSERT_TRUE(rename_noting_the_answer("alice2", "alice123", "alice-new-password").ok);
    EXPECT_EQ(host.payloads(kAccountRenamedEvent), std::vector<std::string>{renamed("alice", "alice2")});
    EXPECT_EQ(heard_before_the_answer, std::vector<bool>{true});
    EXPECT_EQ(record_on_disk_when_heard, std::vector<bool>{true});
}

// The disk is full at the rename: nothing moves and nothing is heard; the run goes by the new
// name, settings.json keeps the old one for it, and the first save with room finishes the move.
TEST_F(RenameHeard, NotWhileNoRecordCanBeWrittenButAtTheFirstSaveThatCan)
{
    sign_in_with_messages();
    std::optional<DiskFull> full(std::in_place);
    const Answer answer = rename_noting_the_answer("alice2", "alice123", "alice-new-password");
    EXPECT_TRUE(save_app_settings(app, [](Settings &s) { s.theme = "gold"; }).error().ends_with("(os error 27)"));
    full.reset();

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "File too large (os error 27)");
    EXPECT_TRUE(host.events.empty());
    EXPECT_EQ(app.settings.username, "alice2");
    EXPECT_EQ(saved_settings().username, "alice");
    EXPECT_EQ(rows_in(cache_db_path(app.data_dir, "alice")), kAliceMessages);

    ASSERT_TRUE(save_app_settings(app, [](Settings &s) { s.theme = "gold"; }).ok());
    EXPECT_EQ(host.payloads(kAccountRenamedEvent), std::vector<std::string>{renamed("alice", "alice2")});
    EXPECT_EQ(saved_settings().username, "alice2");
    EXPECT_EQ(saved_settings().theme, "gold");
    ASSERT_NE(app.cache, nullptr);
    EXPECT_EQ(app.cache->path(), cache_db_path(app.data_dir, "alice2"));
    EXPECT_EQ(cached_count(*app.cache), kAliceMessages);
    EXPECT_FALSE(fs::exists(cache_db_path(app.data_dir, "alice")));
    EXPECT_FALSE(fs::exists(renamed_session_path(app.data_dir)));
}

// A sign-out asked while the service renames her waits for the answer: the rename reaches her
// signed-in session and her file, the pages hear of it, and only then does she leave.
TEST_F(RenameHeard, ASignOutMeanwhileWaitsForTheAnswer)
{
    sign_in_with_messages();
    service().control("fault", {{"path", "/api/auth/change-password"}, {"stall_ms", kServiceAnswersLate}});
    Answer answer;
    bool answered = false;
    ASSERT_TRUE(invoke_handler(app, "change_password",
                               R"({"oldPassword":"alice123","newPassword":"alice-new-password","username":"alice2"})",
                               Reply([&](bool ok, std::string text) {
                                   answer = Answer{ok, std::move(text)};
                                   answered = true;
                               })));
    ASSERT_TRUE(wait_until([&] { return !api_requests().empty(); }));
    bool signed_out = false;
    ASSERT_TRUE(invoke_handler(app, "logout", "{}", Reply([&](bool ok, std::string) {
                                   EXPECT_TRUE(answered);
                                   signed_out = ok;
                               })));
    EXPECT_FALSE(signed_out);
    EXPECT_EQ(app.settings.token, kAliceToken);
    ASSERT_TRUE(wait_until([&] { return signed_out; }));

    EXPECT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(app.settings.token, "");
    EXPECT_EQ(host.payloads(kAccountRenamedEvent), std::vector<std::string>{renamed("alice", "alice2")});
    EXPECT_EQ(rows_in(cache_db_path(app.data_dir, "alice2")), kAliceMessages);
    EXPECT_TRUE(files_with(app.data_dir / "cache", "lorvex_alice.").empty());
}

} // namespace
} // namespace tesserin::testing
