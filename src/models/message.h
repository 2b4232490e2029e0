#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/expected.h"
#include "models/json.h"

namespace tesserin {

inline constexpr std::string_view kDefaultLevel = "normal";

// A message's sound attachment.
struct Audio {
    std::string id;
    std::string url;
    std::string name;
    std::int64_t size = 0;
    std::string mime;

    bool operator==(const Audio &) const = default;
};

// One feed message, as the service, the cache and the pages know it.
struct Message {
    std::int64_t id = 0;
    std::string title;
    std::string body;
    std::optional<std::string> link;
    std::optional<std::int64_t> channel_id;
    std::string level{kDefaultLevel};
    std::string type;
    std::vector<std::string> images;
    std::optional<std::string> cover;
    std::optional<Audio> audio;
    bool is_recalled = false;
    std::string created_at;

    bool operator==(const Message &) const = default;
};

// Decoding from an already parsed value (object or array form). Fails on any rule violation.
std::optional<Message> message_from_value(const Json &value);
std::optional<Audio> audio_from_value(const Json &value);
// A JSON array of messages; one element that does not decode fails the whole list.
std::optional<std::vector<Message>> message_list_from_value(const Json &value);

// Decoding from JSON text: the value rules plus "no key twice" and "only white space after the value".
std::optional<Message> message_from_text(std::string_view text);
std::optional<std::vector<Message>> message_list_from_text(std::string_view text);
std::optional<Audio> audio_from_text(std::string_view text);

// Written forms: compact, all keys in declaration order, absent optionals as null. Without
// `with_body` the body's key is left out (a brief answer writes what stands for it instead).
Json message_to_json(const Message &message, bool with_body = true);
Json audio_to_value(const Audio &audio);
std::string audio_to_json(const Audio &audio);
std::string serialize_message(const std::vector<Message> &messages);
// A JSON list of `messages`, each written by `write`, one at a time (a page of large messages is
// never held twice over).
std::string serialize_message_list(const std::vector<Message> &messages, Json (*write)(const Message &));

} // namespace tesserin
