#include "platform/window_background.h"

namespace tesserin {

void set_window_background(QWidget *, const QImage &) {}

} // namespace tesserin
