/*
 * Implements the argument reader. Each public getter hands a kind-specific lambda to required or
 * optional, which do the shared lookup and the null and repeated-key checks; the lambda then
 * checks the JSON kind. Any failure goes through reject, which keeps only the first error. Once an
 * error is set, every later getter returns nullopt or a zero or empty default without looking at
 * the object. Callers therefore read all their arguments first and test ok() once before acting.
 */
#include "app/arg_reader.h"

#include <limits>

#include "core/base64.h"

namespace tesserin {

namespace {

// Reason shared by required and optional when is_repeated_key flags the value.
constexpr const char *kRepeatedKey = "该参数出现了不止一次";

// Positions are shown counting from one, so index 0 reads as item 1.
std::string item_reason(std::size_t index, const std::string &reason)
{
    return "第 " + std::to_string(index + 1) + " 项" + reason;
}

} // namespace

// The return type is whatever read returns, an optional in every use here, so the early exits can
// return nullopt. Checks run in order (earlier error, missing key, null, repeated key), and each
// failure rejects under key and stops.
template <typename Read>
auto ArgReader::required(std::string_view key, Read read) -> decltype(read(std::declval<const Json &>()))
{
    // Once an error is recorded nothing more is looked up, so a later argument can never replace
    // the first error.
    if (!ok())
        return std::nullopt;
    const Json *value = find(key);
    if (!value) {
        reject(key, "缺少该参数");
        return std::nullopt;
    }
    if (value->is_null()) {
        reject(key, "不能为 null");
        return std::nullopt;
    }
    if (is_repeated_key(*value)) {
        reject(key, kRepeatedKey);
        return std::nullopt;
    }
    return read(*value);
}

// Unlike required, a missing key or a null gives nullopt with no error, but a present value of the
// wrong kind is still rejected.
template <typename Read>
auto ArgReader::optional(std::string_view key, Read read) -> decltype(read(std::declval<const Json &>()))
{
    if (!ok())
        return std::nullopt;
    const Json *value = find(key);
    if (!value || value->is_null())
        return std::nullopt;
    if (is_repeated_key(*value)) {
        reject(key, kRepeatedKey);
        return std::nullopt;
    }
    return read(*value);
}

std::string ArgReader::text(std::string_view key)
{
    // Any failure yields "", so only ok() tells an error from a genuinely empty argument.
    return required(key, [&](const Json &value) { return read_text(key, value); }).value_or("");
}

std::optional<std::string> ArgReader::optional_text(std::string_view key)
{
    return optional(key, [&](const Json &value) { return read_text(key, value); });
}

std::int64_t ArgReader::int64(std::string_view key)
{
    // A failed read gives 0 here, so callers must test ok() before trusting the value.
    return required(key, [&](const Json &value) { return read_int64(key, value); }).value_or(0);
}

std::optional<std::int64_t> ArgReader::optional_int64(std::string_view key)
{
    return optional(key, [&](const Json &value) { return read_int64(key, value); });
}

std::uint32_t ArgReader::uint32(std::string_view key)
{
    return required(key, [&](const Json &value) { return read_uint32(key, value); }).value_or(0);
}

std::optional<std::uint32_t> ArgReader::optional_uint32(std::string_view key)
{
    return optional(key, [&](const Json &value) { return read_uint32(key, value); });
}

std::optional<bool> ArgReader::optional_bool(std::string_view key)
{
    // Only JSON booleans pass; 0, 1 or the string "true" are rejected.
    return optional(key, [&](const Json &value) -> std::optional<bool> {
        if (value.is_boolean())
            return value.get<bool>();
        reject(key, "应为 true 或 false");
        return std::nullopt;
    });
}

std::vector<std::uint8_t> ArgReader::bytes(std::string_view key)
{
    auto list = required(key, [&](const Json &value) -> std::optional<std::vector<std::uint8_t>> {
        // The pages' bridge sends bytes as base64 text: a list with one JSON number per byte
        // makes a large picture several times its size and slow to write and read on both sides.
        if (value.is_string()) {
            // A decoding failure rejects the argument, and the empty optional is returned as is.
            auto decoded = decode_base64(value.get_ref<const std::string &>());
            if (!decoded)
                reject(key, "不是有效的 Base64 文本");
            return decoded;
        }
        if (!value.is_array()) {
            reject(key, "应为由 0 到 255 的整数组成的数组");
            return std::nullopt;
        }
        std::vector<std::uint8_t> bytes;
        // Reserved to the array's length, since every accepted item adds exactly one byte.
        bytes.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            const Json &item = value[i];
            // Together the two tests bound an item to one byte: a value such as 256 fails one of
            // them, and at index 2 the reason names item 3.
            if (!is_uint32(item) || item.get<std::uint64_t>() > std::numeric_limits<std::uint8_t>::max()) {
                reject(key, item_reason(i, "应为 0 到 255 的整数"));
                // The first bad item ends the read with no partial list, and bytes then falls back
                // to an empty vector.
                return std::nullopt;
            }
            bytes.push_back(static_cast<std::uint8_t>(item.get<std::uint64_t>()));
        }
        return bytes;
    });
    return list.value_or(std::vector<std::uint8_t>{});
}

std::vector<std::int64_t> ArgReader::int64_list(std::string_view key)
{
    auto list = required(key, [&](const Json &value) -> std::optional<std::vector<std::int64_t>> {
        if (!value.is_array()) {
            reject(key, "应为由 64 位整数组成的数组");
            return std::nullopt;
        }
        std::vector<std::int64_t> numbers;
        numbers.reserve(value.size());
        for (std::size_t i = 0; i < value.size(); ++i) {
            // as_int64 decides which items count as 64-bit integers; an item it refuses ends the
            // read.
            auto number = as_int64(value[i]);
            if (!number) {
                reject(key, item_reason(i, "应为 64 位整数"));
                return std::nullopt;
            }
            numbers.push_back(*number);
        }
        return numbers;
    });
    return list.value_or(std::vector<std::int64_t>{});
}

const Json *ArgReader::find(std::string_view key) const
{
    // The key is copied into a std::string for the object lookup; the result points into object_,
    // or is nullptr when the key is absent.
    auto it = object_.find(std::string(key));
    return it == object_.end() ? nullptr : &*it;
}

std::optional<std::string> ArgReader::read_text(std::string_view key, const Json &value)
{
    if (value.is_string())
        return value.get<std::string>();
    reject(key, "应为字符串");
    return std::nullopt;
}

std::optional<std::int64_t> ArgReader::read_int64(std::string_view key, const Json &value)
{
    // The range in the message is the full range of std::int64_t.
    auto number = as_int64(value);
    if (!number)
        reject(key, "应为 -9223372036854775808 到 9223372036854775807 的整数");
    return number;
}

std::optional<std::uint32_t> ArgReader::read_uint32(std::string_view key, const Json &value)
{
    // is_uint32 is checked before the value is narrowed to 32 bits.
    if (is_uint32(value))
        return static_cast<std::uint32_t>(value.get<std::uint64_t>());
    reject(key, "应为 0 到 4294967295 的整数");
    return std::nullopt;
}

void ArgReader::reject(std::string_view key, const std::string &reason)
{
    // Only the first error is kept. For example, with "username" missing and "password" malformed,
    // the error names username.
    if (ok())
        error_ = "命令 " + std::string(command_) + " 的参数 " + std::string(key) + " 无效：" + reason;
}

} // namespace tesserin
