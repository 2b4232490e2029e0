#pragma once

#include <string>
#include <string_view>

namespace tesserin {

// Case rules of protocol names (schemes, host names, SQL type names): only A–Z and a–z are
// folded; every other byte, UTF-8 included, compares as it is.
char to_lower_ascii(char c);
std::string to_lower_ascii(std::string_view text);
bool equals_ignoring_ascii_case(std::string_view a, std::string_view b);
bool starts_with_ignoring_ascii_case(std::string_view text, std::string_view prefix);

} // namespace tesserin
