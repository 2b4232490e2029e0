#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/session.h"
#include "models/message.h"

class QObject;

namespace tesserin {

struct AppState;

// Stores a page of messages in the signed-in account's cache without holding the event loop:
// they are written on a worker thread, over a connection of that thread's own, in one
// transaction. A file found damaged is set aside and the page written into the fresh one, once.
// `done` runs on the event loop when the page is stored, or when storing it failed (the cache is
// only a copy), or at once when no cache is open, with whether it was stored; nothing runs once
// `context` is gone. The page is for the account `asked` and goes into no other account's cache
// (run_on_cache_in_background).
void store_page_in_background(AppState &app, const SessionIdentity &asked,
                              std::shared_ptr<const std::vector<Message>> page, QObject *context,
                              std::function<void(bool stored)> done);

} // namespace tesserin
