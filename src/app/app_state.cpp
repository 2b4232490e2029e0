/*
 * Defaults AppState's constructor and destructor here, where the HTTP client, cache and stream
 * headers are included.
 */
#include "app/app_state.h"

#include "api/http_client.h"
#include "cache/cache_store.h"
#include "stream/stream_task.h"

namespace tesserin {

AppState::AppState() = default;
AppState::~AppState() = default;

} // namespace tesserin
