#include "core/preference_values.h"

#include <string_view>

#include "core/ascii_case.h"
#include "core/white_space.h"

namespace tesserin {

namespace {

constexpr const char *kDefaultTheme = "red";
constexpr const char *kDefaultSoundChoice = "system";
constexpr const char *kDefaultCustomColor = "#c8102e";
constexpr std::size_t kColorLength = 7; // "#" and six hexadecimal digits

bool is_hex_digit(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

} // namespace

std::string normalize_theme(const std::string &theme)
{
    if (theme == "gold" || theme == "dark" || theme == "ocean" || theme == kCustomTheme)
        return theme;
    return kDefaultTheme;
}

std::string normalize_sound_choice(const std::string &choice)
{
    if (choice == "girl" || choice == "boy")
        return choice;
    return kDefaultSoundChoice;
}

std::string normalize_custom_color(const std::string &color)
{
    const std::string_view trimmed = trim_white_space(color);
    if (trimmed.size() != kColorLength || trimmed[0] != '#')
        return kDefaultCustomColor;
    std::string result(1, '#');
    for (char c : trimmed.substr(1)) {
        if (!is_hex_digit(c))
            return kDefaultCustomColor;
        result.push_back(to_lower_ascii(c));
    }
    return result;
}

} // namespace tesserin
