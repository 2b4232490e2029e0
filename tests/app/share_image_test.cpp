#include <fstream>
#include <iterator>
#include <optional>

#include <QByteArray>

#include <gtest/gtest.h>

#include "app/share_image.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::read_file;
using testing::run_command;
using testing::TempDir;

// Points the standard folders into a temporary home: no user-dirs.dirs, so Pictures is
// $HOME/Pictures. Restores the previous values at the end.
class ShareImage : public ::testing::Test {
  protected:
    ShareImage()
        : saved_home_(qgetenv("HOME")), saved_config_(qgetenv("XDG_CONFIG_HOME")),
          had_config_(qEnvironmentVariableIsSet("XDG_CONFIG_HOME"))
    {
        qputenv("HOME", QByteArray::fromStdString(dir.path().string()));
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString((dir / "config").string()));
    }

    ~ShareImage() override
    {
        qputenv("HOME", saved_home_);
        if (had_config_)
            qputenv("XDG_CONFIG_HOME", saved_config_);
        else
            qunsetenv("XDG_CONFIG_HOME");
    }

    std::filesystem::path folder() const { return dir / "Pictures" / "Quillary"; }

    testing::Answer save(const std::vector<std::uint8_t> &bytes, const std::string &name)
    {
        return run_command([&](Reply reply) { save_share_image(bytes, name, reply); });
    }

    TempDir dir;

  private:
    QByteArray saved_home_;
    QByteArray saved_config_;
    bool had_config_;
};

struct NameCase {
    const char *name;
    std::string requested;
    std::string stored;
};

void PrintTo(const NameCase &c, std::ostream *os)
{
    *os << c.name;
}

class ShareImageName : public ShareImage, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ShareImageName, IsCleanedAndAnswered)
{
    const std::vector<std::uint8_t> bytes = {0x89, 'P', 'N', 'G', 0, 255};
    const auto answer = save(bytes, GetParam().requested);
    ASSERT_TRUE(answer.ok) << answer.text;
    const std::string expected_path = folder().string() + "/" + GetParam().stored;
    EXPECT_EQ(answer.json(), Json(expected_path));
    EXPECT_EQ(read_file(expected_path), std::string(bytes.begin(), bytes.end()));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), std::filesystem::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ShareImageName,
    ::testing::Values(NameCase{"plain", "海报-1.png", "海报-1.png"}, NameCase{"separators", "a/b:c?.png", "a_b_c_.png"},
                      NameCase{"all_nine", "\"*/:<>?\\|", "_________"}, NameCase{"question_marks", "???", "___"},
                      NameCase{"escape_attempt", "../x.png", ".._x.png"}, NameCase{"empty", "", "分享海报.png"},
                      NameCase{"blanks", "   ", "分享海报.png"},
                      NameCase{"ideographic_spaces", "\u3000\u3000", "分享海报.png"},
                      NameCase{"blanks_kept", " a.png ", " a.png "}, NameCase{"no_extension", "poster", "poster"},
                      NameCase{"control_character_kept", "a\tb.png", "a\tb.png"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(ShareImage, SecondSaveReplacesTheFirst)
{
    const auto first = save({1, 2, 3, 4}, "same.png");
    const auto second = save({9}, "same.png");
    ASSERT_TRUE(first.ok);
    ASSERT_TRUE(second.ok);
    EXPECT_EQ(first.text, second.text);
    EXPECT_EQ(read_file(folder() / "same.png"), std::string(1, '\x09'));
}

// A full disk: the picture under that name, if any, stays whole, and nothing is left beside it.
TEST_F(ShareImage, FailedSaveLeavesNoCutFile)
{
    ASSERT_TRUE(save({1, 2, 3}, "kept.png").ok);
    for (const char *name : {"kept.png", "new.png"}) {
        std::optional<testing::DiskFull> full(std::in_place);
        const auto answer = save(std::vector<std::uint8_t>(64 * 1024, 7), name);
        full.reset();
        ASSERT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.text, "File too large (os error 27)");
    }
    EXPECT_EQ(read_file(folder() / "kept.png"), std::string("\x01\x02\x03", 3));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder()), std::filesystem::directory_iterator()), 1);
}

TEST_F(ShareImage, EmptyBytesWriteAnEmptyFile)
{
    const auto answer = save({}, "empty.png");
    ASSERT_TRUE(answer.ok);
    EXPECT_TRUE(std::filesystem::exists(folder() / "empty.png"));
    EXPECT_EQ(std::filesystem::file_size(folder() / "empty.png"), 0u);
}

TEST_F(ShareImage, NameWithNulIsRejected)
{
    const auto answer = save({1}, std::string("a\0b.png", 7));
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "文件名无效：包含空字符");
    EXPECT_FALSE(std::filesystem::exists(folder() / "a"));
}

TEST_F(ShareImage, DotNamesFailAsTheSystemFailsThem)
{
    for (const std::string name : {".", ".."}) {
        const auto answer = save({1}, name);
        ASSERT_FALSE(answer.ok) << name;
        EXPECT_EQ(answer.text, "Is a directory (os error 21)");
    }
    EXPECT_TRUE(std::filesystem::is_directory(folder())); // created before the write failed
}

TEST_F(ShareImage, FolderBlockedByAFileIsRejected)
{
    std::filesystem::create_directories(dir / "Pictures");
    std::ofstream(dir / "Pictures" / "Quillary") << "x";
    const auto answer = save({1}, "a.png");
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "File exists (os error 17)");
    EXPECT_EQ(read_file(dir / "Pictures" / "Quillary"), "x");
}

TEST_F(ShareImage, UserPicturesFolderIsHonoured)
{
    std::filesystem::create_directories(dir / "config");
    std::ofstream(dir / "config" / "user-dirs.dirs") << "XDG_PICTURES_DIR=\"$HOME/Bilder\"\n";
    const auto answer = save({1}, "a.png");
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json(), Json((dir / "Bilder" / "Quillary" / "a.png").string()));
}

} // namespace
} // namespace tesserin
