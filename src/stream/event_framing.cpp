#include "stream/event_framing.h"

#include "core/utf8.h"

namespace tesserin {

namespace {
constexpr std::string_view kSeparator = "\n\n";
constexpr std::string_view kDataField = "data:";
// Handed-out bytes are dropped from the front once they are at least this many and half the buffer.
constexpr std::size_t kCompactThreshold = 64 * 1024;
} // namespace

void EventFramer::append(const QByteArray &chunk)
{
    if (start_ > 0 && (start_ == buffer_.size() || (start_ >= kCompactThreshold && start_ * 2 >= buffer_.size()))) {
        buffer_.erase(0, start_);
        search_from_ -= start_;
        start_ = 0;
    }
    buffer_.append(chunk.constData(), std::size_t(chunk.size()));
}

std::optional<std::string_view> EventFramer::next_block()
{
    const std::size_t found = buffer_.find(kSeparator, search_from_);
    if (found == std::string::npos) {
        // The last byte may be the first half of a separator that the next chunk completes.
        search_from_ = buffer_.size() > start_ ? buffer_.size() - 1 : start_;
        return std::nullopt;
    }
    const std::string_view block = std::string_view(buffer_).substr(start_, found - start_);
    start_ = found + kSeparator.size();
    search_from_ = start_;
    return block;
}

void EventFramer::clear()
{
    buffer_.clear();
    start_ = 0;
    search_from_ = 0;
}

std::optional<std::string> event_data_payload(std::string_view block)
{
    // Nearly every block is valid UTF-8 already; only the others are copied to be repaired.
    std::string repaired;
    if (!is_valid_utf8(block))
        repaired = decode_utf8_lossy(block);
    const std::string_view text = repaired.empty() ? block : std::string_view(repaired);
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
