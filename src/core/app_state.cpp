#include "core/app_state.h"

#include <QObject>

namespace tesserin {

AppState::AppState() : background_context(std::make_unique<QObject>()) {}
AppState::~AppState() = default;

} // namespace tesserin
