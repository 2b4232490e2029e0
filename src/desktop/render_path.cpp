#include "desktop/render_path.h"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

#include "platform/graphics_driver.h"

namespace tesserin {

namespace {

// The name of the OpenGL driver, or an empty text when none can be made current. Asks the
// context that the web engine shares with every view when there is one (it exists from the
// application object's start), so no driver is loaded only to be asked.
QByteArray gl_renderer()
{
    QOpenGLContext own;
    QOpenGLContext *context = QOpenGLContext::globalShareContext();
    if (context == nullptr) {
        if (!own.create())
            return {};
        context = &own;
    }
    QOffscreenSurface surface;
    surface.setFormat(context->format());
    surface.create();
    if (!surface.isValid() || !context->makeCurrent(&surface))
        return {};
    const auto *name = reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER));
    QByteArray renderer(name != nullptr ? name : "");
    context->doneCurrent();
    return renderer;
}

} // namespace

void choose_render_path()
{
    if (qEnvironmentVariableIsSet("QT_QUICK_BACKEND") || qEnvironmentVariableIsSet("QSG_RHI_BACKEND"))
        return;
    const QByteArray renderer = gl_renderer();
    // The web views follow the scene graph: without OpenGL, the engine composites its frames in
    // memory and hands them over as pictures, instead of as textures that the windows copy again.
    if (renderer.isEmpty() || is_software_rasteriser(renderer.toStdString()))
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
}

bool drawing_without_opengl()
{
    // Qt 6.4's graphicsApi() still answers OpenGL after the software scene graph was chosen.
    return QQuickWindow::sceneGraphBackend() == QLatin1String("software");
}

} // namespace tesserin
