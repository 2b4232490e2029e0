#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tesserin {

// One step of UTF-8 decoding at a byte position.
struct Utf8Sequence {
    char32_t scalar = 0;    // the decoded value; meaningful only when `valid`
    std::size_t length = 0; // valid: the bytes of the sequence; invalid: its longest valid prefix (at least 1)
    bool valid = false;
};

// Decodes the sequence that starts at `at` (which must be inside `text`). Overlong forms,
// surrogates, values beyond U+10FFFF, stray continuation bytes and cut-short sequences are
// invalid.
Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at);

// Decodes the UTF-8 scalar value that starts at `position` and moves `position` past it.
// An invalid sequence gives nothing and moves `position` past its first byte only.
std::optional<char32_t> next_utf8_scalar(std::string_view text, std::size_t &position);

bool is_valid_utf8(std::string_view text);

// A byte that continues a UTF-8 sequence (10xxxxxx) rather than starting one: text is never cut
// just before it.
inline bool is_utf8_continuation_byte(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// UTF-8 text of `bytes`, each maximal invalid part replaced by one U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

// Bytes from the service read as text: what the stream's events and every reply body go through,
// so that one bad byte costs one character instead of the event or the whole reply. Valid bytes,
// nearly all of them, are taken as they are; only others are copied, through decode_utf8_lossy.
class LossyUtf8 {
  public:
    explicit LossyUtf8(std::string_view bytes);
    LossyUtf8(const LossyUtf8 &) = delete;
    LossyUtf8 &operator=(const LossyUtf8 &) = delete;

    // Valid while both this and the bytes it was made from live.
    std::string_view text() const { return text_; }

  private:
    std::string repaired_;
    std::string_view text_;
};

} // namespace tesserin
