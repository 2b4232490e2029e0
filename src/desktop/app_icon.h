#pragma once

#include <QIcon>

namespace tesserin {

// The application's emblem (a golden disc with a four-pointed star), drawn rather than
// shipped so it stays sharp at every tray size.
QIcon app_icon();

} // namespace tesserin
