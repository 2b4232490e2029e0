#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tesserin {

// The one line of plain text that the pages make of a message body for its card, its reading time
// and the search box, character for character as the pages' own helper makes it: every picture
// (`!\[[^\]]*\]\([^)]*\)`) removed, every link in what is left (`\[([^\]]*)\]\([^)]*\)`) replaced by
// its text, the characters # > * ` _ ~ deleted wherever they stand, every run of white space
// (ECMAScript's \s) turned into one space, and the ends trimmed. `markdown` is UTF-8.
std::string plain_text_of_markdown(std::string_view markdown);

// ECMAScript's white space and line terminators, the class \s of the pages' regular expressions:
// unlike Unicode's White_Space it holds U+FEFF and not U+0085.
bool is_script_white_space(char32_t code_point);

// The length of UTF-8 `text` in UTF-16 code units, which is how the pages count text.
std::size_t utf16_length(std::string_view text);

// The start of UTF-8 `text` that holds its first `units` UTF-16 code units. A character that
// stands across that point is kept whole, so a page that cuts the result at `units` gets exactly
// what cutting the whole text there gives.
std::string_view utf16_prefix(std::string_view text, std::size_t units);

} // namespace tesserin
