#include "stream/stream_events.h"

#include <limits>
#include <optional>
#include <utility>

#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/host.h"
#include "models/json.h"
#include "models/message.h"

namespace tesserin {

namespace {

constexpr const char *kEventName = "lorvex:event";

std::string event_type(const StreamEvent &event)
{
    if (event.is_object()) {
        const auto type = event.find("type");
        if (type != event.end() && type->is_string())
            return type->get<std::string>();
    }
    return "message";
}

std::optional<std::int64_t> signed_integer(const StreamEvent &value)
{
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return std::int64_t(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    return std::nullopt;
}

// The id an update or recall names, when it is a JSON integer within 64 bits.
std::optional<std::int64_t> usable_id(const StreamEvent &event)
{
    if (!event.is_object())
        return std::nullopt;
    const auto id = event.find("id");
    return id == event.end() ? std::nullopt : signed_integer(*id);
}

const StreamEvent *field(const StreamEvent &event, const char *key)
{
    const auto found = event.find(key);
    return found == event.end() ? nullptr : &*found;
}

void replace_text(std::string &target, const StreamEvent *value)
{
    if (value && value->is_string())
        target = value->get<std::string>();
}

void set_or_clear_text(std::optional<std::string> &target, const StreamEvent *value)
{
    if (!value)
        return;
    target = value->is_string() ? std::optional(value->get<std::string>()) : std::nullopt;
}

void patch_message(Message &message, const StreamEvent &event)
{
    replace_text(message.title, field(event, "title"));
    replace_text(message.body, field(event, "body"));
    set_or_clear_text(message.link, field(event, "link"));
    if (const StreamEvent *channel = field(event, "channel_id"))
        message.channel_id = signed_integer(*channel);
    replace_text(message.level, field(event, "level"));
    if (const StreamEvent *images = field(event, "images"); images && images->is_array())
        message.images = collect_string_items(*images);
    set_or_clear_text(message.cover, field(event, "cover"));
    if (const StreamEvent *audio = field(event, "audio"))
        message.audio = audio_from_value(Json(*audio));
}

// What one event did to the cache.
struct CacheEffect {
    bool wrote = false;  // a write was made or tried
    bool failed = false; // a read or write failed: the cache may now lack or misstate the message
    std::optional<std::int64_t> stored_message;
};

CacheEffect written(const Status &outcome)
{
    return CacheEffect{true, !outcome, std::nullopt};
}

CacheEffect store_message(CacheConnection &cache, const StreamEvent &event)
{
    auto message = message_from_value(Json(event));
    if (!message)
        return {};
    const std::int64_t id = message->id;
    std::vector<Message> rows;
    rows.push_back(std::move(*message));
    CacheEffect effect = written(upsert_messages(cache, rows));
    if (!effect.failed)
        effect.stored_message = id;
    return effect;
}

CacheEffect apply_update(CacheConnection &cache, const StreamEvent &event)
{
    const auto id = usable_id(event);
    if (!id)
        return {};
    auto stored = read_message(cache, *id);
    if (!stored)
        return CacheEffect{false, true, std::nullopt};
    if (!stored->has_value())
        return {};
    std::vector<Message> rows;
    rows.push_back(std::move(**stored));
    patch_message(rows.front(), event);
    return written(upsert_messages(cache, rows));
}

CacheEffect apply_recall(CacheConnection &cache, const StreamEvent &event)
{
    const auto id = usable_id(event);
    if (!id)
        return {};
    auto deleted = delete_message(cache, *id);
    return written(deleted ? Status() : fail(deleted.error()));
}

CacheEffect apply_to_cache(CacheConnection &cache, const StreamEvent &event)
{
    const std::string type = event_type(event);
    if (type == "message")
        return store_message(cache, event);
    if (type == "update")
        return apply_update(cache, event);
    if (type == "recall")
        return apply_recall(cache, event);
    return {};
}

} // namespace

std::vector<std::string> collect_string_items(const StreamEvent &array)
{
    std::vector<std::string> items;
    for (const auto &item : array) {
        if (item.is_string())
            items.push_back(item.get<std::string>());
    }
    return items;
}

EventSlice::EventSlice(AppState &app) : app_(app)
{
    if (app_.cache)
        transaction_.emplace(*app_.cache);
}

EventWrite EventSlice::apply(const StreamEvent &event)
{
    if (!app_.cache)
        return EventWrite::kNone;
    const CacheEffect effect = apply_to_cache(*app_.cache, event);
    wrote_ = wrote_ || effect.wrote;
    failed_ = failed_ || effect.failed;
    if (effect.stored_message && (!newest_stored_ || *effect.stored_message > *newest_stored_))
        newest_stored_ = effect.stored_message;
    if (effect.failed)
        return EventWrite::kFailed;
    return effect.wrote ? EventWrite::kWritten : EventWrite::kNone;
}

SliceOutcome EventSlice::commit(ResumePoint &point)
{
    if (!app_.cache || !transaction_)
        return SliceOutcome::kNothingWritten;
    const bool raise = !failed_ && !point.held && newest_stored_ && *newest_stored_ > point.id;
    if (raise && !record_synced_through(*app_.cache, *newest_stored_))
        failed_ = true;
    if (!transaction_->commit())
        failed_ = true;
    transaction_.reset();
    if (failed_) {
        point.held = true;
        return SliceOutcome::kFailed;
    }
    if (raise)
        point.id = *newest_stored_;
    return wrote_ ? SliceOutcome::kStored : SliceOutcome::kNothingWritten;
}

bool cache_would_store_any(AppState &app, const std::deque<StreamEvent> &events)
{
    if (!app.cache)
        return false;
    CacheTransaction rehearsal(*app.cache);
    if (!rehearsal.is_open())
        return true;
    for (const StreamEvent &event : events) {
        const CacheEffect effect = apply_to_cache(*app.cache, event);
        if (effect.wrote && !effect.failed)
            return true;
    }
    return false;
}

void announce_stream_event(AppState &app, const StreamEvent &event)
{
    if (app.host)
        app.host->emit_event(kEventName, to_compact(event));
}

void handle_stream_event(AppState &app, const StreamEvent &event, ResumePoint &point)
{
    {
        EventSlice slice(app);
        slice.apply(event);
        (void)slice.commit(point);
    }
    announce_stream_event(app, event);
}

} // namespace tesserin
