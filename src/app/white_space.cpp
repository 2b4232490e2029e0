/*
 * Trims Unicode white space from both ends of UTF-8 text by decoding one code point at a time, and
 * is_blank reports text that trimming empties.
 */
#include "app/white_space.h"

#include <cstddef>
#include <optional>

namespace tesserin {

namespace {

struct Decoded {
    char32_t code_point;
    std::size_t length;
};

// The code point that starts at `text[0]`, or nothing when the bytes there are not UTF-8.
std::optional<Decoded> decode_first(std::string_view text)
{
    if (text.empty())
        return std::nullopt;
    const auto lead = static_cast<unsigned char>(text[0]);
    std::size_t length = 0;
    char32_t value = 0;
    // The lead byte picks the length (110xxxxx two bytes, 1110xxxx three, 11110xxx four), and each
    // continuation byte adds six bits. For example, C2 A0 gives (0x02 << 6) | 0x20 = 0xA0.
    if (lead < 0x80)
        return Decoded{lead, 1};
    if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        return std::nullopt;
    }
    // A sequence cut off by the end of the text counts as not UTF-8.
    if (text.size() < length)
        return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80)
            return std::nullopt;
        value = (value << 6) | (next & 0x3F);
    }
    return Decoded{value, length};
}

bool is_continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

} // namespace

bool is_white_space(char32_t c)
{
    // The set matches the Unicode White_Space property, including U+0085, U+00A0 and U+3000.
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text)
{
    while (true) {
        const auto first = decode_first(text);
        // Bytes that are not valid UTF-8 stop the trimming rather than being removed.
        if (!first || !is_white_space(first->code_point))
            break;
        text.remove_prefix(first->length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        // Steps back over at most three continuation bytes to find where the last code point
        // starts. For E3 80 80 (U+3000), start moves from 2 to 0, and decoding gives 0x3000.
        while (start > 0 && text.size() - start < 4 && is_continuation(text[start]))
            --start;
        const auto last = decode_first(text.substr(start));
        // The decoded length must end exactly at the text's end; a stray continuation byte or a
        // bad sequence stops trimming at the back.
        if (!last || start + last->length != text.size() || !is_white_space(last->code_point))
            break;
        text.remove_suffix(last->length);
    }
    return text;
}

bool is_blank(std::string_view text)
{
    return trim_white_space(text).empty();
}

} // namespace tesserin
