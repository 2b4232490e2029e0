#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tesserin {

// True for a Unicode scalar value that is alphanumeric: the Alphabetic property, or general
// category Nd, Nl or No. Covers non-Latin scripts, combining vowel signs and CJK ideographs.
bool is_unicode_alphanumeric(char32_t c);

// Decodes the UTF-8 scalar value that starts at `position` and moves `position` past it.
// An invalid sequence (stray continuation, overlong form, surrogate, beyond U+10FFFF, cut
// short) gives nothing and moves `position` past its first byte only.
std::optional<char32_t> next_utf8_scalar(std::string_view text, std::size_t &position);

bool is_valid_utf8(std::string_view text);

} // namespace tesserin
