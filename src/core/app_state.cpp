#include "core/app_state.h"

namespace tesserin {

AppState::AppState() = default;
AppState::~AppState() = default;

} // namespace tesserin
