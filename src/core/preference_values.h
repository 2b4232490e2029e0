#pragma once

#include <string>

namespace tesserin {

// The theme that shows the custom colour.
inline constexpr const char *kCustomTheme = "custom";

// The values a stored preference may take; anything else becomes the default
// ("red", "system", "#c8102e"). A custom colour is kept in lower case.
std::string normalize_theme(const std::string &theme);
std::string normalize_sound_choice(const std::string &choice);
std::string normalize_custom_color(const std::string &color);

} // namespace tesserin
