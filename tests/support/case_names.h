#pragma once

#include <cstddef>
#include <sstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tesserin::testing {

// Longer descriptions only make the test list harder to scan; the index keeps names unique.
constexpr std::size_t kCaseSlugMaxLength = 48;

// Test names may hold only letters, digits and underscores, while case data is often UTF-8 or
// punctuation: every other run of bytes becomes one underscore, and a minus sign before a digit
// is spelled out so that -5 and 5 still read differently.
inline std::string case_slug(std::string_view text)
{
    const auto is_alnum = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    };
    std::string slug;
    for (std::size_t i = 0; i < text.size() && slug.size() < kCaseSlugMaxLength; ++i) {
        const char c = text[i];
        if (is_alnum(c)) {
            slug += c;
        } else if (c == '-' && i + 1 < text.size() && text[i + 1] >= '0' && text[i + 1] <= '9' &&
                   (i == 0 || !is_alnum(text[i - 1]))) {
            if (!slug.empty() && slug.back() != '_')
                slug += '_';
            slug += "minus_";
        } else if (!slug.empty() && slug.back() != '_') {
            slug += '_';
        }
    }
    while (!slug.empty() && slug.back() == '_')
        slug.pop_back();
    return slug;
}

inline std::string case_name(std::size_t index, std::string_view text)
{
    const std::string slug = case_slug(text);
    return slug.empty() ? std::to_string(index) : std::to_string(index) + "_" + slug;
}

// A number as stream output spells it (76, 1.1, nan, 1e+12), for descriptions.
template <typename Number> std::string case_number(Number value)
{
    std::ostringstream out;
    out << value;
    return out.str();
}

// Name generator for INSTANTIATE_TEST_SUITE_P: names each case "<index>_<describe(param)>", where
// `describe` is declared next to the case struct (found by argument-dependent lookup).
struct NamedByDescription {
    template <typename Param> std::string operator()(const ::testing::TestParamInfo<Param> &info) const
    {
        return case_name(info.index, describe(info.param));
    }
};

} // namespace tesserin::testing
