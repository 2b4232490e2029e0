/*
 * Tests for version parsing and ordering. Listed pairs must compare strictly lower-then-higher in
 * both directions. Strings that differ only by build metadata or a leading "v" must compare equal.
 * Malformed strings must yield no value from parse_version.
 */
#include <gtest/gtest.h>

#include "support/case_names.h"
#include "update/version.h"

namespace tesserin {
namespace {

// One ordering case, where lower must sort strictly before higher.
struct OrderCase {
    const char *lower;
    const char *higher;
};

class VersionOrder : public ::testing::TestWithParam<OrderCase> {};

TEST_P(VersionOrder, LowerPrecedesHigher)
{
    const auto lower = parse_version(GetParam().lower);
    const auto higher = parse_version(GetParam().higher);
    // A fatal assert stops the test before an empty optional is dereferenced.
    ASSERT_TRUE(lower && higher);
    EXPECT_LT(compare_versions(*lower, *higher), 0);
    // Checking the reversed call as well catches a comparison that returns the same sign whichever
    // way round it is called.
    EXPECT_GT(compare_versions(*higher, *lower), 0);
}

// Numeric parts compare as numbers, a pre-release precedes its release, and pre-release
// identifiers follow the semantic-versioning order.
INSTANTIATE_TEST_SUITE_P(Cases, VersionOrder,
                         ::testing::Values(OrderCase{"0.9.0", "0.9.1"}, OrderCase{"0.9.9", "0.10.0"},
                                           OrderCase{"0.9.0", "1.0.0"}, OrderCase{"1.9.9", "1.10.0"},
                                           OrderCase{"1.0.0-rc.1", "1.0.0"}, OrderCase{"1.0.0-alpha", "1.0.0-alpha.1"},
                                           OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
                                           OrderCase{"1.0.0-beta.2", "1.0.0-beta.11"},
                                           OrderCase{"1.0.0-beta.11", "1.0.0-rc.1"}, OrderCase{"0.9.0", "v0.9.1"}),
                         [](const auto &info) {
                             // Each generated test name is built from both strings of the pair.
                             return testing::case_slug(std::string(info.param.lower) + " " + info.param.higher);
                         });

TEST(VersionOrder, EqualWhenOnlyBuildMetadataOrPrefixDiffers)
{
    // Each pair must parse and compare as zero. The streamed inputs show which pair failed.
    for (const auto &[a, b] : {std::pair{"0.9.0", "0.9.0+build.7"}, std::pair{"0.9.0", "v0.9.0"}}) {
        const auto x = parse_version(a), y = parse_version(b);
        ASSERT_TRUE(x && y) << a << " " << b;
        EXPECT_EQ(compare_versions(*x, *y), 0) << a << " " << b;
    }
}

class InvalidVersion : public ::testing::TestWithParam<const char *> {};

TEST_P(InvalidVersion, IsRefused)
{
    // The cases cover too few or too many parts, leading zeros, a non-numeric part, empty
    // pre-release identifiers, surrounding spaces, non-versions and a numeric part too large to
    // hold.
    EXPECT_FALSE(parse_version(GetParam()).has_value());
}

INSTANTIATE_TEST_SUITE_P(Cases, InvalidVersion,
                         ::testing::Values("", "0.9", "0.9.0.1", "01.9.0", "0.9.x", "0.9.0-", "0.9.0-01", "0.9.0-a..b",
                                           " 0.9.0", "0.9.0 ", "latest", "99999999999999999999.0.0"),
                         [](const auto &info) {
                             // Prefixing the index keeps each name distinct even when two inputs
                             // slug alike.
                             return testing::case_slug(std::to_string(info.index) + " " + info.param);
                         });

} // namespace
} // namespace tesserin
