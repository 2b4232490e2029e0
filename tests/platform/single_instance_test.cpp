#include <filesystem>
#include <functional>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>

#include <gtest/gtest.h>

#include "platform/single_instance.h"
#include "support/case_names.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

namespace fs = std::filesystem;

// Any account but the one running the tests (nobody, on Debian).
constexpr uid_t kOtherUser = 65534;
constexpr const char *kProfile = "/home/someone/.local/share/app.tesserin.desktop";

void make_folder(const fs::path &folder, fs::perms mode)
{
    fs::create_directories(folder);
    fs::permissions(folder, mode);
}

std::string own_fallback_name()
{
    return "tesserin-" + std::to_string(::geteuid());
}

// Sets an environment variable for the life of the object.
class EnvironmentOverride {
  public:
    EnvironmentOverride(const char *name, const std::string &value)
        : name_(name), had_(qEnvironmentVariableIsSet(name)), old_(qgetenv(name))
    {
        if (value.empty())
            qunsetenv(name);
        else
            qputenv(name, QByteArray::fromStdString(value));
    }
    ~EnvironmentOverride()
    {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

  private:
    const char *name_;
    bool had_;
    QByteArray old_;
};

// A profile with XDG_RUNTIME_DIR pointing at a private folder of its own, and a temporary
// folder of its own in place of the machine's.
class SingleInstanceTest : public ::testing::Test {
  protected:
    SingleInstanceTest()
        : runtime_folder_(made(folder_ / "runtime", fs::perms::owner_all)),
          temp_folder_(made(folder_ / "tmp", fs::perms::all | fs::perms::sticky_bit)),
          runtime_("XDG_RUNTIME_DIR", runtime_folder_.string()), temp_("TMPDIR", temp_folder_.string())
    {
    }

    static fs::path made(const fs::path &folder, fs::perms mode)
    {
        make_folder(folder, mode);
        return folder;
    }
    const fs::path &runtime() const { return runtime_folder_; }

    testing::TempDir folder_;
    fs::path runtime_folder_;
    fs::path temp_folder_;
    EnvironmentOverride runtime_;
    EnvironmentOverride temp_;
};

TEST_F(SingleInstanceTest, SecondLaunchOfTheSameUserReopensTheFirst)
{
    SingleInstance first{QString(kProfile)};
    ASSERT_EQ(first.socket_path().parent_path(), runtime());
    int reopened = 0;
    first.listen([&] { ++reopened; });
    EXPECT_EQ(socket_owner(first.socket_path()), SocketOwner::User);

    SingleInstance second{QString(kProfile)};
    EXPECT_TRUE(second.hand_over_to_running());
    EXPECT_TRUE(testing::wait_until([&] { return reopened == 1; }));

    // Another profile of the same user runs beside it.
    SingleInstance other_profile{QString("/elsewhere")};
    EXPECT_FALSE(other_profile.hand_over_to_running());
}

// Someone else listening under the socket's name must neither hear the request nor make the
// launch end; the launch then takes the name for itself.
TEST_F(SingleInstanceTest, SocketOfAnotherUserIsIgnored)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a socket to another user";
    const fs::path path = SingleInstance(QString(kProfile)).socket_path();
    ASSERT_FALSE(path.empty());
    QLocalServer planted;
    ASSERT_TRUE(planted.listen(QString::fromStdString(path.string())));
    ASSERT_EQ(::chown(path.c_str(), kOtherUser, kOtherUser), 0);
    int overheard = 0;
    QObject::connect(&planted, &QLocalServer::newConnection, [&] { ++overheard; });
    EXPECT_EQ(socket_owner(path), SocketOwner::Other);

    SingleInstance launch{QString(kProfile)};
    EXPECT_FALSE(launch.hand_over_to_running());
    int reopened = 0;
    launch.listen([&] { ++reopened; });
    EXPECT_EQ(socket_owner(path), SocketOwner::User);

    SingleInstance next{QString(kProfile)};
    EXPECT_TRUE(next.hand_over_to_running());
    EXPECT_TRUE(testing::wait_until([&] { return reopened == 1; }));
    EXPECT_EQ(overheard, 0);
    EXPECT_FALSE(planted.hasPendingConnections());
}

enum class Chosen { Runtime, Fallback, None };

struct FolderCase {
    const char *name;
    // Prepares the folders below `base`; answers the value of XDG_RUNTIME_DIR.
    std::function<std::string(const fs::path &base)> arrange;
    Chosen chosen;
    bool needs_root = false;
};

class SocketFolderChoice : public ::testing::TestWithParam<FolderCase> {};

TEST_P(SocketFolderChoice, OnlyAFolderOfTheUsersOwnThatNobodyElseMayEnter)
{
    if (GetParam().needs_root && ::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    testing::TempDir base;
    make_folder(base / "tmp", fs::perms::all | fs::perms::sticky_bit);
    const std::string runtime = GetParam().arrange(base.path());

    const auto folder = instance_socket_folder(runtime, base / "tmp");
    switch (GetParam().chosen) {
    case Chosen::Runtime:
        ASSERT_TRUE(folder.ok()) << folder.error();
        EXPECT_EQ(*folder, fs::path(runtime));
        break;
    case Chosen::Fallback:
        ASSERT_TRUE(folder.ok()) << folder.error();
        EXPECT_EQ(*folder, base / "tmp" / own_fallback_name());
        EXPECT_TRUE(check_private_folder(*folder).ok());
        EXPECT_EQ(fs::status(*folder).permissions() & fs::perms::all, fs::perms::owner_all);
        break;
    case Chosen::None:
        EXPECT_FALSE(folder.ok());
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SocketFolderChoice,
    ::testing::Values(FolderCase{"private runtime folder",
                                 [](const fs::path &base) {
                                     make_folder(base / "run", fs::perms::owner_all);
                                     return (base / "run").string();
                                 },
                                 Chosen::Runtime},
                      FolderCase{"no runtime folder", [](const fs::path &) { return std::string(); }, Chosen::Fallback},
                      FolderCase{"runtime folder missing",
                                 [](const fs::path &base) { return (base / "missing").string(); }, Chosen::Fallback},
                      FolderCase{"relative runtime folder",
                                 [](const fs::path &base) {
                                     make_folder(base / "run", fs::perms::owner_all);
                                     return std::string("run");
                                 },
                                 Chosen::Fallback},
                      FolderCase{"runtime folder open to others",
                                 [](const fs::path &base) {
                                     make_folder(base / "run", fs::perms::all);
                                     return (base / "run").string();
                                 },
                                 Chosen::Fallback},
                      FolderCase{"runtime folder of another user",
                                 [](const fs::path &base) {
                                     make_folder(base / "run", fs::perms::owner_all);
                                     EXPECT_EQ(::chown((base / "run").c_str(), kOtherUser, kOtherUser), 0);
                                     return (base / "run").string();
                                 },
                                 Chosen::Fallback, true},
                      FolderCase{"runtime folder is a link",
                                 [](const fs::path &base) {
                                     make_folder(base / "run", fs::perms::owner_all);
                                     fs::create_directory_symlink(base / "run", base / "link");
                                     return (base / "link").string();
                                 },
                                 Chosen::Fallback},
                      FolderCase{"fallback already private",
                                 [](const fs::path &base) {
                                     make_folder(base / "tmp" / own_fallback_name(), fs::perms::owner_all);
                                     return std::string();
                                 },
                                 Chosen::Fallback},
                      FolderCase{"fallback made by another user",
                                 [](const fs::path &base) {
                                     const fs::path planted = base / "tmp" / own_fallback_name();
                                     make_folder(planted, fs::perms::owner_all);
                                     EXPECT_EQ(::chown(planted.c_str(), kOtherUser, kOtherUser), 0);
                                     return std::string();
                                 },
                                 Chosen::None, true},
                      FolderCase{"fallback open to others",
                                 [](const fs::path &base) {
                                     make_folder(base / "tmp" / own_fallback_name(), fs::perms::all);
                                     return std::string();
                                 },
                                 Chosen::None},
                      FolderCase{"fallback is a link",
                                 [](const fs::path &base) {
                                     make_folder(base / "mine", fs::perms::owner_all);
                                     fs::create_directory_symlink(base / "mine", base / "tmp" / own_fallback_name());
                                     return std::string();
                                 },
                                 Chosen::None}),
    [](const auto &info) { return testing::case_slug(info.param.name); });

// Without a private folder the program still starts; it only gives up coordinating launches.
TEST_F(SingleInstanceTest, WithoutAPrivateFolderEveryLaunchStarts)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to hand a folder to another user";
    EnvironmentOverride no_runtime("XDG_RUNTIME_DIR", "");
    const fs::path planted = temp_folder_ / own_fallback_name();
    make_folder(planted, fs::perms::owner_all);
    ASSERT_EQ(::chown(planted.c_str(), kOtherUser, kOtherUser), 0);

    SingleInstance first{QString(kProfile)};
    EXPECT_TRUE(first.socket_path().empty());
    first.listen([] {});
    SingleInstance second{QString(kProfile)};
    EXPECT_FALSE(second.hand_over_to_running());
    EXPECT_TRUE(fs::is_empty(planted));
}

} // namespace
} // namespace tesserin
