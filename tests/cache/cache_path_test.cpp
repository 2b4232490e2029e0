#include <string>

#include <gtest/gtest.h>

#include "cache/account_file.h"
#include "cache/cache_store.h"

namespace tesserin {
namespace {

struct NameCase {
    const char *label;
    std::string account;
    std::string file_name;
};

void PrintTo(const NameCase &c, std::ostream *out)
{
    *out << c.label;
}

class CacheFileName : public ::testing::TestWithParam<NameCase> {};

TEST_P(CacheFileName, CleansTheAccountName)
{
    const NameCase &c = GetParam();
    const auto path = cache_db_path("/data", c.account);
    EXPECT_EQ(path, std::filesystem::path("/data") / "cache" / c.file_name);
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
    ::testing::Values(
        NameCase{"plain", "reader", "lorvex_reader.db"}, NameCase{"space_and_slash", "a b/c", "lorvex_a_b_c.db"},
        NameCase{"punctuation_replaced", "a?b*c:d", "lorvex_a_b_c_d.db"},
        NameCase{"hyphen_dot_kept", "x.y-z_w", "lorvex_x.y-z_w.db"},
        NameCase{"parent_folder_stays_inside", "../x", "lorvex_.._x.db"},
        NameCase{"underscores_trimmed", "__x__", "lorvex_x.db"},
        NameCase{"replaced_then_trimmed", "!a!", "lorvex_a.db"}, NameCase{"empty_is_guest", "", "lorvex_guest.db"},
        NameCase{"only_replaced_is_guest", "!!", "lorvex_guest.db"},
        NameCase{"only_underscores_is_guest", "___", "lorvex_guest.db"},
        NameCase{"chinese_kept", "张三", "lorvex_张三.db"},
        // Vowel signs are alphabetic marks and stay; the virama is not alphabetic.
        NameCase{"devanagari_marks", "हिन्दी", "lorvex_हिन_दी.db"}, NameCase{"other_numbers_kept", "①Ⓐ", "lorvex_①Ⓐ.db"},
        NameCase{"emoji_replaced", "a😀b", "lorvex_a_b.db"},
        NameCase{"invalid_utf8_replaced",
                 "a\xFF"
                 "b",
                 "lorvex_a_b.db"},
        NameCase{"cut_after_48", repeat("a", 60), "lorvex_" + repeat("a", 48) + ".db"},
        NameCase{"cut_counts_characters_not_bytes", repeat("张", 60), "lorvex_" + repeat("张", 48) + ".db"},
        NameCase{"cut_after_trim", "__" + repeat("b", 50), "lorvex_" + repeat("b", 48) + ".db"},
        NameCase{"cut_keeps_trailing_low_line", "_" + repeat("a", 47) + "_bbb", "lorvex_" + repeat("a", 47) + "_.db"}),
    [](const auto &info) { return std::string(info.param.label); });

} // namespace
} // namespace tesserin
