#include "core/utf8.h"

#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "core/white_space.h"
#include "support/case_names.h"

namespace tesserin {
namespace {

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSequenceOnce)
{
    EXPECT_EQ(decode_utf8_lossy("ok \xe4\xb8\xad"), "ok \xe4\xb8\xad");
    EXPECT_EQ(decode_utf8_lossy("\xf0\x9f\x98"), "\xEF\xBF\xBD");         // truncated 4-byte form
    EXPECT_EQ(decode_utf8_lossy("\xc0\xaf"), "\xEF\xBF\xBD\xEF\xBF\xBD"); // overlong: two bytes, two marks
    EXPECT_EQ(decode_utf8_lossy("\xed\xa0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"); // surrogate
}

struct ScalarCase {
    const char *name;
    std::string_view text;
    std::optional<char32_t> scalar;
    std::size_t next_position;
};

std::string describe(const ScalarCase &c)
{
    return c.name;
}

class NextScalar : public ::testing::TestWithParam<ScalarCase> {};

TEST_P(NextScalar, DecodesOrStepsOverOneByte)
{
    std::size_t position = 0;
    EXPECT_EQ(next_utf8_scalar(GetParam().text, position), GetParam().scalar);
    EXPECT_EQ(position, GetParam().next_position);
    EXPECT_EQ(is_valid_utf8(GetParam().text),
              GetParam().scalar.has_value() && GetParam().next_position == GetParam().text.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, NextScalar,
                         ::testing::Values(ScalarCase{"ascii", "a", U'a', 1},
                                           ScalarCase{"two_bytes", "\xc3\xa9", U'é', 2},
                                           ScalarCase{"ideograph", "\xe4\xb8\xad", U'中', 3},
                                           ScalarCase{"four_bytes", "\xf0\x9f\x98\x80", U'\U0001F600', 4},
                                           ScalarCase{"overlong_space", "\xc0\xa0", std::nullopt, 1},
                                           ScalarCase{"overlong_three_bytes", "\xe0\x80\xa0", std::nullopt, 1},
                                           ScalarCase{"surrogate", "\xed\xa0\x80", std::nullopt, 1},
                                           ScalarCase{"beyond_unicode", "\xf4\x90\x80\x80", std::nullopt, 1},
                                           ScalarCase{"stray_continuation", "\x80", std::nullopt, 1},
                                           ScalarCase{"cut_short", "\xe4\xb8", std::nullopt, 1}),
                         testing::NamedByDescription{});

struct TrimCase {
    const char *name;
    std::string_view text;
    std::string_view trimmed;
};

std::string describe(const TrimCase &c)
{
    return c.name;
}

class TrimWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, StopsAtAnythingButWellFormedWhiteSpace)
{
    EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed);
}

// Only well-formed white space is trimmed: an overlong form of a space is not text at all.
INSTANTIATE_TEST_SUITE_P(Cases, TrimWhiteSpace,
                         ::testing::Values(TrimCase{"ascii_blanks", " \t a b \n", "a b"},
                                           TrimCase{"ideographic_space", "\xe3\x80\x80x\xe3\x80\x80", "x"},
                                           TrimCase{"overlong_space_front", "\xc0\xa0x", "\xc0\xa0x"},
                                           TrimCase{"overlong_space_back", "x\xe0\x80\xa0", "x\xe0\x80\xa0"},
                                           TrimCase{"invalid_byte_stops_trim", " \xff ", "\xff"}),
                         testing::NamedByDescription{});

} // namespace
} // namespace tesserin
