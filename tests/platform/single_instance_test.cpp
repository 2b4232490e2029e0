#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include <QLocalServer>
#include <QProcess>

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
    ASSERT_FALSE(first.hand_over_to_running());
    EXPECT_EQ(fs::status(first.lock_path()).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write);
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

// ---- launches in separate processes, as the program is started

constexpr const char *kLauncher = TESSERIN_INSTANCE_LAUNCHER;
constexpr const char *kWaitingLine = "[instance] 另一个启动正在进行，等待它开始监听";
constexpr int kRacingLaunches = 4;
// Every round is a fresh race over the same lock and socket, left behind by the round before.
constexpr int kRaceRounds = 5;

// One started tests/platform/instance_launcher, ended when the object goes.
class Launch {
  public:
    explicit Launch(const QStringList &options = {})
    {
        process_.start(QString::fromUtf8(kLauncher), QStringList{QString(kProfile)} + options);
    }
    ~Launch()
    {
        if (process_.state() != QProcess::NotRunning) {
            process_.kill();
            process_.waitForFinished();
        }
    }

    bool started() { return process_.waitForStarted(); }
    void write(const char *line) { process_.write(line); }
    void go() { write("go\n"); }
    void end_input() { process_.closeWriteChannel(); }
    void kill() { process_.kill(); }

    QStringList lines()
    {
        output_ += process_.readAllStandardOutput();
        return QString::fromUtf8(output_).split('\n', Qt::SkipEmptyParts);
    }
    // What it became: "first", "handed over", or empty while it has not decided.
    QString role()
    {
        const QStringList said = lines();
        return said.isEmpty() ? QString() : said.front();
    }
    int reopened() { return int(lines().count("reopened")); }
    bool logged(const char *line)
    {
        errors_ += process_.readAllStandardError();
        return errors_.contains(line);
    }
    bool ended_well()
    {
        return process_.state() == QProcess::NotRunning && process_.exitStatus() == QProcess::NormalExit &&
               process_.exitCode() == 0;
    }
    bool wait_ended()
    {
        return testing::wait_until([this] { return process_.state() == QProcess::NotRunning; });
    }

  private:
    QProcess process_;
    QByteArray output_;
    QByteArray errors_;
};

// Each launch listens only when told, as the program listens some time after deciding: whoever
// decided to run must be alone even though nobody listens yet.
TEST_F(SingleInstanceTest, OfLaunchesAtTheSameMomentOneRunsAndTheOthersHandOver)
{
    for (int round = 0; round < kRaceRounds; ++round) {
        SCOPED_TRACE(round);
        std::vector<std::unique_ptr<Launch>> launches;
        for (int i = 0; i < kRacingLaunches; ++i) {
            launches.push_back(std::make_unique<Launch>(QStringList{"--listen-on-request"}));
            ASSERT_TRUE(launches.back()->started());
        }
        for (auto &launch : launches)
            launch->go();
        const auto decided = [](const std::unique_ptr<Launch> &l) {
            return l->role() == "first" || l->logged(kWaitingLine);
        };
        ASSERT_TRUE(testing::wait_until([&] { return std::all_of(launches.begin(), launches.end(), decided); }));
        std::vector<Launch *> running;
        for (auto &launch : launches) {
            if (launch->role() == "first")
                running.push_back(launch.get());
        }
        ASSERT_EQ(running.size(), 1u);
        Launch &first = *running.front();
        first.write("listen\n");

        ASSERT_TRUE(testing::wait_until([&] {
            return std::all_of(launches.begin(), launches.end(), [](auto &l) { return !l->role().isEmpty(); });
        }));
        for (auto &launch : launches) {
            if (launch.get() == &first)
                continue;
            EXPECT_EQ(launch->role(), "handed over");
            ASSERT_TRUE(launch->wait_ended());
            EXPECT_TRUE(launch->ended_well());
        }
        EXPECT_TRUE(testing::wait_until([&] { return first.reopened() == kRacingLaunches - 1; })) << first.reopened();
        first.end_input();
        ASSERT_TRUE(first.wait_ended());
        EXPECT_TRUE(first.ended_well());
    }
}

// A launch that finds the profile held by one that is not listening yet waits for it: it hands
// over once the holder listens, and runs itself when the holder dies first (the system drops the
// dead holder's lock).
struct HolderCase {
    const char *name;
    void (*act)(Launch &holder);
    const char *second_becomes;
    int holder_reopened;
};

class LaunchBehindAStartingHolder : public SingleInstanceTest, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(LaunchBehindAStartingHolder, WaitsForTheHolder)
{
    Launch holder({"--listen-on-request"});
    ASSERT_TRUE(holder.started());
    holder.go();
    ASSERT_TRUE(testing::wait_until([&] { return holder.role() == "first"; }));

    Launch second;
    ASSERT_TRUE(second.started());
    second.go();
    ASSERT_TRUE(testing::wait_until([&] { return second.logged(kWaitingLine); }));
    EXPECT_EQ(second.role(), "");

    GetParam().act(holder);
    ASSERT_TRUE(testing::wait_until([&] { return !second.role().isEmpty(); }));
    EXPECT_EQ(second.role(), GetParam().second_becomes);
    EXPECT_TRUE(testing::wait_until([&] { return holder.reopened() == GetParam().holder_reopened; }));
    EXPECT_EQ(holder.reopened(), GetParam().holder_reopened);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchBehindAStartingHolder,
    ::testing::Values(HolderCase{"holder starts listening", [](Launch &holder) { holder.write("listen\n"); },
                                 "handed over", 1},
                      HolderCase{"holder dies before listening", [](Launch &holder) { holder.kill(); }, "first", 0}),
    [](const auto &info) { return testing::case_slug(info.param.name); });

} // namespace
} // namespace tesserin
