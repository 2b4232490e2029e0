#include "models/json.h"

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace tesserin {

namespace {

// Deeper documents are refused: writing a value back out recurses once per level, and no
// record of ours nests more than a few levels.
constexpr int kMaxNestingDepth = 128;

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Thrown from the parser callback to end a parse that must fail.
struct Rejected {};

// JSON text has no binary values, so an empty one cannot be mistaken for anything parsed.
const Json &repeated_key_marker()
{
    static const Json marker = Json::binary({});
    return marker;
}

// The object keeps the last value of a repeated key; whoever reads that key must see that
// there was more than one.
void mark_repeated_keys(Json &object, std::vector<std::string> keys)
{
    std::sort(keys.begin(), keys.end());
    for (auto it = std::adjacent_find(keys.begin(), keys.end()); it != keys.end();
         it = std::adjacent_find(it + 1, keys.end())) {
        object[*it] = repeated_key_marker();
    }
}

} // namespace

std::optional<Json> parse_strict(std::string_view text)
{
    // The parser skips a leading byte-order mark on its own; JSON text on the wire has none.
    if (text.starts_with(kUtf8ByteOrderMark))
        return std::nullopt;

    // The keys of each open object in the order read. The object keeps one entry per distinct
    // key, so fewer entries than keys at its end means a key occurred more than once.
    std::vector<std::vector<std::string>> open_keys;
    int depth = 0;
    auto check = [&](int, Json::parse_event_t event, Json &parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
        case Json::parse_event_t::array_start:
            if (++depth > kMaxNestingDepth)
                throw Rejected{};
            if (event == Json::parse_event_t::object_start)
                open_keys.emplace_back();
            break;
        case Json::parse_event_t::key:
            open_keys.back().push_back(parsed.get<std::string>());
            break;
        case Json::parse_event_t::object_end:
            --depth;
            if (parsed.size() != open_keys.back().size())
                mark_repeated_keys(parsed, std::move(open_keys.back()));
            open_keys.pop_back();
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

bool is_repeated_key(const Json &value)
{
    return value.is_binary();
}

namespace {

template <typename Value> std::string compact_text(const Value &value)
{
    // Texts from outside may hold bytes that are not UTF-8 (a file name, say); they are written
    // as U+FFFD rather than failing the whole answer.
    return value.dump(-1, ' ', /*ensure_ascii=*/false, Value::error_handler_t::replace);
}

} // namespace

std::string to_compact(const Json &value)
{
    return compact_text(value);
}

std::string to_compact(const nlohmann::json &value)
{
    return compact_text(value);
}

std::optional<std::string> to_compact_checked(const nlohmann::json &value)
{
    try {
        return value.dump(-1, ' ', /*ensure_ascii=*/false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception &) {
        return std::nullopt;
    }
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
