#include "models/json.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace tesserin {
namespace {

struct ParseCase {
    const char *name;
    std::string text;
    bool accepted;
};

void PrintTo(const ParseCase &c, std::ostream *os)
{
    *os << c.name;
}

class ParseStrictTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseStrictTest, AcceptsExactlyOneWellFormedValue)
{
    const auto &c = GetParam();
    EXPECT_EQ(parse_strict(c.text).has_value(), c.accepted) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseStrictTest,
    ::testing::Values(ParseCase{"object", R"({"a":1,"b":[true,null,"x"]})", true},
                      ParseCase{"trailing_json_whitespace", "[1] \t\r\n", true},
                      ParseCase{"leading_whitespace", " \n{}", true}, ParseCase{"scalar", "42", true},
                      ParseCase{"trailing_text", "[1] x", false}, ParseCase{"second_value", "[1][2]", false},
                      ParseCase{"trailing_form_feed", "[1]\f", false}, ParseCase{"trailing_nbsp", "[1]\xC2\xA0", false},
                      ParseCase{"empty", "", false}, ParseCase{"only_whitespace", "  ", false},
                      ParseCase{"invalid_utf8_in_string", "\"\xC3\x28\"", false},
                      ParseCase{"overlong_utf8", "\"\xC0\xAF\"", false},
                      ParseCase{"encoded_surrogate", "\"\xED\xA0\x80\"", false},
                      ParseCase{"unfinished_surrogate_escape", R"("\ud8")", false},
                      ParseCase{"paired_surrogate_escape", R"("\ud83d\ude00")", true},
                      ParseCase{"valid_utf8", "\"\xE5\xAE\x9E\xE6\x97\xB6\"", true},
                      ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", false}, ParseCase{"comment", "/* c */ {}", false},
                      ParseCase{"trailing_comma", "[1,]", false}, ParseCase{"single_quotes", "{'a':1}", false},
                      ParseCase{"number_overflowing_double", "1e400", false},
                      ParseCase{"nesting_within_limit", std::string(100, '[') + std::string(100, ']'), true},
                      ParseCase{"nesting_beyond_limit", std::string(100000, '[') + std::string(100000, ']'), false}),
    [](const auto &info) { return std::string(info.param.name); });

// A string holding a surrogate escape, and the UTF-8 text it reads as.
struct SurrogateCase {
    const char *name;
    std::string text;
    std::string expected;
};

void PrintTo(const SurrogateCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr const char *kReplacement = "\xEF\xBF\xBD";

class SurrogateEscapeTest : public ::testing::TestWithParam<SurrogateCase> {};

TEST_P(SurrogateEscapeTest, LoneHalvesReadAsTheReplacementCharacterAndPairsAsTheirCharacter)
{
    const auto &c = GetParam();
    const auto value = parse_strict(c.text);
    ASSERT_TRUE(value) << c.text;
    ASSERT_TRUE(value->is_string());
    EXPECT_EQ(value->get<std::string>(), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Strings, SurrogateEscapeTest,
    ::testing::Values(
        SurrogateCase{"lone_high", R"("\ud800")", kReplacement},
        SurrogateCase{"lone_low_inside_text", R"("a\udc00b")", std::string("a") + kReplacement + "b"},
        SurrogateCase{"upper_case_digits", R"("\uD800x")", std::string(kReplacement) + "x"},
        SurrogateCase{"pair", R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
        SurrogateCase{"high_before_a_pair", R"("\ud83d\ud83d\ude00")", std::string(kReplacement) + "\xF0\x9F\x98\x80"},
        SurrogateCase{"pair_in_the_wrong_order", R"("\ude00\ud83d")", std::string(kReplacement) + kReplacement},
        SurrogateCase{"high_before_another_escape", R"("\ud800\u0041\n")", std::string(kReplacement) + "A\n"},
        SurrogateCase{"high_at_the_end", R"("x\udbff")", std::string("x") + kReplacement},
        SurrogateCase{"escaped_backslash_is_plain_text", R"("\\ud800")", "\\ud800"},
        SurrogateCase{"escaped_backslash_then_lone_half", R"("\\\ud800")", std::string("\\") + kReplacement},
        SurrogateCase{"other_escapes_untouched", R"("\"\/\t\u00e9")", "\"/\t\xC3\xA9"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(SurrogateEscapeTest, KeysAndNestedValuesAreRepairedAndTheRestStaysStrict)
{
    const auto value = parse_strict(R"({"\udc01":["\ud800",1],"b":"\ud83d\ude00"})");
    ASSERT_TRUE(value);
    EXPECT_EQ(to_compact(*value),
              std::string("{\"") + kReplacement + "\":[\"" + kReplacement + "\",1],\"b\":\"\xF0\x9F\x98\x80\"}");
    EXPECT_FALSE(parse_strict(R"(["\ud800"] x)"));
    EXPECT_FALSE(parse_strict(R"(["\ud800",])"));
    const auto repeated = parse_strict(R"({"a":"\ud800","a":1})");
    ASSERT_TRUE(repeated);
    EXPECT_TRUE(is_repeated_key((*repeated)["a"]));
}

TEST(SurrogateEscapeTest, TextWithoutLoneHalvesIsNotCopied)
{
    EXPECT_FALSE(replace_lone_surrogate_escapes(R"({"a":"\ud83d\ude00 \\ud800 \u4e2d"})"));
    EXPECT_EQ(replace_lone_surrogate_escapes(R"(["\uDC00",1])"), std::optional<std::string>(R"(["\ufffd",1])"));
}

// Which keys of a parsed text hold the repeated-key marker, as JSON pointers.
struct RepeatedKeyCase {
    const char *name;
    std::string text;
    std::vector<std::string> marked;
};

void PrintTo(const RepeatedKeyCase &c, std::ostream *os)
{
    *os << c.name;
}

// An object with keys k0 … k{count-1}, then `repeated` once more.
std::string many_keys(int count, const std::vector<int> &repeated)
{
    std::string text = "{";
    for (int i = 0; i < count; ++i)
        text += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":" + std::to_string(i);
    for (int i : repeated)
        text += ",\"k" + std::to_string(i) + "\":[]";
    return text + "}";
}

void collect_marked(const Json &value, const std::string &pointer, std::vector<std::string> &marked)
{
    if (is_repeated_key(value)) {
        marked.push_back(pointer);
        return;
    }
    if (value.is_object()) {
        for (const auto &[key, item] : value.items())
            collect_marked(item, pointer + "/" + key, marked);
    } else if (value.is_array()) {
        for (std::size_t i = 0; i < value.size(); ++i)
            collect_marked(value[i], pointer + "/" + std::to_string(i), marked);
    }
}

class RepeatedKeyTest : public ::testing::TestWithParam<RepeatedKeyCase> {};

TEST_P(RepeatedKeyTest, IsKeptOnceHoldingTheMarker)
{
    const auto &c = GetParam();
    auto value = parse_strict(c.text);
    ASSERT_TRUE(value) << c.text;
    std::vector<std::string> marked;
    collect_marked(*value, "", marked);
    EXPECT_EQ(marked, c.marked);
}

INSTANTIATE_TEST_SUITE_P(Texts, RepeatedKeyTest,
                         ::testing::Values(RepeatedKeyCase{"equal_values", R"({"a":1,"a":1})", {"/a"}},
                                           RepeatedKeyCase{
                                               "other_keys_untouched", R"({"a":1,"b":2,"a":{"c":3},"d":4})", {"/a"}},
                                           RepeatedKeyCase{"three_times", R"({"a":1,"a":2,"a":3})", {"/a"}},
                                           RepeatedKeyCase{"nested_in_array", R"([{"x":{"k":1,"k":2}}])", {"/0/x/k"}},
                                           RepeatedKeyCase{"same_key_in_sibling_objects", R"([{"k":1},{"k":2}])", {}},
                                           RepeatedKeyCase{"same_key_at_two_depths", R"({"k":{"k":1}})", {}},
                                           RepeatedKeyCase{"keys_differing_in_case", R"({"k":1,"K":2})", {}},
                                           RepeatedKeyCase{"repeat_inside_a_repeated_value",
                                                           R"({"a":1,"a":{"b":1,"b":2},"c":{"b":1,"b":2}})",
                                                           {"/a", "/c/b"}},
                                           RepeatedKeyCase{"large_object", many_keys(40, {3, 39, 3}), {"/k3", "/k39"}},
                                           RepeatedKeyCase{"large_object_without_repeats", many_keys(40, {}), {}}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ParseStrictTest, KeepsKeyOrderOfTheText)
{
    auto value = parse_strict(R"({"z":1,"a":2,"m":3})");
    ASSERT_TRUE(value);
    EXPECT_EQ(to_compact(*value), R"({"z":1,"a":2,"m":3})");
}

TEST(ToCompactTest, WritesNoBlanksAndNonAsciiUnescaped)
{
    Json value = Json::object();
    value["标题"] = "实时 \"资讯\"\n\\";
    value["list"] = Json::array({1, -2, 3.5, nullptr, false});
    EXPECT_EQ(to_compact(value), "{\"标题\":\"实时 \\\"资讯\\\"\\n\\\\\",\"list\":[1,-2,3.5,null,false]}");
}

TEST(ToCompactTest, EscapesControlCharacters)
{
    EXPECT_EQ(to_compact(Json(std::string("a\x01"
                                          "b"))),
              R"("a\u0001b")");
}

TEST(ToCompactTest, ReplacesBytesThatAreNotUtf8InsteadOfFailing)
{
    EXPECT_EQ(to_compact(Json(std::string("a\xFF"))), "\"a\xEF\xBF\xBD\"");
}

struct IntegerCase {
    const char *name;
    const char *text;
    bool int64;
    bool uint32;
};

void PrintTo(const IntegerCase &c, std::ostream *os)
{
    *os << c.name;
}

class IntegerKindTest : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerKindTest, OnlyIntegersWrittenAsIntegersWithinRange)
{
    const auto &c = GetParam();
    auto value = parse_strict(c.text);
    ASSERT_TRUE(value) << c.text;
    EXPECT_EQ(is_int64(*value), c.int64);
    EXPECT_EQ(is_uint32(*value), c.uint32);
    EXPECT_EQ(as_int64(*value).has_value(), c.int64);
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, IntegerKindTest,
    ::testing::Values(IntegerCase{"zero", "0", true, true}, IntegerCase{"thirty", "30", true, true},
                      IntegerCase{"negative", "-1", true, false}, IntegerCase{"negative_zero", "-0", true, true},
                      IntegerCase{"uint32_max", "4294967295", true, true},
                      IntegerCase{"beyond_uint32", "4294967296", true, false},
                      IntegerCase{"int64_max", "9223372036854775807", true, false},
                      IntegerCase{"beyond_int64", "9223372036854775808", false, false},
                      IntegerCase{"int64_min", "-9223372036854775808", true, false},
                      IntegerCase{"below_int64", "-9223372036854775809", false, false},
                      IntegerCase{"uint64_max", "18446744073709551615", false, false},
                      IntegerCase{"fraction", "30.0", false, false}, IntegerCase{"exponent", "1e3", false, false},
                      IntegerCase{"string_of_digits", "\"30\"", false, false},
                      IntegerCase{"null", "null", false, false}, IntegerCase{"boolean", "true", false, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(IntegerKindTest, AsInt64GivesTheValueAtBothEnds)
{
    EXPECT_EQ(as_int64(*parse_strict("9223372036854775807")), INT64_MAX);
    EXPECT_EQ(as_int64(*parse_strict("-9223372036854775808")), INT64_MIN);
    EXPECT_EQ(as_int64(*parse_strict("-3")), -3);
}

} // namespace
} // namespace tesserin
