#pragma once

#include <string_view>

namespace tesserin {

// Whether an OpenGL renderer name (GL_RENDERER) is a rasteriser running on the processor rather
// than a graphics device: Mesa's llvmpipe, softpipe and swrast, SwiftShader, and the software
// renderers of Apple and Microsoft (GDI Generic, the Basic Render Driver). Drawing the windows
// through such a driver gains no speed over drawing them without OpenGL, and costs a copy of
// every window's pixels in textures.
bool is_software_rasteriser(std::string_view gl_renderer);

} // namespace tesserin
