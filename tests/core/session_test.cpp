#include <csignal>
#include <fstream>
#include <iterator>
#include <string>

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

TEST_F(Session, SetServerKeepsTheAccountAndSaves)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    const auto answer = run_command([&](Reply reply) { set_server(app, " new.example/ ", reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["server_url"], "http://new.example");
    EXPECT_EQ(answer.json()["logged_in"], true);
    EXPECT_EQ(load_settings(app.settings_path).server_url, "http://new.example");
    EXPECT_EQ(load_settings(app.settings_path).token, "tok-alice");
    EXPECT_TRUE(feed);
    EXPECT_NE(app.cache, nullptr);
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

} // namespace
} // namespace tesserin
