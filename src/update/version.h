#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tesserin {

// A semantic version: MAJOR.MINOR.PATCH with an optional pre-release; build metadata is
// accepted and ignored, as it takes no part in precedence.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::vector<std::string> prerelease; // dot-separated identifiers; empty for a release
};

// A leading "v" is allowed, as release tags often carry one.
std::optional<SemanticVersion> parse_version(std::string_view text);

// Negative, zero or positive as `a` precedes, equals or follows `b`.
int compare_versions(const SemanticVersion &a, const SemanticVersion &b);

} // namespace tesserin
