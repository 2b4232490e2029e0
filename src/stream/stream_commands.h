#pragma once

#include "core/reply.h"

namespace tesserin {

struct AppState;

void start_stream(AppState &app, Reply reply);
void stop_stream(AppState &app, Reply reply);

} // namespace tesserin
