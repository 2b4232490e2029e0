#include "stream/event_framing.h"

#include <utility>

#include "core/utf8.h"
#include "models/json.h"

namespace tesserin {

namespace {
constexpr std::string_view kSeparator = "\n\n";
constexpr std::string_view kDataField = "data:";
// Handed-out bytes are dropped from the front once they are at least this many and half the buffer.
constexpr std::size_t kCompactThreshold = 64 * 1024;
} // namespace

EventFramer::EventFramer(std::size_t max_event_bytes) : max_event_bytes_(max_event_bytes) {}

void EventFramer::append(const QByteArray &chunk)
{
    append_bytes(std::string_view(chunk.constData(), std::size_t(chunk.size())));
}

void EventFramer::append_bytes(std::string_view chunk)
{
    if (discarding_ && !skip_discarded(chunk))
        return;
    compact();
    buffer_.append(chunk);
    find_blocks();
    if (pending_size() > max_event_bytes_) {
        // No end in sight: what came so far goes now, the rest as it arrives.
        discarded_lf_ = buffer_.back() == '\n';
        skipped_bytes_ = pending_size();
        buffer_.resize(index(tail_));
        search_from_ = tail_;
        discarding_ = true;
        ++oversized_;
    }
}

// Drops the part of `chunk` that still belongs to the oversized event; true when its end was
// found, with `chunk` then holding what follows it.
bool EventFramer::skip_discarded(std::string_view &chunk)
{
    std::size_t resume = 0;
    if (discarded_lf_ && chunk.starts_with('\n')) {
        resume = 1;
    } else {
        const std::size_t found = chunk.find(kSeparator);
        if (found == std::string_view::npos) {
            if (!chunk.empty())
                discarded_lf_ = chunk.back() == '\n';
            skipped_bytes_ += chunk.size();
            return false;
        }
        resume = found + kSeparator.size();
    }
    chunk.remove_prefix(resume);
    discarding_ = false;
    discarded_lf_ = false;
    skipped_bytes_ = 0;
    return true;
}

void EventFramer::compact()
{
    const std::size_t unneeded = index(handed_out_);
    if (unneeded > 0 &&
        (unneeded == buffer_.size() || (unneeded >= kCompactThreshold && unneeded * 2 >= buffer_.size()))) {
        buffer_.erase(0, unneeded);
        dropped_ = handed_out_;
    }
}

void EventFramer::find_blocks()
{
    for (;;) {
        // std::string's search is the fast one (std::string_view's compares byte by byte).
        const std::size_t found = buffer_.find(kSeparator.data(), index(search_from_), kSeparator.size());
        if (found == std::string::npos)
            break;
        const std::size_t end = found + dropped_;
        if (end - tail_ > max_event_bytes_)
            ++oversized_;
        else
            blocks_.push_back({tail_, end});
        tail_ = end + kSeparator.size();
        search_from_ = tail_;
    }
    // The last byte may be the first half of a separator that the next chunk completes.
    if (buffer_.size() > index(tail_))
        search_from_ = dropped_ + buffer_.size() - 1;
    if (blocks_.empty())
        handed_out_ = tail_;
}

std::optional<std::string_view> EventFramer::next_block()
{
    if (blocks_.empty())
        return std::nullopt;
    const Block block = blocks_.front();
    blocks_.pop_front();
    handed_out_ = blocks_.empty() ? tail_ : blocks_.front().begin;
    return std::string_view(buffer_).substr(index(block.begin), block.end - block.begin);
}

std::size_t EventFramer::take_oversized()
{
    return std::exchange(oversized_, 0);
}

void EventFramer::clear()
{
    buffer_.clear();
    blocks_.clear();
    dropped_ = handed_out_ = tail_ = search_from_ = skipped_bytes_ = 0;
    discarding_ = discarded_lf_ = false;
}

std::optional<std::string> event_data_payload(std::string_view block)
{
    const LossyUtf8 decoded(block);
    const std::string_view text = decoded.text();
    std::optional<std::string> payload;
    std::size_t position = 0;
    while (position < text.size()) {
        const std::size_t end = text.find('\n', position);
        std::string_view line = text.substr(position, end == std::string::npos ? std::string::npos : end - position);
        // Only a line ended by LF loses the CR before it; the block's last line keeps its CR.
        if (end != std::string::npos && line.ends_with('\r'))
            line.remove_suffix(1);
        position = end == std::string::npos ? text.size() : end + 1;
        if (line.size() < kDataField.size() || !line.starts_with(kDataField))
            continue;
        std::string_view value = line.substr(kDataField.size());
        while (value.starts_with(' '))
            value.remove_prefix(1);
        if (payload)
            *payload += '\n';
        else
            payload.emplace();
        payload->append(value);
    }
    return payload;
}

nlohmann::json parse_event_payload(std::string_view payload, std::size_t max_nesting)
{
    if (!nesting_within(payload, max_nesting))
        return nlohmann::json(nlohmann::json::value_t::discarded);
    const std::optional<std::string> repaired = replace_lone_surrogate_escapes(payload);
    if (repaired)
        payload = *repaired;
    return nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
}

bool nesting_within(std::string_view text, std::size_t limit)
{
    std::size_t openers = 0;
    for (const char c : text)
        openers += (c == '[' || c == '{');
    if (openers <= limit)
        return true;
    std::size_t depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (const char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
        } else if (c == '[' || c == '{') {
            if (++depth > limit)
                return false;
        } else if ((c == ']' || c == '}') && depth > 0) {
            --depth;
        }
    }
    return true;
}

} // namespace tesserin
