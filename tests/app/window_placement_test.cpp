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

// A frame as a window manager draws it: a 32 px title bar and 4 px borders.
constexpr FrameMargins kFrame{4, 32, 4, 4};
constexpr FrameMargins kNoFrame{};

struct FitCase {
    const char *screen;
    PixelRect free_area;
    FrameMargins frame;
    WindowLayout layout;
    WindowFit expected;
};

std::string describe(const FitCase &c)
{
    return c.screen;
}

void PrintTo(const FitCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class FitWindowTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(FitWindowTest, KeepsTheWholeFrameInsideTheFreeArea)
{
    const FitCase &c = GetParam();
    const WindowFit fit = fit_window(c.free_area, c.frame, c.layout);
    EXPECT_EQ(fit, c.expected);

    const PixelRect &area = c.free_area;
    if (c.expected.size.width > 1 && c.expected.size.height > 1) {
        EXPECT_GE(fit.frame.x, area.x);
        EXPECT_GE(fit.frame.y, area.y);
        EXPECT_LE(fit.frame.x + fit.frame.width, area.x + area.width);
        EXPECT_LE(fit.frame.y + fit.frame.height, area.y + area.height);
    }
    EXPECT_EQ(fit.frame.width, fit.size.width + c.frame.left + c.frame.right);
    EXPECT_EQ(fit.frame.height, fit.size.height + c.frame.top + c.frame.bottom);
    EXPECT_LE(fit.minimum.width, fit.size.width);
    EXPECT_LE(fit.minimum.height, fit.size.height);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FitWindowTest,
    ::testing::Values(
        // Room to spare: the layout's size, centred.
        FitCase{"1920x1080",
                {0, 0, 1920, 1080},
                kFrame,
                kWorkspaceLayout,
                {{316, 102, 1288, 876}, {1280, 840}, {1000, 640}}},
        // 1920 x 1080 at 125 % with a task bar: only the height gives way.
        FitCase{"1536x816 free",
                {0, 0, 1536, 816},
                kFrame,
                kWorkspaceLayout,
                {{124, 0, 1288, 816}, {1280, 780}, {1000, 640}}},
        FitCase{"1366x768 with a 40 px bottom task bar",
                {0, 0, 1366, 728},
                kFrame,
                kWorkspaceLayout,
                {{39, 0, 1288, 728}, {1280, 692}, {1000, 640}}},
        FitCase{
            "1366x768", {0, 0, 1366, 768}, kFrame, kWorkspaceLayout, {{39, 0, 1288, 768}, {1280, 732}, {1000, 640}}},
        FitCase{"1280x800", {0, 0, 1280, 800}, kFrame, kWorkspaceLayout, {{0, 0, 1280, 800}, {1272, 764}, {1000, 640}}},
        // Below the layout's minimum height: the window fits anyway, and may not be made taller
        // than the screen by its minimum.
        FitCase{"1024x600", {0, 0, 1024, 600}, kFrame, kWorkspaceLayout, {{0, 0, 1024, 600}, {1016, 564}, {1000, 564}}},
        // A panel at the top moves the free area down.
        FitCase{"1280x800 with a 27 px top panel",
                {0, 27, 1280, 773},
                kFrame,
                kWorkspaceLayout,
                {{0, 27, 1280, 773}, {1272, 737}, {1000, 640}}},
        // A second screen to the left of the first, with a task bar of its own.
        FitCase{"second screen at -1920",
                {-1920, 0, 1920, 1040},
                kFrame,
                kWorkspaceLayout,
                {{-1604, 82, 1288, 876}, {1280, 840}, {1000, 640}}},
        FitCase{"second screen at -1366 too small",
                {-1366, 0, 1366, 728},
                kFrame,
                kWorkspaceLayout,
                {{-1327, 0, 1288, 728}, {1280, 692}, {1000, 640}}},
        // The sign-in layout has no frame; where it fits it is unchanged.
        FitCase{"sign-in on 1280x800",
                {0, 0, 1280, 800},
                kNoFrame,
                kSignInLayout,
                {{430, 60, 420, 680}, {420, 680}, {420, 620}}},
        FitCase{"sign-in on 1024x600",
                {0, 0, 1024, 600},
                kNoFrame,
                kSignInLayout,
                {{302, 0, 420, 600}, {420, 600}, {420, 600}}},
        // A free area no larger than the frame still leaves the window a pixel of its own.
        FitCase{"all frame", {0, 0, 8, 36}, kFrame, kWorkspaceLayout, {{0, 0, 9, 37}, {1, 1}, {1, 1}}}),
    testing::NamedByDescription{});

} // namespace
} // namespace tesserin
