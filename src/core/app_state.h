#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/owned.h"
#include "core/settings.h"

class QObject;

namespace tesserin {

class CacheConnection;
class HttpClient;
class Host;
class StreamTask;
class WechatTickets;

// What a bubble toast shows.
struct ToastPayload {
    std::int64_t id = 0;
    std::string title;
    std::optional<std::string> channel;
    bool urgent = false;
};

// The one state object shared by every command, handler and background task.
//
// Everything that touches it runs on the one Qt event loop of the main thread (commands,
// timers, network replies, the stream), so the fields need neither locks nor atomics: an
// operation that changes several of them cannot be interleaved with another. Work moved to a
// worker thread (core/background.h: parsing and storing large replies, reading pages of the
// cache) gets its inputs by value and opens its own cache connection; it never reaches these
// fields.
struct AppState {
    AppState();
    ~AppState();
    AppState(const AppState &) = delete;
    AppState &operator=(const AppState &) = delete;

    std::filesystem::path settings_path;
    // Set when settings.json was there at start but could not be read: the run then writes
    // nothing over it (save_app_settings).
    std::optional<std::string> settings_unreadable;
    // The changes the run went on with meanwhile, in the order they were made: the first save
    // that can read the file writes them over what it holds.
    std::vector<KeptChange> unsaved_changes;
    // The session (address and account) settings.json held when it became readable again,
    // which this run never took on: the run stays signed out on its own address, and its saves
    // keep this one in the file until the run signs in, signs out or moves to another service.
    std::optional<StoredSession> file_session;
    std::filesystem::path data_dir;
    // What data_dir's record of a rename (core/renamed_session.h) is still there for, as far as
    // the run knows: settings.json may still hold an earlier name of the account, or its cache
    // file may still be under one (not always the same). Set at start when one is there and when
    // one is written, so that a save only looks for it then; it goes once neither holds.
    bool renamed_settings_behind = false;
    bool renamed_cache_behind = false;
    Owned<HttpClient> http;
    Settings settings;
    Owned<CacheConnection> cache;  // the signed-in account's cache, if open
    Owned<StreamTask> stream_task; // deleting it aborts the live feed
    // Sign-ins and sign-outs so far (core/session.h).
    std::uint64_t session_generation = 0;
    // The QR sign-in tickets this run opened (api/wechat_tickets.h).
    Owned<WechatTickets> wechat_tickets;
    std::uint64_t toast_generation = 0;
    std::optional<ToastPayload> pending_toast;
    // The sign-in (session_generation) the pending toast was shown in: a click opens its message
    // only for that account, never the same id of the next account's.
    std::uint64_t pending_toast_session = 0;
    std::uint32_t badge_count = 0;
    bool minimized_notice_shown = false;
    bool quitting = false;
    bool main_focused = false;

    Host *host = nullptr; // not owned; set before the first command

    // What comes back from a worker for this state lands through this object: once the state is
    // gone, nothing of it runs.
    std::unique_ptr<QObject> background_context;
};

} // namespace tesserin
