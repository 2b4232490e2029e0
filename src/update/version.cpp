/*
 * Parses and orders semantic versions. parse_version strips an optional v and checks and drops
 * build metadata after '+'. It splits a pre-release after the first '-' into identifiers and
 * requires exactly three numeric core parts. compare_versions orders by the three numbers, puts a
 * release after its pre-releases, then compares identifiers one by one.
 */
#include "update/version.h"

#include <algorithm>
#include <charconv>

namespace tesserin {

namespace {

bool all_digits(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A numeric part: digits without a leading zero (except "0" itself).
std::optional<std::uint64_t> numeric(std::string_view text)
{
    // Leading zeros are refused ("01"), and from_chars fails on values beyond the uint64 range, so
    // both give nullopt.
    if (!all_digits(text) || (text.size() > 1 && text.front() == '0'))
        return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

bool valid_identifier(std::string_view text)
{
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    });
}

std::vector<std::string_view> split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        // Empty parts are kept: "1..2" gives "1", "", "2", and an empty text gives one empty part,
        // which the callers' checks then reject.
        parts.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

} // namespace

std::optional<SemanticVersion> parse_version(std::string_view text)
{
    if (!text.empty() && (text.front() == 'v' || text.front() == 'V'))
        text.remove_prefix(1);
    // '+' is sought before '-', so in "1.0.0-rc.1+build-7" the dash inside the metadata never
    // starts a pre-release.
    if (const auto plus = text.find('+'); plus != std::string_view::npos) {
        for (std::string_view identifier : split(text.substr(plus + 1), '.'))
            if (!valid_identifier(identifier))
                return std::nullopt;
        text = text.substr(0, plus);
    }
    std::string_view core = text;
    SemanticVersion version;
    // Only the first dash splits, so "1.0.0-x-y.1" has the identifiers "x-y" and "1".
    if (const auto dash = text.find('-'); dash != std::string_view::npos) {
        core = text.substr(0, dash);
        for (std::string_view identifier : split(text.substr(dash + 1), '.')) {
            // A purely numeric identifier must also pass numeric: "1.0.0-01" is refused, while
            // "0a" counts as alphanumeric and is kept.
            if (!valid_identifier(identifier) || (all_digits(identifier) && !numeric(identifier)))
                return std::nullopt;
            version.prerelease.emplace_back(identifier);
        }
    }
    const std::vector<std::string_view> numbers = split(core, '.');
    if (numbers.size() != 3)
        return std::nullopt;
    const auto major = numeric(numbers[0]), minor = numeric(numbers[1]), patch = numeric(numbers[2]);
    if (!major || !minor || !patch)
        return std::nullopt;
    version.major = *major;
    version.minor = *minor;
    version.patch = *patch;
    return version;
}

int compare_versions(const SemanticVersion &a, const SemanticVersion &b)
{
    const auto three_way = [](auto x, auto y) { return x < y ? -1 : (x > y ? 1 : 0); };
    if (int order = three_way(a.major, b.major))
        return order;
    if (int order = three_way(a.minor, b.minor))
        return order;
    if (int order = three_way(a.patch, b.patch))
        return order;
    // A release follows every pre-release of the same numbers.
    if (a.prerelease.empty() != b.prerelease.empty())
        return a.prerelease.empty() ? 1 : -1;
    const std::size_t shared = std::min(a.prerelease.size(), b.prerelease.size());
    for (std::size_t i = 0; i < shared; ++i) {
        const std::string &x = a.prerelease[i], &y = b.prerelease[i];
        const bool x_numeric = all_digits(x), y_numeric = all_digits(y);
        int order = 0;
        if (x_numeric && y_numeric) // without leading zeros, a longer number is a larger one
            order = x.size() != y.size() ? three_way(x.size(), y.size()) : three_way(x.compare(y), 0);
        else if (x_numeric != y_numeric)
            order = x_numeric ? -1 : 1; // numeric identifiers precede alphanumeric ones
        else
            order = three_way(x.compare(y), 0);
        if (order)
            return order;
    }
    // With all shared identifiers equal, more identifiers follow fewer: "1.0.0-alpha" precedes
    // "1.0.0-alpha.1".
    return three_way(a.prerelease.size(), b.prerelease.size());
}

} // namespace tesserin
