#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>

namespace tesserin {

// The bytes of one live connection that do not yet form a whole event. Events are separated by
// LF LF only: a stream framed with CR LF CR LF never yields one.
class EventFramer {
  public:
    void append(const QByteArray &chunk);

    // The next complete event block (without its LF LF), in arrival order. The view stays
    // valid until the next append() or clear().
    std::optional<std::string_view> next_block();

    // Bytes held that belong to an event still incomplete.
    std::size_t pending_size() const { return buffer_.size() - start_; }

    void clear();

  private:
    std::string buffer_;
    std::size_t start_ = 0;       // first byte not yet handed out
    std::size_t search_from_ = 0; // no separator starts before this offset
};

// The joined values of an event block's `data:` lines (decoded as UTF-8, invalid sequences
// replaced), or nothing when the block has no data line.
std::optional<std::string> event_data_payload(std::string_view block);

// Whether `text` nests arrays and objects no deeper than `limit`. Deeper documents are refused
// before parsing: writing one back out recurses once per level.
bool nesting_within(std::string_view text, std::size_t limit);

} // namespace tesserin
