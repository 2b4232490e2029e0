#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tesserin {

// The bytes of standard base64 text (the "+/" alphabet with "=" padding), read strictly: the
// length is a multiple of four, padding appears only as the last one or two characters, the bits
// that padding leaves over are zero, and nothing else (no blanks, no line breaks, no URL-safe
// letters) is accepted. Anything else gives nothing. The empty text is the empty list.
std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text);

} // namespace tesserin
