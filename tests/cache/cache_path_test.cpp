#include <set>
#include <string>
#include <vector>

#include <QByteArray>
#include <QCryptographicHash>

#include <gtest/gtest.h>

#include "cache/account_file.h"
#include "cache/cache_store.h"

namespace tesserin {
namespace {

struct NameCase {
    const char *label;
    std::string account;
    std::string cleaned;
    // Cleaning changed the name: the file name also carries the whole name's digest.
    bool changed = true;
};

void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << c.label;
}

class CacheFileName : public ::testing::TestWithParam<NameCase> {};

std::string name_digest(const std::string &account)
{
    return QCryptographicHash::hash(QByteArray::fromStdString(account), QCryptographicHash::Sha256)
        .toHex()
        .left(16)
        .toStdString();
}

TEST_P(CacheFileName, CleansTheAccountName)
{
    const NameCase &c = GetParam();
    const auto path = cache_db_path("/data", c.account);
    const std::string file_name = "lorvex_" + c.cleaned + (c.changed ? "~" + name_digest(c.account) : "") + ".db";
    EXPECT_EQ(path, std::filesystem::path("/data") / "cache" / file_name);
}

std::string repeat(const std::string &piece, int times)
{
    std::string text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Names, CacheFileName,
    ::testing::Values(NameCase{"plain", "reader", "reader", false}, NameCase{"space_and_slash", "a b/c", "a_b_c"},
                      NameCase{"punctuation_replaced", "a?b*c:d", "a_b_c_d"},
                      NameCase{"hyphen_dot_kept", "x.y-z_w", "x.y-z_w", false},
                      NameCase{"parent_folder_stays_inside", "../x", ".._x"},
                      NameCase{"underscores_trimmed", "__x__", "x"}, NameCase{"replaced_then_trimmed", "!a!", "a"},
                      NameCase{"empty_is_guest", "", "guest"}, NameCase{"only_replaced_is_guest", "!!", "guest"},
                      NameCase{"only_underscores_is_guest", "___", "guest"},
                      NameCase{"guest_itself", "guest", "guest", false},
                      NameCase{"chinese_kept", "张三", "张三", false},
                      // Vowel signs are alphabetic marks and stay; the virama is not alphabetic.
                      NameCase{"devanagari_marks", "हिन्दी", "हिन_दी"},
                      NameCase{"other_numbers_kept", "①Ⓐ", "①Ⓐ", false}, NameCase{"emoji_replaced", "a😀b", "a_b"},
                      NameCase{"invalid_utf8_replaced",
                               "a\xFF"
                               "b",
                               "a_b"},
                      NameCase{"exactly_48_kept", repeat("a", 48), repeat("a", 48), false},
                      NameCase{"cut_after_48", repeat("a", 60), repeat("a", 48)},
                      NameCase{"cut_counts_characters_not_bytes", repeat("张", 60), repeat("张", 48)},
                      NameCase{"cut_after_trim", "__" + repeat("b", 50), repeat("b", 48)},
                      NameCase{"cut_keeps_trailing_low_line", "_" + repeat("a", 47) + "_bbb", repeat("a", 47) + "_"}),
    [](const auto &info) { return std::string(info.param.label); });

// Names that clean alike are still other accounts: each keeps a file of its own, on its first
// service and on any other.
TEST(CacheFileName, LookAlikeNamesNeverShareAFile)
{
    const std::vector<std::string> names = {
        "zed", "zed_",  "__zed", "zed?", "zed/", "zed ", repeat("n", 48), repeat("n", 49), repeat("n", 48) + "x",
        "",    "guest", "!!",    "___"};
    std::set<std::filesystem::path> first_files;
    std::set<std::filesystem::path> service_files;
    for (const std::string &name : names) {
        first_files.insert(cache_db_path("/data", name));
        service_files.insert(service_cache_path("/data", "http://a.example", name));
    }
    EXPECT_EQ(first_files.size(), names.size());
    EXPECT_EQ(service_files.size(), names.size());
}

} // namespace
} // namespace tesserin
