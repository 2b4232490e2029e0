#include "stream/stream_task.h"

#include <algorithm>
#include <cstdio>

#include <QPointer>

#include <nlohmann/json.hpp>

#include "api/http_client.h"
#include "api/service_request.h"
#include "cache/cache_commands.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/background.h"
#include "core/host.h"
#include "core/session.h"
#include "models/json.h"
#include "models/message.h"

namespace tesserin {

namespace {

constexpr auto kReconnectDelay = std::chrono::seconds(3);
// Once the file would take the writes that failed, the service is asked again at once: nothing is
// wrong with the connection itself. When asking again did not move the point (a write that only
// fails at its commit, which trying it out cannot see), the next time waits, doubling from the
// reconnect delay up to a bound, with the connection kept up meanwhile: a message that cannot be
// stored must not have the whole backlog sent again and again. The bound is also how long, at
// most, what failed waits to be stored after the cause is gone (room freed on the disk).
constexpr auto kMaxResyncWait = std::chrono::minutes(1);
// Writes that failed are tried out again after the reconnect delay, doubling up to this bound,
// also when no event arrives to be stored: a quiet stream still gets its missed messages.
// Trying costs one rolled-back transaction of a few rows, nothing from the service.
constexpr auto kMaxRetryWait = std::chrono::seconds(30);
// How many of the latest refused events are kept to be tried again. Any one of them that the file
// takes again is reason enough to ask the service for all that failed.
constexpr std::size_t kRefusedEventsKept = 4;
// The service's newest id is asked for again after the reconnect delay, doubling up to this
// bound while it keeps failing.
constexpr auto kMaxResumeRetryWait = std::chrono::minutes(1);
constexpr auto kConnectLimit = std::chrono::seconds(10);
// An event longer than this is skipped (and logged); the connection and the events after it stay.
constexpr std::size_t kMaxEventBytes = 1024 * 1024;
// An event that goes on past this is no stream a service writes: a body that inflates without
// end (a compression bomb), or one that never separates its events. The connection then fails
// like one that cannot be read, and is made again.
constexpr std::size_t kMaxSkippedEventBytes = 64 * 1024 * 1024;
constexpr std::size_t kMaxEventNesting = 256;
// How long one slice of received events may hold the event loop. Storing takes at most half of
// it, so that announcing what was stored fits in the same slice.
constexpr auto kSliceBudget = std::chrono::milliseconds(8);
constexpr auto kStoreBudget = kSliceBudget / 2;

constexpr const char *kStateEvent = "lorvex:stream";
constexpr const char *kStreamEnded = "连接已断开";
constexpr const char *kResyncing = "重新接收未写入缓存的消息";

// The largest id of a reply's message list (0 for an empty list), or nothing when the body does
// not decode as one. Runs on a worker thread: the newest message may be as large as any reply.
std::optional<std::int64_t> newest_id(const QByteArray &body)
{
    const auto value = parse_reply_json(std::string_view(body.constData(), size_t(body.size())));
    const auto messages = value ? message_list_from_value(*value) : std::nullopt;
    if (!messages)
        return std::nullopt;
    if (messages->empty())
        return 0;
    std::int64_t newest = messages->front().id;
    for (const Message &message : *messages)
        newest = std::max(newest, message.id);
    return newest;
}

// Why a reply to the newest-id request gives no id to go on with, as the feed reports it.
std::optional<std::string> resume_failure(const HttpResponse &response)
{
    if (response.transport_error)
        return *response.transport_error;
    if (!is_success_status(response.status))
        return "实时连接失败（HTTP " + std::to_string(response.status) + "）";
    if (response.body_too_large)
        return reply_too_large_text();
    if (response.body_failed)
        return std::string(kDecodeBodyError);
    return std::nullopt;
}

// The reconnect delay doubled `times` times, up to `bound`.
std::chrono::milliseconds backed_off(unsigned times, std::chrono::milliseconds bound)
{
    std::chrono::milliseconds wait = kReconnectDelay;
    for (unsigned i = 0; i < times && wait < bound; ++i)
        wait *= 2;
    return std::min(wait, bound);
}

} // namespace

StreamTask::StreamTask(QObject *parent) : QObject(parent) {}

StreamTask::StreamTask(AppState &app, std::string server_url, std::string token, QObject *parent)
    : QObject(parent), app_(&app), server_url_(std::move(server_url)), token_(std::move(token)),
      client_(new HttpClient(HttpLimits{kConnectLimit, std::nullopt}, this)), framer_(kMaxEventBytes)
{
    slice_timer_.setSingleShot(true);
    slice_timer_.setInterval(0);
    connect(&slice_timer_, &QTimer::timeout, this, &StreamTask::work_slice);
    reconnect_timer_.setSingleShot(true);
    connect(&reconnect_timer_, &QTimer::timeout, this, &StreamTask::connect_once);
    retry_timer_.setSingleShot(true);
    connect(&retry_timer_, &QTimer::timeout, this, &StreamTask::retry_refused);
    resync_timer_.setSingleShot(true);
    // Events still being worked through come first; the end of that work asks again.
    connect(&resync_timer_, &QTimer::timeout, this, [this] {
        if (resync_wanted_ && !slice_timer_.isActive() && stored_unannounced_.empty() && !framer_.has_block())
            resync_when_due();
    });
}

StreamTask::~StreamTask()
{
    // The task may be dropped from inside one of its reply's signals (a page reacting to an
    // event). Qt goes on using that reply after the slot returns, so the client that owns the
    // replies is released from the event loop instead of here; the exchanges (the current
    // one, one being dropped, the resume request) are detached from their replies now.
    if (client_) {
        client_->setParent(nullptr);
        client_->deleteLater();
    }
    const QObjectList children_now = children();
    for (QObject *child : children_now)
        delete child;
    connection_ = nullptr;
    if (pending_start_)
        pending_start_->ok_null();
}

void StreamTask::start(std::optional<std::int64_t> cached_last_id, Reply started)
{
    if (!app_) {
        started.ok_null();
        return;
    }
    pending_start_ = std::move(started);
    if (cached_last_id)
        run(*cached_last_id);
    else
        resume_from_service();
}

void StreamTask::resume_from_service()
{
    HttpRequest request = service_request("GET", server_url_, "/api/messages", token_);
    request.query = {{"limit", "1"}};
    HttpClient *client = app_->http ? app_->http.get() : client_;
    // Owned by this task: dropping the task before the answer drops the request with it.
    client->send(request, this, [this](HttpResponse response) {
        if (!still_wanted())
            return;
        if (auto failure = resume_failure(response)) {
            resume_failed(*failure);
            return;
        }
        run_in_background<std::optional<std::int64_t>>(
            this, [body = std::move(response.body)] { return newest_id(body); },
            [this](std::optional<std::int64_t> resume_id) {
                if (!still_wanted())
                    return;
                if (!resume_id) {
                    resume_failed(kDecodeBodyError);
                    return;
                }
                // The cache had no point: from now on this is it, so that a newest page stored later
                // cannot move the next start past what the feed has yet to send.
                if (*resume_id > 0 && app_->cache)
                    (void)record_synced_through(*app_->cache, *resume_id);
                run(*resume_id);
            });
    });
}

// Asked again, not started from 0: from 0 the service would send every message it holds, each
// stored and told to the pages as if it had just arrived.
void StreamTask::resume_failed(const std::string &detail)
{
    const auto wait = backed_off(resume_failures_++, kMaxResumeRetryWait);
    QPointer<StreamTask> alive(this);
    go_offline(detail, wait);
    // The feed runs from here on: it keeps asking.
    if (alive)
        if (auto reply = std::exchange(pending_start_, std::nullopt))
            reply->ok_null();
}

// A sign-out or account switch while the newest id was asked for means this feed is no longer
// wanted: its start is answered and nothing more happens.
bool StreamTask::still_wanted()
{
    const auto session = require_session(*app_);
    if (session && session->server_url == server_url_ && session->token == token_)
        return true;
    if (auto reply = std::exchange(pending_start_, std::nullopt))
        reply->ok_null();
    return false;
}

void StreamTask::run(std::int64_t resume_id)
{
    point_ = ResumePoint{resume_id};
    // After a failed newest-id request the page was told "connecting" when it was asked again.
    const bool announced = std::exchange(resume_failures_, 0) > 0;
    settled_ = true;
    auto reply = std::exchange(pending_start_, std::nullopt);
    QPointer<StreamTask> alive(this);
    if (announced)
        open_connection();
    else
        connect_once();
    if (alive && reply)
        reply->ok_null();
}

void StreamTask::connect_once()
{
    QPointer<StreamTask> alive(this);
    emit_state("connecting");
    if (!alive)
        return;
    if (settled_)
        open_connection();
    else
        resume_from_service();
}

void StreamTask::open_connection()
{
    framer_.clear();
    point_.held = false;
    resync_wanted_ = false;
    resync_due_.reset();
    resync_timer_.stop();
    refused_.clear();
    refused_retries_ = 0;
    retry_timer_.stop();
    connection_ = new QObject(this);
    const std::uint64_t serial = ++connection_serial_;

    HttpRequest request =
        service_request("GET", server_url_, "/api/stream?last_id=" + std::to_string(point_.id), token_);
    request.headers = {{"accept", "text/event-stream"}};

    HttpStreamHandlers handlers;
    handlers.head = [this, serial](int status) {
        if (serial == connection_serial_)
            on_head(status);
    };
    handlers.chunk = [this, serial](const QByteArray &chunk) {
        if (serial == connection_serial_)
            on_chunk(chunk);
    };
    handlers.end = [this, serial](std::optional<std::string> error) {
        if (serial == connection_serial_)
            on_end(error.value_or(kStreamEnded));
    };
    client_->open_stream(request, connection_, std::move(handlers));
}

void StreamTask::on_head(int status)
{
    if (!is_success_status(status)) {
        go_offline("实时连接失败（HTTP " + std::to_string(status) + "）", kReconnectDelay);
        return;
    }
    framer_.clear();
    emit_state("online");
}

void StreamTask::on_chunk(const QByteArray &chunk)
{
    framer_.append(chunk);
    for (std::size_t skipped = framer_.take_oversized(); skipped > 0; --skipped)
        std::fprintf(stderr, "[stream] 已跳过超过 %zu 字节的事件\n", kMaxEventBytes);
    if (framer_.skipping_bytes() > kMaxSkippedEventBytes) {
        on_end(kDecodeBodyError);
        return;
    }
    // A slice already waiting for its turn takes these bytes too, in order.
    if (!slice_timer_.isActive())
        work_slice();
}

void StreamTask::on_end(const std::string &detail)
{
    if (slice_timer_.isActive() || !stored_unannounced_.empty() || framer_.has_block()) {
        ended_while_working_ = detail;
        return;
    }
    go_offline(detail, kReconnectDelay);
}

void StreamTask::work_slice()
{
    using Clock = std::chrono::steady_clock;
    const auto started = Clock::now();
    QPointer<StreamTask> alive(this);
    const std::uint64_t serial = connection_serial_;
    while (!stored_unannounced_.empty() || framer_.has_block()) {
        if (stored_unannounced_.empty())
            store_batch(started + kStoreBudget);
        if (!stored_unannounced_.empty()) {
            const StreamEvent event = std::move(stored_unannounced_.front());
            stored_unannounced_.pop_front();
            announce_stream_event(*app_, event);
            // A page may have stopped the feed in reaction to the event.
            if (!alive || serial != connection_serial_)
                return;
        }
        if (Clock::now() - started >= kSliceBudget) {
            if (!stored_unannounced_.empty() || framer_.has_block()) {
                slice_timer_.start();
                return;
            }
            break;
        }
    }
    // Every whole event received so far is handled: a new connection loses none of them.
    if (auto detail = std::exchange(ended_while_working_, std::nullopt))
        go_offline(*detail, kReconnectDelay);
    else if (resync_wanted_)
        resync_when_due();
}

void StreamTask::announce_stored()
{
    if (!app_)
        return;
    slice_timer_.stop();
    // A page may drop this task in reaction to one of them: nothing of it is used after the first.
    AppState &app = *app_;
    const std::deque<StreamEvent> stored = std::exchange(stored_unannounced_, {});
    for (const StreamEvent &event : stored)
        announce_stream_event(app, event);
}

void StreamTask::resync_when_due()
{
    using Clock = std::chrono::steady_clock;
    if (!resync_due_) {
        const bool moved = !resynced_from_ || point_.id > *resynced_from_;
        stalled_resyncs_ = moved ? 0 : stalled_resyncs_ + 1;
        std::chrono::milliseconds wait(0);
        if (stalled_resyncs_ > 0)
            wait = backed_off(stalled_resyncs_ - 1, kMaxResyncWait);
        resync_due_ = Clock::now() + wait;
    }
    const auto now = Clock::now();
    if (now < *resync_due_) {
        if (!resync_timer_.isActive())
            resync_timer_.start(std::chrono::ceil<std::chrono::milliseconds>(*resync_due_ - now));
        return;
    }
    resynced_from_ = point_.id;
    go_offline(kResyncing, std::chrono::milliseconds(0));
}

// Stores the next received events, as many as the time allows, in one transaction; they wait
// in stored_unannounced_ for their page events.
void StreamTask::store_batch(std::chrono::steady_clock::time_point deadline)
{
    const std::size_t first = stored_unannounced_.size();
    const ResumePoint before = point_;
    SliceOutcome outcome = SliceOutcome::kNothingWritten;
    // Indices into stored_unannounced_ of the events whose writes failed, and of those written.
    std::vector<std::size_t> failed;
    std::vector<std::size_t> written;
    const auto note = [&](EventWrite write, std::size_t index) {
        if (write == EventWrite::kFailed)
            failed.push_back(index);
        else if (write == EventWrite::kWritten)
            written.push_back(index);
    };
    {
        EventSlice slice(*app_);
        while (auto block = framer_.next_block()) {
            const auto payload = event_data_payload(*block);
            if (payload) {
                StreamEvent event = parse_event_payload(*payload, kMaxEventNesting);
                if (!event.is_discarded()) {
                    note(slice.apply(event), stored_unannounced_.size());
                    stored_unannounced_.push_back(std::move(event));
                }
            }
            if (std::chrono::steady_clock::now() >= deadline)
                break;
        }
        // A failed write holds the point and loses these copies only; the pages still hear of
        // every event.
        outcome = slice.commit(point_);
    }
    // A damaged file is replaced by a fresh one, which gets this batch as if it had been first.
    if (repair_damaged_cache(*app_) && app_->cache) {
        point_ = before;
        failed.clear();
        written.clear();
        EventSlice again(*app_);
        for (std::size_t i = first; i < stored_unannounced_.size(); ++i)
            note(again.apply(stored_unannounced_[i]), i);
        outcome = again.commit(point_);
    }
    if (outcome == SliceOutcome::kFailed) {
        // A commit that failed took every write of the slice with it.
        std::vector<const StreamEvent *> refused;
        for (const std::size_t i : failed.empty() ? written : failed)
            refused.push_back(&stored_unannounced_[i]);
        keep_refused(refused);
        resync_wanted_ = false;
        if (!retry_timer_.isActive())
            retry_timer_.start(backed_off(refused_retries_, kMaxRetryWait));
    } else if (outcome == SliceOutcome::kStored && point_.held && !resync_wanted_) {
        resync_wanted_ = refused_would_be_stored();
    }
}

void StreamTask::keep_refused(const std::vector<const StreamEvent *> &events)
{
    const std::size_t skipped = events.size() > kRefusedEventsKept ? events.size() - kRefusedEventsKept : 0;
    for (std::size_t i = skipped; i < events.size(); ++i)
        refused_.push_back(*events[i]);
    while (refused_.size() > kRefusedEventsKept)
        refused_.pop_front();
}

// Without an event to try (a commit that failed with nothing written), only asking again tells.
bool StreamTask::refused_would_be_stored()
{
    return refused_.empty() || cache_would_store_any(*app_, refused_);
}

void StreamTask::retry_refused()
{
    if (!point_.held || resync_wanted_)
        return;
    // Events being worked through come first; a slice they store tries the refused ones too.
    if (slice_timer_.isActive() || !stored_unannounced_.empty() || framer_.has_block()) {
        retry_timer_.start(backed_off(refused_retries_, kMaxRetryWait));
        return;
    }
    if (refused_would_be_stored()) {
        resync_wanted_ = true;
        resync_when_due();
        return;
    }
    ++refused_retries_;
    retry_timer_.start(backed_off(refused_retries_, kMaxRetryWait));
}

void StreamTask::go_offline(const std::string &detail, std::chrono::milliseconds reconnect_after)
{
    // Called from inside the exchange's callbacks: its owner goes once control is back in the loop.
    ++connection_serial_;
    slice_timer_.stop();
    resync_timer_.stop();
    retry_timer_.stop();
    stored_unannounced_.clear();
    ended_while_working_.reset();
    if (connection_) {
        connection_->deleteLater();
        connection_ = nullptr;
    }
    framer_.clear();
    QPointer<StreamTask> alive(this);
    emit_state("offline", detail);
    if (alive)
        reconnect_timer_.start(reconnect_after);
}

void StreamTask::emit_state(const char *state, const std::optional<std::string> &detail)
{
    if (!app_ || !app_->host)
        return;
    // Keys in ascending byte order: "detail" before "state".
    nlohmann::json payload = nlohmann::json::object();
    payload["state"] = state;
    if (detail)
        payload["detail"] = *detail;
    app_->host->emit_event(kStateEvent, to_compact(payload));
}

} // namespace tesserin
