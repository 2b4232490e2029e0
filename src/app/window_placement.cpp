#include "app/window_placement.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace tesserin {

namespace {

// Wrapping 32-bit arithmetic: screen coordinates never get near the limits, and a wrap is
// still defined behaviour where a signed overflow would not be.
std::int32_t add(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

std::int32_t sub(std::int32_t a, std::int32_t b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}

struct Span {
    std::int32_t start;  // of the frame
    std::int32_t inside; // the window's own length
    std::int32_t minimum;
};

// One direction of the fit. The window keeps at least a pixel, so a screen that is all frame
// still gets a window the user can find and move.
Span fit_span(std::int32_t area_start, std::int32_t area_length, std::int32_t margin_before, std::int32_t margin_after,
              std::int32_t wanted, std::int32_t minimum)
{
    const std::int64_t room = std::int64_t{area_length} - margin_before - margin_after;
    const std::int64_t inside = std::max<std::int64_t>(1, std::min<std::int64_t>(wanted, room));
    const std::int64_t outer = inside + margin_before + margin_after;
    const std::int64_t slack = std::max<std::int64_t>(0, std::int64_t{area_length} - outer);
    const std::int32_t narrowed = static_cast<std::int32_t>(inside);
    return {add(area_start, static_cast<std::int32_t>(slack / 2)), narrowed, std::min(minimum, narrowed)};
}

} // namespace

WindowFit fit_window(const PixelRect &free_area, const FrameMargins &frame, const WindowLayout &layout)
{
    const Span across =
        fit_span(free_area.x, free_area.width, frame.left, frame.right, layout.size.width, layout.minimum.width);
    const Span down =
        fit_span(free_area.y, free_area.height, frame.top, frame.bottom, layout.size.height, layout.minimum.height);
    const PixelSize size{across.inside, down.inside};
    return {{across.start, down.start, add(add(size.width, frame.left), frame.right),
             add(add(size.height, frame.top), frame.bottom)},
            size,
            {across.minimum, down.minimum}};
}

std::int32_t px(double logical, double scale)
{
    const double product = logical * scale;
    if (std::isnan(product))
        return 0;
    const double truncated = std::trunc(product);
    if (truncated >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    if (truncated <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(truncated);
}

PixelPoint bubble_position(const PixelRect &work_area, double scale)
{
    // Each term is truncated on its own, as the layout was specified in logical units.
    const std::int32_t inset = add(px(kBubbleSize, scale), px(kBubbleEdgeInset, scale));
    return {sub(add(work_area.x, work_area.width), inset), sub(add(work_area.y, work_area.height), inset)};
}

PixelPoint toast_position(PixelPoint bubble, std::int32_t bubble_height, double scale,
                          const std::optional<PixelRect> &work_area)
{
    const std::int32_t toast_width = px(kToastWidth, scale);
    const std::int32_t toast_height = px(kToastHeight, scale);
    const std::int32_t gap = px(kToastGap, scale);

    PixelPoint at{sub(bubble.x, add(gap, toast_width)), 0};
    const std::int32_t bottom = add(bubble.y, bubble_height);
    at.y = sub(bottom, toast_height);

    if (work_area) {
        const std::int32_t margin = px(kToastScreenMargin, scale);
        at.x = std::max(at.x, add(work_area->x, margin));
        const std::int32_t limit = sub(add(work_area->y, work_area->height), margin);
        if (bottom > limit)
            at.y = sub(limit, toast_height);
    }
    return at;
}

} // namespace tesserin
