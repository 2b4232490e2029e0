#pragma once

namespace tesserin {

// True for a Unicode scalar value that is alphanumeric: the Alphabetic property, or general
// category Nd, Nl or No. Covers non-Latin scripts, combining vowel signs and CJK ideographs.
bool is_unicode_alphanumeric(char32_t c);

} // namespace tesserin
