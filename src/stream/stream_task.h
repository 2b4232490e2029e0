#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <QObject>
#include <QTimer>

#include "core/reply.h"
#include "stream/event_framing.h"
#include "stream/stream_events.h"

namespace tesserin {

struct AppState;
class HttpClient;

// The running live feed: owns its connection and timers; deleting it aborts the feed.
//
// A task begins by settling the id to resume from (possibly a request to the service), then
// keeps one event-stream connection open, reconnecting after every loss from its resume point:
// the highest message id up to which the cache holds everything the feed was sent. Deleting the
// task at any point, the first step included, stops everything at once and nothing more is
// emitted.
//
// Without a point in the cache, the service's newest message id is asked for; a failure to get it
// is reported like a connection that failed and asked again, never taken for "nothing yet", which
// would have the service send the whole history as live messages.
//
// A cache write that fails holds the point for the rest of that connection. The writes that failed
// are tried again now and then, in a transaction rolled back at once, and when a later slice is
// stored; once the file would take one of them, the task reconnects from the point, so that the
// service sends again what the failing stretch could not store, also while the stream is quiet.
// When that did not move the point, the next time waits longer.
//
// Received events are worked through in slices of a few milliseconds, with the event loop free
// in between, so that a burst of many thousands leaves commands, windows and pages responsive.
// A slice stores its events in one transaction and announces each of them to the pages only
// after that commit; nothing of a connection that ends is dropped until every whole event
// received on it is stored and announced.
class StreamTask : public QObject {
    Q_OBJECT
  public:
    // A task that does nothing until it is dropped.
    explicit StreamTask(QObject *parent = nullptr);
    StreamTask(AppState &app, std::string server_url, std::string token, QObject *parent = nullptr);
    ~StreamTask() override;

    // Starts from `cached_last_id` when the cache gave one, else from the service's newest
    // message id (0 when it holds none). `started` is answered null once the feed runs, once
    // asking for that id has failed (the feed then asks again), or when the task is dropped
    // before that.
    void start(std::optional<std::int64_t> cached_last_id, Reply started);

    std::int64_t last_id() const { return point_.id; }

    // Announces the events already stored and not yet announced, for a feed about to be dropped
    // while its account stays: the next feed resumes past them, so the pages would never hear
    // of them otherwise.
    void announce_stored();

  private:
    void resume_from_service();
    void resume_failed(const std::string &detail);
    void run(std::int64_t resume_id);
    void connect_once();
    void open_connection();
    void on_head(int status);
    void on_chunk(const QByteArray &chunk);
    void on_end(const std::string &detail);
    void work_slice();
    void store_batch(std::chrono::steady_clock::time_point deadline);
    void resync_when_due();
    void keep_refused(const std::vector<const StreamEvent *> &events);
    bool refused_would_be_stored();
    void retry_refused();
    void go_offline(const std::string &detail, std::chrono::milliseconds reconnect_after);
    void emit_state(const char *state, const std::optional<std::string> &detail = std::nullopt);
    bool still_wanted();

    AppState *app_ = nullptr;
    const std::string server_url_;
    const std::string token_;
    ResumePoint point_;
    bool settled_ = false;            // the point is known (from the cache or the service)
    unsigned resume_failures_ = 0;    // requests for the service's newest id that failed in a row
    bool resync_wanted_ = false;      // writes succeed again after failing on this connection
    std::deque<StreamEvent> refused_; // the latest events whose cache writes failed on this connection
    unsigned refused_retries_ = 0;    // tries of the refused events that found them still refused
    std::optional<std::chrono::steady_clock::time_point> resync_due_;
    std::optional<std::int64_t> resynced_from_; // the point the last resync asked from
    unsigned stalled_resyncs_ = 0;              // resyncs in a row that did not move the point
    std::optional<Reply> pending_start_;
    HttpClient *client_ = nullptr;  // the feed's own client: a connect limit, no total limit
    QObject *connection_ = nullptr; // the current exchange's owner; deleting it aborts the exchange
    std::uint64_t connection_serial_ = 0;
    EventFramer framer_;
    std::deque<StreamEvent> stored_unannounced_;     // in the cache, not yet told to the pages
    std::optional<std::string> ended_while_working_; // the connection's end, once the work is done
    QTimer slice_timer_;
    QTimer reconnect_timer_;
    QTimer resync_timer_;
    QTimer retry_timer_;
};

} // namespace tesserin
