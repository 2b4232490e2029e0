#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/account_changes.h"
#include "core/owned.h"
#include "core/renamed_session.h"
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
    // What the run knows of where accounts' names and cache files stand on disk while a move of
    // them has not settled there. cache/account_home.h keeps it; a settings save reads and
    // reports to it.
    struct AccountHome {
        // The name settings.json holds for the run's session, as the start or the run's last
        // save left it (absent: not known, as for a state set up without a start).
        std::optional<std::string> name_in_settings;
        // Moves of an account's things that no record on disk could describe yet (no room for
        // it), in the record's form; at most one per account. For the run's account, settings.json
        // keeps `settings_username` and the file stays under `cache_username` while the run goes
        // by `new_username`; for an account that left, its file waits under `cache_username`, and
        // `settings_username` is the name the pages keep its lists under. Each later save,
        // sign-out and sign-in tries again; a start knows nothing of them.
        std::vector<RenamedSession> unrecorded;
        // The unrecorded move of the session `settings` holds, if any.
        const RenamedSession *unrecorded_move_of(const Settings &settings) const;
        // Called after every settings save that succeeds, while set (by cache/account_home.cpp).
        void (*after_save)(AppState &app) = nullptr;
        bool settling = false; // a step of the room is under way: a save within it is its own
        // Called after each step of the account's move that changes the disk: tests stop the run
        // there to start another on what the disk holds.
        std::function<void()> after_step;
    };
    AccountHome account_home;
    Owned<HttpClient> http;
    Settings settings;
    Owned<CacheConnection> cache;  // the signed-in account's cache, if open
    Owned<StreamTask> stream_task; // deleting it aborts the live feed
    // Sign-ins and sign-outs so far (core/session.h).
    std::uint64_t session_generation = 0;
    // Sign-ins, sign-outs and login-name changes, one at a time. After `http`, so that it is gone
    // before the replies that client drops as it goes could start anything.
    AccountChanges account_changes;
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
