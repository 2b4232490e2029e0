#pragma once

namespace tesserin {

// Chooses how the windows are drawn, once, after the application object exists and before the
// first window: through OpenGL when it runs on a graphics device, without it when the driver is
// a software rasteriser or there is no OpenGL at all. QT_QUICK_BACKEND or QSG_RHI_BACKEND in the
// environment keep the toolkit's own choice.
void choose_render_path();

// Whether the windows are drawn without OpenGL.
bool drawing_without_opengl();

} // namespace tesserin
