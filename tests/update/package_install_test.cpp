/*
 * Tests of install_package, which takes a package archive, an install prefix, the program's path
 * inside the package and the machine kind, and puts the package's files in place. InstalledTree
 * from the fixture prepares a prefix whose snapshot maps each file to its contents, so tests
 * compare the tree before and after. A success must leave only the package's files plus unrelated
 * existing ones. A refusal must leave the tree and a file outside the prefix unchanged.
 */
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/case_names.h"
#include "support/helpers.h"
#include "update/package_install.h"
#include "update_fixture.h"

namespace tesserin {
namespace {

namespace fs = std::filesystem;
using testing::PackageEntry;

// The machine these tests install for, whatever machine runs them.
constexpr ExecutableKind kMachine = testing::kElfX86_64;

// Built once and reused, so the package and the expected tree compare against the same bytes.
const std::string &new_program()
{
    static const std::string bytes = testing::program_file(kMachine, "new program");
    return bytes;
}

std::vector<PackageEntry> release_tree()
{
    // Only the program entry states a mode, 0755; the desktop entry is expected to come out 0644
    // below.
    return {{"bin/tesserin", new_program(), 0755},
            {"share/applications/tesserin.desktop", "new entry"},
            {"share/icons/hicolor/256x256/apps/tesserin.png", "new icon"},
            {"share/doc/tesserin/README", "new readme"}};
}

ino_t inode_of(const fs::path &path)
{
    // The result of stat is not checked; for a missing path the zeroed struct gives inode 0.
    struct stat info {};
    ::stat(path.c_str(), &info);
    return info.st_ino;
}

TEST(PackageInstall, ReplacesTheInstalledTreeAndKeepsOtherFiles)
{
    testing::TempDir folder;
    testing::InstalledTree tree(folder / "prefix");
    // Taken before installing so the inode can show afterwards whether a new file replaced the
    // program or it was written in place.
    const ino_t old_program = inode_of(tree.prefix / "bin/tesserin");

    const Status status = install_package(testing::make_package(release_tree()), tree.prefix, "bin/tesserin", kMachine);
    ASSERT_TRUE(status.ok()) << status.error();

    // share/notes.txt exists beforehand and is not in the package; it must survive the install.
    const std::map<std::string, std::string> expected = {{"bin/tesserin", new_program()},
                                                         {"share/applications/tesserin.desktop", "new entry"},
                                                         {"share/icons/hicolor/256x256/apps/tesserin.png", "new icon"},
                                                         {"share/doc/tesserin/README", "new readme"},
                                                         {"share/notes.txt", "not part of any package"}};
    EXPECT_EQ(tree.snapshot(), expected) << "no staging or backup file is left behind";
    // A new file took the old one's name; the running program's file was never written into.
    EXPECT_NE(inode_of(tree.prefix / "bin/tesserin"), old_program);
    // Masks to the nine permission bits so special bits don't enter the comparison.
    EXPECT_EQ(fs::status(tree.prefix / "bin/tesserin").permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(fs::status(tree.prefix / "share/applications/tesserin.desktop").permissions() & fs::perms::all,
              fs::perms(0644));
}

TEST(PackageInstall, InstallsIntoAnEmptyPrefix)
{
    testing::TempDir folder;
    const Status status =
        install_package(testing::make_package(release_tree()), folder / "fresh", "bin/tesserin", kMachine);
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(testing::read_file(folder / "fresh/bin/tesserin"), new_program());
}

TEST(PackageInstall, NeverGivesSpecialOrWorldWritableModes)
{
    testing::TempDir folder;
    testing::InstalledTree tree(folder / "prefix");
    std::vector<PackageEntry> entries = release_tree();
    // Set-user-id plus world-writable: the install must drop both and keep 0755.
    entries[0].mode = 04777;
    ASSERT_TRUE(install_package(testing::make_package(entries), tree.prefix, "bin/tesserin", kMachine).ok());
    // Includes set_uid in the mask so that bit's presence would fail the comparison.
    EXPECT_EQ(fs::status(tree.prefix / "bin/tesserin").permissions() & (fs::perms::all | fs::perms::set_uid),
              fs::perms(0755));
}

struct RefusedPackage {
    const char *name;
    std::function<std::string()> package;
    const char *error; // start of the expected text
};

class PackageRefusal : public ::testing::TestWithParam<RefusedPackage> {};

TEST_P(PackageRefusal, LeavesTheInstalledTreeAsItWas)
{
    testing::TempDir folder;
    testing::InstalledTree tree(folder / "prefix");
    // A file beside the prefix, which the escaping paths aim at and which must keep its contents.
    std::ofstream(folder / "outside") << "outside";
    const auto before = tree.snapshot();

    const Status status = install_package(GetParam().package(), tree.prefix, "bin/tesserin", kMachine);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind(GetParam().error, 0), 0u) << status.error();
    EXPECT_EQ(tree.snapshot(), before);
    EXPECT_EQ(testing::read_file(folder / "outside"), "outside");
}

// Appends one entry to a valid release, so each refusal comes from that entry alone.
std::string with_extra(PackageEntry extra)
{
    std::vector<PackageEntry> entries = release_tree();
    entries.push_back(std::move(extra));
    return testing::make_package(entries);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackageRefusal,
    ::testing::Values(
        RefusedPackage{"not an archive", [] { return std::string("plain text, not gzip"); }, "更新包无法解开"},
        RefusedPackage{"truncated archive",
                       [] {
                           const std::string whole = testing::make_package(release_tree());
                           // Half of a valid archive must be refused as unreadable rather than
                           // installed in part.
                           return whole.substr(0, whole.size() / 2);
                       },
                       "更新包无法解开"},
        RefusedPackage{"no program",
                       [] {
                           return testing::make_package({{"share/applications/tesserin.desktop", "x"}});
                       },
                       "更新包中没有程序文件 bin/tesserin"},
        RefusedPackage{"parent folder escape",
                       [] {
                           return with_extra({"../outside", "overwritten"});
                       },
                       "更新包中含有越出安装目录的路径"},
        RefusedPackage{"nested escape",
                       [] {
                           return with_extra({"share/../../outside", "overwritten"});
                       },
                       "更新包中含有越出安装目录的路径"},
        RefusedPackage{"absolute path",
                       [] {
                           return with_extra({"/tmp/tesserin-absolute", "x"});
                       },
                       "更新包中含有越出安装目录的路径"},
        RefusedPackage{"symbolic link",
                       [] {
                           // A symbolic link entry is refused as unsupported, whatever it points
                           // at.
                           return with_extra({"bin/tesserin-link", "/etc/passwd", 0777, PackageEntry::Kind::Symlink});
                       },
                       "更新包中含有不支持的条目"},
        RefusedPackage{"file over an installed folder",
                       [] {
                           // A file entry whose path is an existing folder of the installed tree.
                           return with_extra({"share/applications", "x"});
                       },
                       "更新包中的文件与已安装的目录同名"},
        RefusedPackage{"repeated file",
                       [] {
                           // "./bin/tesserin" names the same path as bin/tesserin, so paths must
                           // be normalized before duplicates are found.
                           return with_extra({"./bin/tesserin", "second"});
                       },
                       "更新包中有重复的文件"},
        RefusedPackage{"program for another processor",
                       [] {
                           std::vector<PackageEntry> entries = release_tree();
                           // The expected text is the same one check_executable_kind gives for
                           // this pair of machines.
                           entries[0].content = testing::program_file(testing::kElfAArch64, "new program");
                           return testing::make_package(entries);
                       },
                       "更新包中的程序是为其他处理器构建的（aarch64），本机为 x86_64"},
        RefusedPackage{"program that is not one",
                       [] {
                           std::vector<PackageEntry> entries = release_tree();
                           entries[0].content = "#!/bin/sh\necho new program\n";
                           return testing::make_package(entries);
                       },
                       "更新包中的程序文件不是本系统可运行的程序"}),
    [](const auto &info) { return testing::case_slug(info.param.name); });

// A failure after some files are staged (here: a folder cannot be made because a file has its
// name) removes every staged file and replaces nothing.
TEST(PackageInstall, FailureWhileStagingReplacesNothing)
{
    testing::TempDir folder;
    testing::InstalledTree tree(folder / "prefix");
    // A regular file where the package needs the share/doc folder makes folder creation fail
    // partway through staging.
    std::ofstream(tree.prefix / "share/doc") << "a file where a folder is needed";
    const auto before = tree.snapshot();

    const Status status = install_package(testing::make_package(release_tree()), tree.prefix, "bin/tesserin", kMachine);
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().rfind("无法创建目录", 0), 0u) << status.error();
    EXPECT_EQ(tree.snapshot(), before);
}

} // namespace
} // namespace tesserin
