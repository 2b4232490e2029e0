#include "core/plain_text.h"

#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "support/case_names.h"

namespace tesserin {
namespace {

struct PlainCase {
    const char *name;
    std::string_view markdown;
    std::string_view plain;
};

std::string describe(const PlainCase &c)
{
    return c.name;
}

class PlainText : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainText, IsWhatThePagesMakeOfTheBody)
{
    EXPECT_EQ(plain_text_of_markdown(GetParam().markdown), GetParam().plain);
}

// The expected texts are what the pages' own helper gives for the same bodies; the end-to-end
// check of the probe compares the two on thousands of generated bodies.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlainText,
    ::testing::Values(PlainCase{"picture_removed_with_its_text", "前![图 1](data:image/png;base64,AAAA)后", "前后"},
                      PlainCase{"link_keeps_its_text", "见[来源](https://a.test/x)。", "见来源。"},
                      PlainCase{"picture_text_ends_at_first_bracket", "![a [b](c)](d) e", "](d) e"},
                      PlainCase{"picture_inside_a_link_label", "[![p](q) label](r)", "label"},
                      PlainCase{"unclosed_bracket_stays", "[no close ( here", "[no close ( here"},
                      PlainCase{"bracket_without_paren_stays", "[a] (b) [c](d)", "[a] (b) c"},
                      PlainCase{"markup_deleted_inside_words", "a*b_c~d`e#f>g", "abcdefg"},
                      PlainCase{"markup_between_blanks_joins_them", "a \n*\n b", "a b"},
                      PlainCase{"every_script_white_space_folds",
                                "a\t\n\v\f\r \u00a0\u1680\u2000\u200a\u2028\u2029\u202f\u205f\u3000\ufeffb", "a b"},
                      PlainCase{"next_line_and_zero_width_space_stay", "a\u0085b\u200bc\u180ed",
                                "a\u0085b\u200bc\u180ed"},
                      PlainCase{"ends_trimmed", "  \u3000 x \n\n", "x"},
                      PlainCase{"only_markup_and_blanks", " # > * \n", ""}, PlainCase{"empty", "", ""},
                      PlainCase{"astral_characters", "😀 [𝒳](y)", "😀 𝒳"},
                      PlainCase{"link_across_lines", "[a\nb](c\nd)", "a b"},
                      PlainCase{"list_markers_bars_and_tags_stay", "- 1. | a | <b>", "- 1. | a | <b"}),
    testing::NamedByDescription{});

TEST(Utf16Length, CountsAstralCharactersTwice)
{
    EXPECT_EQ(utf16_length(""), 0u);
    EXPECT_EQ(utf16_length("a中é"), 3u);
    EXPECT_EQ(utf16_length("😀a"), 3u);
}

TEST(Utf16Prefix, KeepsACharacterThatStandsAcrossTheCutWhole)
{
    EXPECT_EQ(utf16_prefix("abc", 2), "ab");
    EXPECT_EQ(utf16_prefix("中文字", 2), "中文");
    EXPECT_EQ(utf16_prefix("a😀b", 2), "a😀"); // the page's own cut then leaves its high surrogate
    EXPECT_EQ(utf16_prefix("a😀b", 3), "a😀");
    EXPECT_EQ(utf16_prefix("ab", 10), "ab");
}

} // namespace
} // namespace tesserin
