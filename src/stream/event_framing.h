#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <QByteArray>

#include <nlohmann/json.hpp>

namespace tesserin {

// The bytes of one live connection that were received but not yet handled. Events are separated
// by LF LF only: a stream framed with CR LF CR LF never yields one.
//
// An event longer than the bound is skipped whole: its first bytes are dropped once the bound is
// passed and the rest is discarded as it arrives, up to its LF LF, so a single oversized event
// neither grows memory nor costs the events after it.
class EventFramer {
  public:
    static constexpr std::size_t kDefaultMaxEventBytes = 1024 * 1024;

    explicit EventFramer(std::size_t max_event_bytes = kDefaultMaxEventBytes);

    void append(const QByteArray &chunk);

    // The next complete event block (without its LF LF), in arrival order. The view stays
    // valid until the next append() or clear().
    std::optional<std::string_view> next_block();
    bool has_block() const { return !blocks_.empty(); }

    // Bytes held of the event still incomplete.
    std::size_t pending_size() const { return buffer_.size() - index(tail_); }

    // How many events were skipped for their size since the last call.
    std::size_t take_oversized();

    // Bytes of the oversized event being skipped so far (0 when none is): how long the stream has
    // gone on without an end to its event.
    std::size_t skipping_bytes() const { return discarding_ ? skipped_bytes_ : 0; }

    void clear();

  private:
    struct Block {
        std::size_t begin; // stream offsets, counted from the connection's first byte
        std::size_t end;
    };

    std::size_t index(std::size_t offset) const { return offset - dropped_; }
    void append_bytes(std::string_view chunk);
    void compact();
    void find_blocks();
    bool skip_discarded(std::string_view &chunk);

    std::size_t max_event_bytes_;
    std::string buffer_;
    std::size_t dropped_ = 0;     // stream offset of buffer_[0]
    std::size_t handed_out_ = 0;  // bytes before this offset are no longer needed
    std::size_t tail_ = 0;        // where the incomplete event begins
    std::size_t search_from_ = 0; // no separator starts before this offset
    std::deque<Block> blocks_;
    bool discarding_ = false;   // inside an oversized event, waiting for its end
    bool discarded_lf_ = false; // the last discarded byte was LF
    std::size_t skipped_bytes_ = 0;
    std::size_t oversized_ = 0;
};

// The joined values of an event block's `data:` lines (decoded as UTF-8, invalid sequences
// replaced), or nothing when the block has no data line.
std::optional<std::string> event_data_payload(std::string_view block);

// Whether `text` nests arrays and objects no deeper than `limit`. Deeper documents are refused
// before parsing: writing one back out recurses once per level.
bool nesting_within(std::string_view text, std::size_t limit);

// The JSON value of an event's payload (whitespace around it allowed), or a discarded value when
// it is not JSON or nests deeper than `max_nesting`. A lone surrogate escape reads as U+FFFD,
// like a byte that is not UTF-8.
nlohmann::json parse_event_payload(std::string_view payload, std::size_t max_nesting);

} // namespace tesserin
