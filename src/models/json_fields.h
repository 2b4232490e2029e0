#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/json.h"

namespace tesserin {

// Strict readers of one record field: each takes only its own JSON type (an integer field no
// fraction, exponent or string) and answers false, leaving `out` unchanged, otherwise. The
// optional readers take null as "none"; the others refuse it.

inline bool read_field(const Json &value, std::string &out)
{
    if (!value.is_string())
        return false;
    out = value.get_ref<const std::string &>();
    return true;
}

inline bool read_field(const Json &value, std::int64_t &out)
{
    auto number = as_int64(value);
    if (!number)
        return false;
    out = *number;
    return true;
}

inline bool read_field(const Json &value, bool &out)
{
    if (!value.is_boolean())
        return false;
    out = value.get<bool>();
    return true;
}

inline bool read_field(const Json &value, std::vector<std::string> &out)
{
    if (!value.is_array())
        return false;
    std::vector<std::string> items;
    items.reserve(value.size());
    for (const auto &item : value) {
        if (!item.is_string())
            return false;
        items.push_back(item.get_ref<const std::string &>());
    }
    out = std::move(items);
    return true;
}

template <typename T> bool read_field(const Json &value, std::optional<T> &out)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    T inner{};
    if (!read_field(value, inner))
        return false;
    out = std::move(inner);
    return true;
}

// One field of a record: its JSON key and how a present value is read into the record.
template <typename Record> struct RecordField {
    std::string_view key;
    bool (*read)(const Json &value, Record &record);
};

// Object form: keys matched byte for byte, unknown keys skipped whatever they hold, a missing
// key keeps the field's default except for the first `required` fields. A field whose key
// occurred twice holds parse_strict's repeated-key marker, which no reader above accepts.
template <typename Record, std::size_t N>
std::optional<Record> read_record_object(const Json &value, const std::array<RecordField<Record>, N> &fields,
                                         std::size_t required = 0)
{
    if (!value.is_object())
        return std::nullopt;
    Record record{};
    std::array<bool, N> seen{};
    for (const auto &[key, item] : value.items()) {
        for (std::size_t i = 0; i < N; ++i) {
            if (fields[i].key != key)
                continue;
            if (!fields[i].read(item, record))
                return std::nullopt;
            seen[i] = true;
            break;
        }
    }
    for (std::size_t i = 0; i < required; ++i) {
        if (!seen[i])
            return std::nullopt;
    }
    return record;
}

// Array form: element n is field n; missing trailing elements keep their defaults, but the
// first `required` must be there, and there may be no more elements than fields.
template <typename Record, std::size_t N>
std::optional<Record> read_record_array(const Json &value, const std::array<RecordField<Record>, N> &fields,
                                        std::size_t required = 0)
{
    if (!value.is_array() || value.size() < required || value.size() > N)
        return std::nullopt;
    Record record{};
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (!fields[i].read(value[i], record))
            return std::nullopt;
    }
    return record;
}

inline Json optional_to_json(const std::optional<std::string> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

inline Json optional_to_json(const std::optional<std::int64_t> &value)
{
    return value ? Json(*value) : Json(nullptr);
}

} // namespace tesserin
