#include "core/base64.h"

#include <array>

namespace tesserin {

namespace {

constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_alphabet_values()
{
    std::array<std::uint8_t, 256> values{};
    values.fill(kInvalid);
    constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (std::size_t i = 0; i < alphabet.size(); ++i)
        values[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    return values;
}

constexpr std::array<std::uint8_t, 256> kAlphabetValues = make_alphabet_values();

std::uint8_t value_of(char c)
{
    return kAlphabetValues[static_cast<unsigned char>(c)];
}

} // namespace

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text)
{
    if (text.size() % 4 != 0)
        return std::nullopt;
    std::size_t padding = 0;
    if (!text.empty() && text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;

    const std::size_t whole = padding == 0 ? text.size() : text.size() - 4;
    std::vector<std::uint8_t> bytes(whole / 4 * 3);
    std::uint8_t *out = bytes.data();
    for (std::size_t i = 0; i < whole; i += 4) {
        const std::uint8_t a = value_of(text[i]), b = value_of(text[i + 1]), c = value_of(text[i + 2]),
                           d = value_of(text[i + 3]);
        // Every letter's value is below 64; kInvalid has the top bits set.
        if (((a | b | c | d) & 0xC0) != 0)
            return std::nullopt;
        const std::uint32_t group = (std::uint32_t(a) << 18) | (std::uint32_t(b) << 12) | (std::uint32_t(c) << 6) | d;
        *out++ = static_cast<std::uint8_t>(group >> 16);
        *out++ = static_cast<std::uint8_t>(group >> 8);
        *out++ = static_cast<std::uint8_t>(group);
    }
    if (padding == 0)
        return bytes;

    // The last group: "xx==" holds one byte, "xxx=" two; the leftover low bits must be zero so
    // that each byte list has exactly one text.
    const std::string_view last = text.substr(whole);
    const std::uint8_t a = value_of(last[0]), b = value_of(last[1]);
    const std::uint8_t c = padding == 2 ? 0 : value_of(last[2]);
    if (((a | b | c) & 0xC0) != 0)
        return std::nullopt;
    bytes.push_back(static_cast<std::uint8_t>((a << 2) | (b >> 4)));
    if (padding == 2) {
        if ((b & 0x0F) != 0)
            return std::nullopt;
    } else {
        if ((c & 0x03) != 0)
            return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(((b & 0x0F) << 4) | (c >> 2)));
    }
    return bytes;
}

} // namespace tesserin
