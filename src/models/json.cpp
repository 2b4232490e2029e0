#include "models/json.h"

#include <limits>
#include <vector>

namespace tesserin {

namespace {

// Deeper documents are refused: writing a value back out recurses once per level, and no
// record of ours nests more than a few levels.
constexpr int kMaxNestingDepth = 128;

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Thrown from the parser callback to end a parse that must fail.
struct Rejected {};

} // namespace

std::optional<Json> parse_strict(std::string_view text)
{
    // The parser skips a leading byte-order mark on its own; JSON text on the wire has none.
    if (text.starts_with(kUtf8ByteOrderMark))
        return std::nullopt;

    // Keys seen in each open object. The object keeps one entry per distinct key, so fewer
    // entries than keys at its end means a key occurred twice.
    std::vector<std::size_t> key_counts;
    int depth = 0;
    auto check = [&](int, Json::parse_event_t event, Json &parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (++depth > kMaxNestingDepth)
                throw Rejected{};
            if (event == Json::parse_event_t::object_start)
                key_counts.push_back(0);
            break;
        case Json::parse_event_t::key:
            ++key_counts.back();
            break;
        case Json::parse_event_t::object_end:
            --depth;
            if (parsed.size() != key_counts.back())
                throw Rejected{};
            key_counts.pop_back();
            break;
        case Json::parse_event_t::array_end:
            --depth;
            break;
        case Json::parse_event_t::value:
            break;
        }
        return true;
    };

    try {
        Json value = Json::parse(text.begin(), text.end(), check, /*allow_exceptions=*/true,
                                 /*ignore_comments=*/false);
        if (value.is_discarded())
            return std::nullopt;
        return value;
    } catch (const Rejected &) {
        return std::nullopt;
    } catch (const Json::exception &) {
        return std::nullopt;
    }
}

std::string to_compact(const Json &value)
{
    // Texts from outside may hold bytes that are not UTF-8 (a file name, say); they are written
    // as U+FFFD rather than failing the whole answer.
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

bool is_int64(const Json &value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return value.is_number_integer();
}

bool is_uint32(const Json &value)
{
    if (value.is_number_unsigned())
        return value.get<std::uint64_t>() <= std::numeric_limits<std::uint32_t>::max();
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        return number >= 0 && number <= std::numeric_limits<std::uint32_t>::max();
    }
    return false;
}

std::optional<std::int64_t> as_int64(const Json &value)
{
    if (!is_int64(value))
        return std::nullopt;
    if (value.is_number_unsigned())
        return static_cast<std::int64_t>(value.get<std::uint64_t>());
    return value.get<std::int64_t>();
}

} // namespace tesserin
