#pragma once

#include "core/session.h"
#include "models/account.h"
#include "models/expected.h"

namespace tesserin {

struct AppState;

// Switches to the account of a completed sign-in: stops the feed, opens the account's
// cache in place of the old one and saves the settings. `asked` is the session the sign-in was
// asked in (session_identity when it started): when somebody signed in or out since, the late
// answer switches nothing and fails with kSignInOvertaken.
Expected<SessionView> apply_session(AppState &app, const TokenPayload &payload, const SessionIdentity &asked);

} // namespace tesserin
