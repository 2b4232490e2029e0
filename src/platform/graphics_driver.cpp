#include "platform/graphics_driver.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace tesserin {

namespace {

// Lower-case names that the software drivers put in GL_RENDERER.
constexpr std::array<std::string_view, 8> kSoftwareRasterisers = {
    "llvmpipe",    "softpipe",          "swrast",      "software rasterizer",
    "swiftshader", "software renderer", "gdi generic", "basic render driver"};

} // namespace

bool is_software_rasteriser(std::string_view gl_renderer)
{
    std::string lower(gl_renderer);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(kSoftwareRasterisers.begin(), kSoftwareRasterisers.end(),
                       [&lower](std::string_view name) { return lower.find(name) != std::string::npos; });
}

} // namespace tesserin
