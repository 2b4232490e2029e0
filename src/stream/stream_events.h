#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace tesserin {

struct AppState;

// A live event as read from the stream. Objects keep their keys in ascending byte order, which
// is the order in which the pages receive them.
using StreamEvent = nlohmann::json;

// Applies one event to the open account cache (a message is stored and may raise `last_id`, an
// update patches the stored copy, a recall deletes it), then hands it to the pages as
// `lorvex:event`. Nothing is reported: every failure only skips the cache step.
void handle_stream_event(AppState &app, const StreamEvent &event, std::int64_t &last_id);

// The two halves of handle_stream_event, for a feed that stores many events in one transaction
// and announces each one after the commit that holds it.
void apply_stream_event(AppState &app, const StreamEvent &event, std::int64_t &last_id);
void announce_stream_event(AppState &app, const StreamEvent &event);

// The text items of a JSON array, in order; every other item is skipped.
std::vector<std::string> collect_string_items(const StreamEvent &array);

} // namespace tesserin
