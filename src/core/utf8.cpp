#include "core/utf8.h"

namespace tesserin {

Utf8Sequence utf8_sequence_at(std::string_view text, std::size_t at)
{
    const auto byte_at = [&](std::size_t index) { return static_cast<unsigned char>(text[index]); };
    const unsigned char lead = byte_at(at);
    if (lead < 0x80)
        return {lead, 1, true};
    std::size_t length = 0;
    char32_t value = 0;
    // The allowed range of the second byte rules out overlong forms, surrogates and values
    // beyond U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return {0, 1, false};
    }
    std::size_t taken = 1;
    while (taken < length && at + taken < text.size()) {
        const unsigned char next = byte_at(at + taken);
        const bool fits = taken == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
        if (!fits)
            break;
        value = (value << 6) | (next & 0x3F);
        ++taken;
    }
    if (taken != length)
        return {0, taken, false};
    return {value, length, true};
}

std::optional<char32_t> next_utf8_scalar(std::string_view text, std::size_t &position)
{
    const Utf8Sequence sequence = utf8_sequence_at(text, position);
    if (!sequence.valid) {
        ++position;
        return std::nullopt;
    }
    position += sequence.length;
    return sequence.scalar;
}

bool is_valid_utf8(std::string_view text)
{
    std::size_t position = 0;
    while (position < text.size()) {
        // Most text is ASCII; checking it byte by byte here keeps row reads and stream events cheap.
        if (static_cast<unsigned char>(text[position]) < 0x80) {
            ++position;
            continue;
        }
        if (!next_utf8_scalar(text, position))
            return false;
    }
    return true;
}

std::string decode_utf8_lossy(std::string_view bytes)
{
    static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
    std::string out;
    out.reserve(bytes.size());
    std::size_t i = 0;
    while (i < bytes.size()) {
        const Utf8Sequence sequence = utf8_sequence_at(bytes, i);
        if (sequence.valid)
            out.append(bytes.substr(i, sequence.length));
        else
            out += kReplacement; // each maximal prefix of a valid sequence becomes one character
        i += sequence.length;
    }
    return out;
}

LossyUtf8::LossyUtf8(std::string_view bytes) : text_(bytes)
{
    if (!is_valid_utf8(bytes)) {
        repaired_ = decode_utf8_lossy(bytes);
        text_ = repaired_;
    }
}

} // namespace tesserin
