#pragma once

#include <QImage>

class QWidget;

namespace tesserin {

// Gives a top-level window a picture as the background that the display server itself shows
// the moment the window is mapped, before the program has painted anything, so its first frame
// is that picture rather than a blank area. A null picture removes it again. Does nothing where
// the windowing system offers no such thing.
void set_window_background(QWidget *window, const QImage &picture);

} // namespace tesserin
