#pragma once

#include <string_view>

namespace tesserin {

// Unicode white space (the White_Space property), ideographic space U+3000 included.
bool is_white_space(char32_t code_point);

// `text` (UTF-8) without the white space at both ends. Bytes that are not valid UTF-8 count
// as ordinary characters, so trimming stops at them.
std::string_view trim_white_space(std::string_view text);

// True when `text` is empty or holds nothing but white space.
bool is_blank(std::string_view text);

} // namespace tesserin
