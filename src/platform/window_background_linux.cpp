#include "platform/window_background.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include <QGuiApplication>
#include <QWidget>
#include <xcb/xcb.h>

namespace tesserin {

namespace {

// Rows per PutImage request, well below the smallest maximum request length X servers offer.
constexpr int kRowsPerRequest = 32;

void change_background(xcb_connection_t *connection, xcb_window_t window, std::uint32_t pixmap)
{
    xcb_change_window_attributes(connection, window, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_flush(connection);
}

} // namespace

void set_window_background(QWidget *window, const QImage &picture)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || window == nullptr)
        return;
    xcb_connection_t *connection = x11->connection();
    const auto target = static_cast<xcb_window_t>(window->winId());
    if (picture.isNull()) {
        change_background(connection, target, XCB_BACK_PIXMAP_NONE);
        return;
    }

    // The pixmap must have the window's own depth (24, or 32 for a window with alpha).
    const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> geometry(
        xcb_get_geometry_reply(connection, xcb_get_geometry(connection, target), nullptr), &std::free);
    if (!geometry || (geometry->depth != 24 && geometry->depth != 32) || geometry->width == 0 || geometry->height == 0)
        return;

    // The picture fills the window the way the pages' "object-fit: cover" does.
    const QSize size(geometry->width, geometry->height);
    const QImage scaled = picture.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    const QImage frame = scaled
                             .copy((scaled.width() - size.width()) / 2, (scaled.height() - size.height()) / 2,
                                   size.width(), size.height())
                             .convertToFormat(QImage::Format_ARGB32); // opaque: alpha 255 everywhere

    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    xcb_create_pixmap(connection, geometry->depth, pixmap, target, geometry->width, geometry->height);
    const xcb_gcontext_t context = xcb_generate_id(connection);
    xcb_create_gc(connection, context, pixmap, 0, nullptr);
    for (int top = 0; top < frame.height(); top += kRowsPerRequest) {
        const int rows = std::min(kRowsPerRequest, frame.height() - top);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, context, static_cast<std::uint16_t>(frame.width()),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(top), 0, geometry->depth,
                      static_cast<std::uint32_t>(rows * frame.bytesPerLine()), frame.constScanLine(top));
    }
    change_background(connection, target, pixmap);
    // The window keeps its own reference to its background.
    xcb_free_gc(connection, context);
    xcb_free_pixmap(connection, pixmap);
    xcb_flush(connection);
}

} // namespace tesserin
