#include <csignal>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QPointer>

#include <gtest/gtest.h>

#include "cache/account_file.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/session.h"
#include "core/session_fixture.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::Answer;
using testing::read_file;
using testing::run_command;
using testing::Session;
using testing::TempDir;

// ---- address rule

struct AddressCase {
    const char *name;
    std::string input;
    std::string expected;
};

void PrintTo(const AddressCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddress, IsNormalised)
{
    EXPECT_EQ(normalize_server_url(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerAddress,
    ::testing::Values(AddressCase{"spaces_and_slashes", "  https://a.example//  ", "https://a.example"},
                      AddressCase{"only_slashes_and_spaces", "  ///  ", kDefaultServerUrl},
                      AddressCase{"slash_space_slash", "/ /", "http:/// "}, AddressCase{"empty", "", kDefaultServerUrl},
                      AddressCase{"ideographic_space", "\u3000a.example\u3000", "http://a.example"},
                      AddressCase{"host_only", "a.example:8080", "http://a.example:8080"},
                      AddressCase{"http_kept", "http://a.example/api", "http://a.example/api"},
                      AddressCase{"capital_scheme", "HTTPS://a.example", "https://a.example"},
                      AddressCase{"mixed_case_scheme", " Http://A.example/ ", "http://A.example"},
                      AddressCase{"other_scheme", "ftp://a.example", "http://ftp://a.example"},
                      AddressCase{"inner_space_kept", "a b", "http://a b"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- session state and commands

TEST_F(Session, ViewIsWrittenWithItsKeysInOrder)
{
    sign_in_as("alice");
    const auto answer = run_command([&](Reply reply) { get_session(app, reply); });
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, R"({"server_url":"https://old.example","logged_in":true,"username":"alice",)"
                           R"("display_name":"名字","avatar_url":"/avatars/1.png","role":"user"})");
    EXPECT_EQ(answer.text.find("tok-"), std::string::npos);
}

TEST_F(Session, RequireSessionNeedsAToken)
{
    app.settings.username = "alice";
    const auto missing = require_session(app);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "未登录");

    app.settings.token = "t";
    const auto present = require_session(app);
    ASSERT_TRUE(present.ok());
    EXPECT_EQ(present->server_url, "https://old.example");
    EXPECT_EQ(present->token, "t");
    EXPECT_EQ(current_server_url(app), "https://old.example");
}

// A token goes only to the service it was signed in on: while signed in, set_server takes
// another spelling of that service and refuses any other, losing nothing.
struct SignedInAddressCase {
    const char *name;
    std::string server;
    std::string stored; // the address afterwards, in memory and in the file
    bool accepted;
};

void PrintTo(const SignedInAddressCase &c, std::ostream *os)
{
    *os << c.name;
}

class SetServerWhileSignedIn : public Session, public ::testing::WithParamInterface<SignedInAddressCase> {};

TEST_P(SetServerWhileSignedIn, KeepsTheTokenWithItsOwnService)
{
    sign_in_as("alice");
    ASSERT_TRUE(save_settings(app.settings_path, app.settings).ok());
    const auto feed = start_feed();
    const auto answer = run_command([&](Reply reply) { set_server(app, GetParam().server, reply); });
    if (GetParam().accepted) {
        ASSERT_TRUE(answer.ok) << answer.text;
        EXPECT_EQ(answer.json()["server_url"], GetParam().stored);
        EXPECT_EQ(answer.json()["logged_in"], true);
    } else {
        ASSERT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "已登录时不能切换到其他服务器，请先退出登录");
    }
    EXPECT_EQ(app.settings.server_url, GetParam().stored);
    EXPECT_EQ(app.settings.token, "tok-alice");
    const Settings saved = load_settings(app.settings_path);
    EXPECT_EQ(saved.server_url, GetParam().stored);
    EXPECT_EQ(saved.token, "tok-alice");
    EXPECT_TRUE(feed);
    EXPECT_NE(app.cache, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SetServerWhileSignedIn,
    ::testing::Values(SignedInAddressCase{"same_address", "https://old.example", "https://old.example", true},
                      SignedInAddressCase{"same_service_spelled_otherwise", " HTTPS://OLD.Example:443/ ",
                                          "https://OLD.Example:443", true},
                      SignedInAddressCase{"another_host", " new.example/ ", "https://old.example", false},
                      SignedInAddressCase{"another_scheme", "http://old.example", "https://old.example", false},
                      SignedInAddressCase{"another_port", "https://old.example:8443", "https://old.example", false},
                      SignedInAddressCase{"a_path_below", "https://old.example/feed", "https://old.example", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Session, SetServerWhileSignedOutTakesAnyAddress)
{
    const auto answer = run_command([&](Reply reply) { set_server(app, " new.example/ ", reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["server_url"], "http://new.example");
    EXPECT_EQ(answer.json()["logged_in"], false);
    EXPECT_EQ(load_settings(app.settings_path).server_url, "http://new.example");
}

TEST_F(Session, SetServerSaveFailureKeepsTheAddressInMemory)
{
    make_settings_unwritable();
    const auto answer = run_command([&](Reply reply) { set_server(app, "b.example", reply); });
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Is a directory (os error 21)");
    EXPECT_EQ(run_command([&](Reply reply) { get_session(app, reply); }).json()["server_url"], "http://b.example");
}

TEST_F(Session, LogoutStopsTheFeedClosesTheCacheAndKeepsPreferences)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    const auto answer = run_command([&](Reply reply) { logout(app, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"server_url":"https://old.example","logged_in":false,"username":"",)"
                           R"("display_name":null,"avatar_url":null,"role":""})");
    EXPECT_FALSE(feed);
    EXPECT_EQ(app.cache, nullptr);
    EXPECT_TRUE(std::filesystem::exists(cache_db_path(app.data_dir, "alice"))); // the file stays

    const Settings saved = load_settings(app.settings_path);
    EXPECT_EQ(saved, app.settings);
    EXPECT_EQ(saved.token, "");
    EXPECT_EQ(saved.theme, "gold");
    EXPECT_EQ(saved.channel_order, (std::vector<std::int64_t>{4, 2}));
}

TEST_F(Session, LogoutWhileSignedOutStillWritesTheFile)
{
    ASSERT_FALSE(std::filesystem::exists(app.settings_path));
    const auto answer = run_command([&](Reply reply) { logout(app, reply); });
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.json()["logged_in"], false);
    EXPECT_EQ(read_file(app.settings_path), settings_to_text(app.settings));
}

TEST_F(Session, LogoutSaveFailureStillSignsOutInMemory)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    make_settings_unwritable();
    const auto answer = run_command([&](Reply reply) { logout(app, reply); });
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Is a directory (os error 21)");
    EXPECT_FALSE(feed);
    EXPECT_EQ(app.cache, nullptr);
    EXPECT_EQ(app.settings.token, "");
    EXPECT_EQ(app.settings.display_name, std::nullopt);
}

// A small file system of its own on `folder`, filled to its last block: a full disk that
// frees nothing else on the machine. Mounting needs root; without it the test is skipped.
class FullDisk {
  public:
    explicit FullDisk(const std::filesystem::path &folder) : folder_(folder)
    {
        mounted_ = ::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=64k,mode=0700") == 0;
    }
    ~FullDisk()
    {
        if (mounted_)
            ::umount2(folder_.c_str(), MNT_DETACH);
    }
    FullDisk(const FullDisk &) = delete;
    FullDisk &operator=(const FullDisk &) = delete;

    bool mounted() const { return mounted_; }

    // Takes every free block; answers whether the disk ended up full.
    bool fill()
    {
        const int fd = ::open((folder_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const std::string block(512, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

  private:
    std::filesystem::path folder_;
    bool mounted_ = false;
};

// Every write that grows a file fails ("File too large") while this lives, as on a disk with
// no block left; the limit only covers this process.
class NoFileGrowth {
  public:
    NoFileGrowth()
    {
        previous_handler_ = std::signal(SIGXFSZ, SIG_IGN);
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        rlimit none = previous_;
        none.rlim_cur = 0;
        ::setrlimit(RLIMIT_FSIZE, &none);
    }
    ~NoFileGrowth()
    {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        std::signal(SIGXFSZ, previous_handler_);
    }
    NoFileGrowth(const NoFileGrowth &) = delete;
    NoFileGrowth &operator=(const NoFileGrowth &) = delete;

  private:
    rlimit previous_{};
    void (*previous_handler_)(int) = nullptr;
};

// The new copy of settings.json cannot be written on a full disk, but the old file's own room
// takes the shorter text without the session: the sign-out reaches the disk and succeeds.
TEST_F(Session, LogoutOnAFullDiskRewritesTheFileInPlaceWithoutTheToken)
{
    FullDisk disk(app.settings_path.parent_path());
    if (!disk.mounted())
        GTEST_SKIP() << "mounting a small file system needs root";
    sign_in_as("alice");
    ASSERT_TRUE(save_settings(app.settings_path, app.settings).ok());
    ASSERT_TRUE(disk.fill());
    ASSERT_FALSE(save_settings(app.settings_path, app.settings).ok()); // the disk is really full

    ::testing::internal::CaptureStderr();
    const auto answer = run_command([&](Reply reply) { logout(app, reply); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["logged_in"], false);
    EXPECT_EQ(read_file(app.settings_path), settings_to_text(app.settings));
    EXPECT_EQ(read_file(app.settings_path).find("tok-alice"), std::string::npos);
    const Settings next_start = load_settings(app.settings_path);
    EXPECT_EQ(next_start.token, "");
    EXPECT_EQ(next_start.server_url, "https://old.example");
    EXPECT_EQ(next_start.theme, "gold");
    EXPECT_EQ(log, "[settings] 无法替换设置文件（No space left on device (os error 28)），已原地改写以退出登录\n");
}

// When not even the shorter text fits, the file goes: the next start is signed out (with the
// default address and preferences), and the answer says that the settings were not written.
TEST_F(Session, LogoutThatCannotWriteAtAllRemovesTheFile)
{
    sign_in_as("alice");
    ASSERT_TRUE(save_settings(app.settings_path, app.settings).ok());
    app.cache.reset(); // closing the cache writes too; only the settings file is under test

    Answer answer;
    {
        NoFileGrowth no_growth; // also for a captured log, so the log line goes unchecked here
        answer = run_command([&](Reply reply) { logout(app, reply); });
    }
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "File too large (os error 27)");
    EXPECT_FALSE(std::filesystem::exists(app.settings_path));
    EXPECT_EQ(load_settings(app.settings_path).token, "");
    EXPECT_EQ(app.settings.token, "");
}

TEST_F(Session, ProfileFieldsAreStoredAndAbsentNameIsNull)
{
    sign_in_as("alice");
    UserProfile profile;
    profile.username = "other";
    profile.display_name = std::nullopt;
    profile.avatar_url = "/avatars/9.png";
    profile.role = "publisher";
    ASSERT_TRUE(update_profile_fields(app, profile).ok());
    EXPECT_EQ(app.settings.username, "alice");
    EXPECT_EQ(app.settings.token, "tok-alice");
    const std::string text = read_file(app.settings_path);
    EXPECT_NE(text.find("\"display_name\": null"), std::string::npos);
    EXPECT_EQ(load_settings(app.settings_path), app.settings);

    make_settings_unwritable();
    profile.role = "user";
    const Status failed = update_profile_fields(app, profile);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
    EXPECT_EQ(app.settings.role, "user");
}

// ---- a start that could not read settings.json

// What the file holds that the start could not read.
Settings stored_record()
{
    Settings settings;
    settings.server_url = "https://a.example";
    settings.token = "tok-a";
    settings.username = "alice";
    settings.display_name = "爱丽丝";
    settings.avatar_url = "/a.png";
    settings.role = "admin";
    settings.cache_retention_days = 7;
    settings.theme = "gold";
    settings.sound_choice = "girl";
    settings.channel_order = {3, 1};
    settings.custom_color = "#00aa00";
    return settings;
}

StoredSession signed_out_on(const std::string &server_url)
{
    return StoredSession{server_url, "", "", std::nullopt, std::nullopt, ""};
}

const StoredSession kCarol{"https://c.example", "tok-c", "carol", "卡罗尔", std::nullopt, "reader"};

using Step = std::function<Answer(AppState &)>;

Answer answer_of(const Status &status)
{
    return Answer{status.ok(), status.ok() ? "" : status.error()};
}

Step preference(void (*apply)(Settings &))
{
    return [apply](AppState &app) { return answer_of(save_app_settings(app, apply)); };
}

Step server(std::string address)
{
    return [address](AppState &app) { return run_command([&](Reply reply) { set_server(app, address, reply); }); };
}

Step sign_out()
{
    return [](AppState &app) { return run_command([&](Reply reply) { logout(app, reply); }); };
}

// What a completed sign-in saves: the account with the address it signed in on; a sign-in that
// cannot be saved does not happen.
Step sign_in(const StoredSession &session)
{
    return [session](AppState &app) {
        return answer_of(save_app_settings(
            app, [session](Settings &settings) { put_session(settings, session); }, UnsavedChange::kDropped));
    };
}

struct RefusedStep {
    Step step;
    bool kept; // the run goes on with the change
};

struct UnreadableStartCase {
    const char *name;
    std::vector<RefusedStep> while_unreadable;
    Step once_readable;
    void (*file)(Settings &stored); // what the file holds afterwards
    StoredSession run;              // the run's own session afterwards
};

void PrintTo(const UnreadableStartCase &c, std::ostream *os)
{
    *os << c.name;
}

void set_sound_boy(Settings &s)
{
    s.sound_choice = "boy";
}
void set_sound_system(Settings &s)
{
    s.sound_choice = "system";
}
void set_theme_dark(Settings &s)
{
    s.theme = "dark";
}
void set_theme_ocean(Settings &s)
{
    s.theme = "ocean";
}
void set_channels_5_2(Settings &s)
{
    s.channel_order = {5, 2};
}

const UnreadableStartCase kUnreadableStartCases[] = {
    {"another_service_typed_on_the_sign_in_screen",
     {{server(kDefaultServerUrl), true}},
     server(" b.example/ "),
     [](Settings &s) { put_session(s, signed_out_on("http://b.example")); },
     signed_out_on("http://b.example")},
    {"the_same_service_spelled_otherwise",
     {{server(kDefaultServerUrl), true}},
     server("HTTPS://A.Example:443/"),
     [](Settings &s) { s.server_url = "https://A.Example:443"; },
     signed_out_on("https://A.Example:443")},
    {"the_run_keeps_its_own_address",
     {{server(kDefaultServerUrl), true}},
     server(kDefaultServerUrl),
     [](Settings &) {},
     signed_out_on(kDefaultServerUrl)},
    {"a_voice_picked_while_refused",
     {{preference(set_sound_boy), true}},
     preference(set_theme_dark),
     [](Settings &s) {
         s.sound_choice = "boy";
         s.theme = "dark";
     },
     signed_out_on(kDefaultServerUrl)},
    {"kept_changes_in_their_order",
     {{preference(set_sound_boy), true}, {preference(set_channels_5_2), true}, {preference(set_sound_system), true}},
     preference(set_theme_ocean),
     [](Settings &s) {
         s.sound_choice = "system";
         s.channel_order = {5, 2};
         s.theme = "ocean";
     },
     signed_out_on(kDefaultServerUrl)},
    {"another_service_while_refused",
     {{server("b.example"), true}},
     preference(set_theme_dark),
     [](Settings &s) {
         s.theme = "dark";
         put_session(s, signed_out_on("http://b.example"));
     },
     signed_out_on("http://b.example")},
    {"signed_out_while_refused",
     {{sign_out(), true}},
     preference(set_theme_dark),
     [](Settings &s) {
         s.theme = "dark";
         put_session(s, signed_out_on(kDefaultServerUrl));
     },
     signed_out_on(kDefaultServerUrl)},
    {"a_refused_sign_in_is_not_kept",
     {{sign_in(kCarol), false}},
     preference(set_theme_dark),
     [](Settings &s) { s.theme = "dark"; },
     signed_out_on(kDefaultServerUrl)},
    {"signed_in_once_readable",
     {{server(kDefaultServerUrl), true}},
     sign_in(kCarol),
     [](Settings &s) { put_session(s, kCarol); },
     kCarol},
};

class UnreadableAtStart : public Session, public ::testing::WithParamInterface<UnreadableStartCase> {};

// The run showed the sign-in screen: it stays signed out until it signs in, whatever the file
// says once it can be read, and the changes it went on with meanwhile are all written, in order.
// A token stays beside the address of the service it was issued by.
TEST_P(UnreadableAtStart, TheRunStaysSignedOutAndItsKeptChangesAreWrittenInOrder)
{
    const auto path = app.settings_path;
    ASSERT_TRUE(save_settings(path, stored_record()).ok());
    std::filesystem::permissions(path, std::filesystem::perms::none);
    const std::string reason = path.string() + "：Permission denied (os error 13)";
    {
        testing::PermissionsEnforced enforced;
        ::testing::internal::CaptureStderr();
        LoadedSettings loaded = read_settings_file(path);
        app.settings = loaded.settings;
        app.settings_unreadable = loaded.unreadable;
        ASSERT_TRUE(app.settings_unreadable.has_value());
        for (const RefusedStep &refused : GetParam().while_unreadable) {
            const Answer answer = refused.step(app);
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, refused.kept ? "设置文件无法读取（" + reason +
                                                      "），暂未写入；更改已在本次运行中生效，文件可读后随下一次保存写入"
                                                : "设置文件无法读取（" + reason +
                                                      "），为免覆盖其中的登录信息和设置，未能保存；请恢复该文件后重试");
        }
        ::testing::internal::GetCapturedStderr();
    }
    std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    ::testing::internal::CaptureStderr();
    const Answer answer = GetParam().once_readable(app);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.text;

    Settings file = stored_record();
    GetParam().file(file);
    EXPECT_EQ(load_settings(path), file);
    Settings run = file;
    put_session(run, GetParam().run);
    EXPECT_EQ(app.settings, run);
    const Json view = run_command([&](Reply reply) { get_session(app, reply); }).json();
    EXPECT_EQ(view["server_url"], GetParam().run.server_url);
    EXPECT_EQ(view["logged_in"], !GetParam().run.token.empty());
    EXPECT_EQ(require_session(app).ok(), !GetParam().run.token.empty());

    // Later saves are ordinary ones, and the session stays where it is in the file.
    ASSERT_TRUE(save_app_settings(app, [](Settings &s) { s.custom_color = "#123456"; }).ok());
    file.custom_color = "#123456";
    EXPECT_EQ(load_settings(path), file);
}

INSTANTIATE_TEST_SUITE_P(Cases, UnreadableAtStart, ::testing::ValuesIn(kUnreadableStartCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tesserin
