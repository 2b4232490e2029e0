#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cache/cache_store.h"

namespace tesserin {

struct AppState;

// A live event as read from the stream. Objects keep their keys in ascending byte order, which
// is the order in which the pages receive them.
using StreamEvent = nlohmann::json;

// Where a live feed resumes: the newest message id up to which the cache holds everything the
// feed was sent. The events of one connection come in order after the id it asked from, so each
// committed slice of them may raise it to the highest message id the slice stored.
struct ResumePoint {
    std::int64_t id = 0;
    // A cache write failed on the current connection: messages after the point may be missing
    // from the cache, and raising it past them would skip them for good. It stays until a new
    // connection asks the service again from it.
    bool held = false;
};

// What applying one event did to the cache.
enum class EventWrite {
    kNone,    // nothing to write: no cache open, an event that changes no row, an update of a missing row
    kWritten, // written, to be made durable by the slice's commit
    kFailed,  // a read or write failed
};

// What committing a slice of events did to the cache.
enum class SliceOutcome {
    kNothingWritten, // no cache open, or no event of the slice writes anything
    kStored,         // every write of the slice is committed
    kFailed,         // a write or the commit failed; the point is held
};

// Live events applied to the open account cache in one transaction (a message is stored, an
// update patches the stored copy, a recall deletes it), with the resume point recorded in that
// same transaction, so that the recorded point never runs ahead of the rows it stands for, even
// when the process is killed. With no cache open nothing is written and the point stays.
class EventSlice {
  public:
    explicit EventSlice(AppState &app);
    EventSlice(const EventSlice &) = delete;
    EventSlice &operator=(const EventSlice &) = delete;

    EventWrite apply(const StreamEvent &event);
    // Raises the point to the highest message id stored (unless a write failed or the point is
    // held), commits, and holds the point when anything failed.
    SliceOutcome commit(ResumePoint &point);

  private:
    AppState &app_;
    std::optional<CacheTransaction> transaction_;
    std::optional<std::int64_t> newest_stored_;
    bool wrote_ = false;
    bool failed_ = false;
};

// Whether the open cache would now store at least one of `events` (whose writes failed before): they
// are applied in a transaction that is rolled back, so the file is left as it was. A failure that
// only a commit meets (a file system that runs out of room as the file grows) is not seen. True
// when no transaction can be had to try them in, which leaves the answer to storing them for real.
bool cache_would_store_any(AppState &app, const std::deque<StreamEvent> &events);

// One event as a slice of its own: applied and committed, then handed to the pages as
// `lorvex:event`. A cache failure only skips the cache step.
void handle_stream_event(AppState &app, const StreamEvent &event, ResumePoint &point);

// Hands an event to the pages; a feed that stores many events in one slice announces each after
// the commit that holds it.
void announce_stream_event(AppState &app, const StreamEvent &event);

// The text items of a JSON array, in order; every other item is skipped.
std::vector<std::string> collect_string_items(const StreamEvent &array);

} // namespace tesserin
