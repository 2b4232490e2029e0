#pragma once

#include <cstdint>
#include <optional>

namespace tesserin {

// Screen arithmetic of the bubble and its toast. Every value is in physical pixels and
// computed on 32-bit signed integers; sizes given in logical pixels are scaled with px().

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

} // namespace tesserin
