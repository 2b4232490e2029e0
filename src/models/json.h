#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace tesserin {

// Records keep the key order of their declaration, so they are built as ordered JSON.
using Json = nlohmann::ordered_json;

// Parses `text` as exactly one JSON value followed by nothing but JSON white space
// (space, tab, line feed, carriage return). Invalid UTF-8 and any other syntax error give no
// value; a lone surrogate escape reads as U+FFFD (replace_lone_surrogate_escapes). A key that
// occurs twice in one object is kept once, holding the repeated-key marker: a record refuses
// that marker like any value of the wrong kind when the key is one of its fields, and skips it
// like any other value when it is not.
std::optional<Json> parse_strict(std::string_view text);

// The same JSON text with every escape of a lone surrogate (\uD800 to \uDFFF that is not half of
// a pair) written as \uFFFD, or nothing when the text holds none. JSON allows such an escape in a
// string, but it stands for no character and UTF-8 cannot hold it; read as the replacement
// character it costs one character instead of the whole value. The replacement is as long as
// the escape, so every other byte keeps its offset.
std::optional<std::string> replace_lone_surrogate_escapes(std::string_view text);

// The value that parse_strict leaves under a key that occurred more than once. JSON text
// cannot produce it.
bool is_repeated_key(const Json &value);

// Compact JSON text (no blanks), every character outside ASCII written as UTF-8. Text that is
// not UTF-8 is written with U+FFFD in place of its bad bytes. Objects of nlohmann::json keep
// their keys in ascending byte order, those of Json in insertion order.
std::string to_compact(const Json &value);
std::string to_compact(const nlohmann::json &value);

// The same text, or nothing when some text in `value` is not UTF-8.
std::optional<std::string> to_compact_checked(const nlohmann::json &value);

// The integer kinds of the wire: a JSON integer written without fraction or exponent.
bool is_int64(const Json &value);
bool is_uint32(const Json &value);
std::optional<std::int64_t> as_int64(const Json &value);

} // namespace tesserin
