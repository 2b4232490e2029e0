#pragma once

class QWidget;

namespace tesserin {

// Lets the window follow the pointer until the primary button is released. Asks the window
// manager first; without one (a bare X server) the window is moved by hand.
void start_window_drag(QWidget *window);

} // namespace tesserin
