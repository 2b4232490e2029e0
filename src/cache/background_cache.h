#pragma once

#include <functional>

#include "core/session.h"
#include "models/expected.h"

class QObject;

namespace tesserin {

struct AppState;
class CacheConnection;

// Work on the signed-in account's cache that can take long (reading or writing a page of large
// messages) runs on a worker thread (core/background.h), over a connection of the worker's own
// to the same file, opened for the work and closed after it: a connection stays on the thread
// that opened it, and the event loop's connection stays on the loop.
//
// `work` runs on the worker and answers whether the file showed damage there (found_damaged
// after a failed statement). Then, back on the loop, the loop's own connection is told of it,
// the file is set aside and replaced (repair_damaged_cache), and `work` runs once more, on the
// fresh file. `work` is copied to the worker: it may only use what it holds and the connection.
//
// `done` runs on the loop once that is over: with true when `work` ran, false when no cache is
// open (also when the fresh file could not be opened), or the error text of opening the worker's
// connection. Nothing runs once `context` is gone.
//
// The work is for the account `asked` (session_identity when its command started): it runs only
// on that account's cache, and when another account is signed in by the time it would start or
// has come back, `done` gets kAccountChanged. What it wrote meanwhile went into the file of the
// account that asked, never into another's.
using CacheWork = std::function<bool(CacheConnection &cache)>;
void run_on_cache_in_background(AppState &app, const SessionIdentity &asked, QObject *context, CacheWork work,
                                std::function<void(Expected<bool> ran)> done);

} // namespace tesserin
