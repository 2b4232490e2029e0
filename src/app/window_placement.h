#pragma once

#include <cstdint>
#include <optional>

namespace tesserin {

// Screen arithmetic of the windows, on 32-bit signed integers. The bubble and its toast are
// placed in physical pixels (sizes given in logical pixels are scaled with px()); the main
// window's fit takes whatever unit its caller gives it, one unit for every value.

struct PixelPoint {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const PixelPoint &) const = default;
};

struct PixelRect {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PixelRect &) const = default;
};

struct PixelSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const PixelSize &) const = default;
};

// What the window manager's frame (title bar and borders) adds around a window's own area.
struct FrameMargins {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t right = 0;
    std::int32_t bottom = 0;
    bool operator==(const FrameMargins &) const = default;
};

// A layout of the main window: the size it asks for and the smallest it may be made.
struct WindowLayout {
    PixelSize size;
    PixelSize minimum;
};

inline constexpr WindowLayout kSignInLayout{{420, 680}, {420, 620}};      // logical
inline constexpr WindowLayout kWorkspaceLayout{{1280, 840}, {1000, 640}}; // logical

// Where a window goes and how large it is made: `frame` is the outer rectangle, title bar
// included; `size` the window's own area inside it; `minimum` the smallest size it may be made
// from now on, which is below the layout's minimum only on a screen too small for it.
struct WindowFit {
    PixelRect frame;
    PixelSize size;
    PixelSize minimum;
    bool operator==(const WindowFit &) const = default;
};

inline constexpr int kBubbleSize = 76;       // logical, square
inline constexpr int kBubbleEdgeInset = 24;  // logical, from the work area's right and bottom edges
inline constexpr int kToastWidth = 300;      // logical
inline constexpr int kToastHeight = 96;      // logical
inline constexpr int kToastGap = 12;         // logical, between the toast's right edge and the bubble
inline constexpr int kToastScreenMargin = 8; // logical, kept inside the work area's left and bottom edges

// `logical` times `scale`, truncated toward zero, clamped to the 32-bit range; 0 when the
// product is not a number.
std::int32_t px(double logical, double scale);

// Top-left corner of a new bubble on a monitor with this work area and scale factor.
PixelPoint bubble_position(const PixelRect &work_area, double scale);

// Top-left corner of the toast beside a bubble at `bubble_position` with outer height
// `bubble_height`. Without a work area (no monitor known) nothing is clamped.
PixelPoint toast_position(PixelPoint bubble_position, std::int32_t bubble_height, double scale,
                          const std::optional<PixelRect> &work_area);

// The layout's size where `free_area` (a screen without its task bars and docks) holds it with
// the frame, otherwise the largest that fits, each side on its own; the window fits the free
// area even where the layout's minimum does not. The frame is centred in the free area.
WindowFit fit_window(const PixelRect &free_area, const FrameMargins &frame, const WindowLayout &layout);

} // namespace tesserin
