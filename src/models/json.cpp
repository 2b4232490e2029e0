#include "models/json.h"

#include <limits>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace tesserin {

namespace {

// Deeper documents are refused: writing a value back out recurses once per level, and no
// record of ours nests more than a few levels.
constexpr int kMaxNestingDepth = 128;

// Up to this many keys an object is searched key by key for a repeat; past it a hash index
// takes over, so that one object with a great many keys still parses in linear time.
constexpr std::size_t kKeysSearchedInPlace = 16;

constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// A \uXXXX escape is six bytes; a surrogate pair is two of them.
constexpr std::size_t kEscapeBytes = 6;
constexpr char32_t kFirstHighSurrogate = 0xD800;
constexpr char32_t kFirstLowSurrogate = 0xDC00;
constexpr char32_t kLastLowSurrogate = 0xDFFF;
constexpr std::string_view kReplacementDigits = "fffd";

// JSON text has no binary values, so an empty one cannot be mistaken for anything parsed.
const Json &repeated_key_marker()
{
    static const Json marker = Json::binary({});
    return marker;
}

// Builds the value from the parser's events in one pass. nlohmann's own builder with a
// callback rescans the parent container after every value it closes, which makes a long list
// of objects quadratic; this one only ever appends.
class StrictBuilder {
  public:
    using Entries = Json::object_t::Container;

    explicit StrictBuilder(Json &root) : root_(root) {}

    bool null() { return place(Json(nullptr)); }
    bool boolean(bool value) { return place(Json(value)); }
    bool number_integer(Json::number_integer_t value) { return place(Json(value)); }
    bool number_unsigned(Json::number_unsigned_t value) { return place(Json(value)); }
    bool number_float(Json::number_float_t value, const std::string &) { return place(Json(value)); }
    bool string(std::string &value) { return place(Json(std::move(value))); }
    bool binary(Json::binary_t &) { return false; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string &key)
    {
        Frame &frame = open_.back();
        // The plain list of entries: appending to it skips the ordered map's search for the key.
        Entries &entries = *frame.container->get_ptr<Json::object_t *>();
        if (const auto earlier = frame.find(entries, key)) {
            // The object keeps the key once, in its first place; whoever reads it must see
            // that there was more than one. The repeated value is still parsed, then dropped.
            entries[*earlier].second = repeated_key_marker();
            frame.dropped = std::make_unique<Json>();
            frame.slot = frame.dropped.get();
            return true;
        }
        frame.remember(entries, key);
        entries.emplace_back(std::move(key), Json());
        frame.slot = &entries.back().second;
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &) { return false; }

  private:
    struct Frame {
        explicit Frame(Json *opened) : container(opened) {}

        Json *container;
        Json *slot = nullptr; // where the value of the current key goes (objects only)
        std::unique_ptr<Json> dropped;
        std::unordered_map<std::string, std::size_t> index; // filled once the object is large

        std::optional<std::size_t> find(const Entries &entries, const std::string &key) const
        {
            if (!index.empty()) {
                const auto it = index.find(key);
                return it == index.end() ? std::nullopt : std::optional<std::size_t>(it->second);
            }
            for (std::size_t i = 0; i < entries.size(); ++i) {
                if (entries[i].first == key)
                    return i;
            }
            return std::nullopt;
        }

        void remember(const Entries &entries, const std::string &key)
        {
            if (entries.size() < kKeysSearchedInPlace)
                return;
            if (index.empty()) {
                for (std::size_t i = 0; i < entries.size(); ++i)
                    index.emplace(entries[i].first, i);
            }
            index.emplace(key, entries.size());
        }
    };

    // Where the next value goes: the root, the end of the open array, or the open object's key.
    Json *next_slot()
    {
        if (open_.empty())
            return &root_;
        Frame &frame = open_.back();
        if (frame.container->is_array()) {
            auto &items = *frame.container->get_ptr<Json::array_t *>();
            items.emplace_back();
            return &items.back();
        }
        return frame.slot;
    }

    bool place(Json value)
    {
        *next_slot() = std::move(value);
        return true;
    }

    bool open(Json container)
    {
        if (open_.size() >= std::size_t(kMaxNestingDepth))
            return false;
        Json *slot = next_slot();
        *slot = std::move(container);
        open_.emplace_back(slot);
        return true;
    }

    bool close()
    {
        open_.pop_back();
        return true;
    }

    Json &root_;
    // A slot stays where it is while its container is open: nothing is added to a container
    // while one of its members is being built.
    std::vector<Frame> open_;
};

int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The code unit of the \uXXXX escape at `at`, if one is there.
std::optional<char32_t> escaped_unit(std::string_view text, std::size_t at)
{
    if (at + kEscapeBytes > text.size() || text[at] != '\\' || text[at + 1] != 'u')
        return std::nullopt;
    char32_t unit = 0;
    for (std::size_t i = at + 2; i < at + kEscapeBytes; ++i) {
        const int digit = hex_digit(text[i]);
        if (digit < 0)
            return std::nullopt;
        unit = unit * 16 + char32_t(digit);
    }
    return unit;
}

bool is_high_surrogate(char32_t unit)
{
    return unit >= kFirstHighSurrogate && unit < kFirstLowSurrogate;
}

bool is_low_surrogate(char32_t unit)
{
    return unit >= kFirstLowSurrogate && unit <= kLastLowSurrogate;
}

} // namespace

std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text)
{
    std::optional<std::string> repaired;
    // In well-formed JSON a backslash only ever begins an escape inside a string, and an escaped
    // backslash is skipped whole, so the text after it is never taken for an escape. In text that
    // is not JSON a replacement changes nothing: the parse fails either way.
    std::size_t at = text.find('\\');
    while (at != std::string_view::npos && at + 1 < text.size()) {
        std::size_t next = at + 2;
        if (const auto unit = escaped_unit(text, at)) {
            next = at + kEscapeBytes;
            bool lone = is_low_surrogate(*unit);
            if (is_high_surrogate(*unit)) {
                const auto partner = escaped_unit(text, next);
                lone = !partner || !is_low_surrogate(*partner);
                if (!lone)
                    next += kEscapeBytes;
            }
            if (lone) {
                if (!repaired)
                    repaired.emplace(text);
                repaired->replace(at + 2, kReplacementDigits.size(), kReplacementDigits);
            }
        }
        at = text.find('\\', next);
    }
    return repaired;
}

std::optional<Json> parse_strict(std::string_view text)
{
    // The parser skips a leading byte-order mark on its own; JSON text on the wire has none.
    if (text.starts_with(kUtf8ByteOrderMark))
        return std::nullopt;
    const std::optional<std::string> repaired = replace_lone_surrogate_escapes(text);
    if (repaired)
        text = *repaired;
    Json value;
    StrictBuilder builder(value);
    try {
        if (!Json::sax_parse(text.begin(), text.end(), &builder, nlohmann::detail::input_format_t::json,
                             /*strict=*/true, /*ignore_comments=*/false))
            return std::nullopt;
    } catch (const Json::exception &) {
        return std::nullopt;
    }
    return value;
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
