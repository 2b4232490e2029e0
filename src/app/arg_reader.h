#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/json.h"

namespace tesserin {

// Reads a command's arguments by key from the invocation's object. The first missing or
// malformed argument is remembered as the argument error; later reads then give empty values
// and the command's body must not run.
class ArgReader {
  public:
    ArgReader(std::string_view command, const Json &object) : command_(command), object_(object) {}

    bool ok() const { return error_.empty(); }
    const std::string &error() const { return error_; }

    std::string text(std::string_view key);
    std::optional<std::string> optional_text(std::string_view key);
    std::int64_t int64(std::string_view key);
    std::optional<std::int64_t> optional_int64(std::string_view key);
    std::uint32_t uint32(std::string_view key);
    std::optional<std::uint32_t> optional_uint32(std::string_view key);
    std::optional<bool> optional_bool(std::string_view key);
    // Standard base64 text (strict, see decode_base64), or an array of integers from 0 to 255.
    std::vector<std::uint8_t> bytes(std::string_view key);
    std::vector<std::int64_t> int64_list(std::string_view key);

  private:
    const Json *find(std::string_view key) const;

    // The value under `key` read by `read`; a missing or null value is an argument error.
    template <typename Read>
    auto required(std::string_view key, Read read) -> decltype(read(std::declval<const Json &>()));
    // The value under `key` read by `read`; a missing or null value gives nothing.
    template <typename Read>
    auto optional(std::string_view key, Read read) -> decltype(read(std::declval<const Json &>()));

    std::optional<std::string> read_text(std::string_view key, const Json &value);
    std::optional<std::int64_t> read_int64(std::string_view key, const Json &value);
    std::optional<std::uint32_t> read_uint32(std::string_view key, const Json &value);
    void reject(std::string_view key, const std::string &reason);

    std::string_view command_;
    const Json &object_;
    std::string error_;
};

} // namespace tesserin
