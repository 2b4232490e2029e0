#include "core/white_space.h"

#include <cstddef>

#include "core/utf8.h"

namespace tesserin {

bool is_white_space(char32_t c)
{
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    while (!text.empty()) {
        const Utf8Sequence first = utf8_sequence_at(text, 0);
        if (!first.valid || !is_white_space(first.scalar))
            break;
        text.remove_prefix(first.length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && text.size() - start < 4 && is_utf8_continuation_byte(text[start]))
            --start;
        const Utf8Sequence last = utf8_sequence_at(text, start);
        if (!last.valid || start + last.length != text.size() || !is_white_space(last.scalar))
            break;
        text.remove_suffix(last.length);
    }
    return text;
}

bool is_blank(std::string_view text)
{
    return trim_white_space(text).empty();
}

} // namespace tesserin
