#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "app/window_placement.h"
#include "support/case_names.h"

namespace tesserin {
namespace {

struct PxCase {
    double logical;
    double scale;
    std::int32_t expected;
};

std::string describe(const PxCase &c)
{
    return testing::case_number(c.logical) + " at scale " + testing::case_number(c.scale);
}

void PrintTo(const PxCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class PxTest : public ::testing::TestWithParam<PxCase> {};

TEST_P(PxTest, TruncatesAndClamps)
{
    const PxCase &c = GetParam();
    EXPECT_EQ(px(c.logical, c.scale), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, PxTest,
                         ::testing::Values(PxCase{76, 1.0, 76}, PxCase{76, 2.0, 152}, PxCase{76, 1.1, 83},
                                           PxCase{24, 1.1, 26}, PxCase{300, 1.25, 375}, PxCase{-7, 1.5, -10},
                                           PxCase{76, std::nan(""), 0}, PxCase{1e12, 1.0, 2147483647},
                                           PxCase{-1e12, 1.0, -2147483647 - 1}),
                         testing::NamedByDescription{});

struct BubbleCase {
    PixelRect work_area;
    double scale;
    PixelPoint expected;
};

std::string describe(const BubbleCase &c)
{
    const PixelRect &a = c.work_area;
    return "area " + std::to_string(a.width) + "x" + std::to_string(a.height) + " at " + std::to_string(a.x) + " " +
           std::to_string(a.y) + " scale " + testing::case_number(c.scale);
}

void PrintTo(const BubbleCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class BubblePositionTest : public ::testing::TestWithParam<BubbleCase> {};

TEST_P(BubblePositionTest, SitsInsideTheWorkAreaCorner)
{
    const BubbleCase &c = GetParam();
    EXPECT_EQ(bubble_position(c.work_area, c.scale), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, BubblePositionTest,
                         ::testing::Values(
                             // 1280 x 800 at scale 1: 100 px from the right and bottom edges.
                             BubbleCase{{0, 0, 1280, 800}, 1.0, {1180, 700}},
                             // Scale 2, work area (0, 25, 1440, 875) logical: k = 152 + 48 = 200.
                             BubbleCase{{0, 50, 2880, 1750}, 2.0, {2680, 1600}},
                             // Scale 1.1: the terms are truncated one by one, k = 83 + 26 = 109.
                             BubbleCase{{0, 0, 1000, 1000}, 1.1, {891, 891}},
                             // A second monitor to the right with a panel at the top.
                             BubbleCase{{1920, 32, 1280, 992}, 1.0, {3100, 924}}),
                         testing::NamedByDescription{});

struct ToastCase {
    PixelPoint bubble;
    std::int32_t bubble_height;
    double scale;
    std::optional<PixelRect> work_area;
    PixelPoint expected;
};

std::string describe(const ToastCase &c)
{
    return "bubble at " + std::to_string(c.bubble.x) + " " + std::to_string(c.bubble.y) + " scale " +
           testing::case_number(c.scale) + (c.work_area ? "" : " no monitor");
}

void PrintTo(const ToastCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class ToastPositionTest : public ::testing::TestWithParam<ToastCase> {};

TEST_P(ToastPositionTest, PlacesBesideTheBubble)
{
    const ToastCase &c = GetParam();
    EXPECT_EQ(toast_position(c.bubble, c.bubble_height, c.scale, c.work_area), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ToastPositionTest,
                         ::testing::Values(
                             // The usual place: right edge 12 px left of the bubble, bottoms level.
                             ToastCase{{1180, 700}, 76, 1.0, PixelRect{0, 0, 1280, 800}, {868, 680}},
                             // Scale 2: tw 600, th 192, gap 24.
                             ToastCase{{2680, 1600}, 152, 2.0, PixelRect{0, 50, 2880, 1750}, {2056, 1560}},
                             // Bubble dragged to the far left: the toast stops 8 px inside the work area.
                             ToastCase{{20, 300}, 76, 1.0, PixelRect{0, 0, 1280, 800}, {8, 280}},
                             // Same at scale 2: the margin is 16.
                             ToastCase{{40, 600}, 152, 2.0, PixelRect{0, 0, 2560, 1600}, {16, 560}},
                             // Bubble dragged below the margin line: the toast is raised to 8 px above the bottom.
                             ToastCase{{1180, 760}, 76, 1.0, PixelRect{0, 0, 1280, 800}, {868, 696}},
                             // Nothing is clamped at the top or the right.
                             ToastCase{{1180, -50}, 76, 1.0, PixelRect{0, 0, 1280, 800}, {868, -70}},
                             // Without a monitor there is no clamping at all.
                             ToastCase{{20, 760}, 76, 1.0, std::nullopt, {-292, 740}}),
                         testing::NamedByDescription{});

} // namespace
} // namespace tesserin
