#pragma once

#include "core/session.h"
#include "models/account.h"
#include "models/expected.h"

namespace tesserin {

struct AppState;

// Switches to the account of a completed sign-in: stops the feed, opens the account's
// cache in place of the old one and saves the settings.
Expected<SessionView> apply_session(AppState &app, const TokenPayload &payload);

} // namespace tesserin
