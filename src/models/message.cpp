#include "models/message.h"

#include <array>

#include "models/json_fields.h"

namespace tesserin {

namespace {

bool read_audio_field(const Json &value, std::optional<Audio> &out)
{
    if (value.is_null()) {
        out.reset();
        return true;
    }
    auto audio = audio_from_value(value);
    if (!audio)
        return false;
    out = std::move(*audio);
    return true;
}

// Declaration order: the key order of the written form and the element order of the array form.
const std::array<RecordField<Message>, 12> kMessageFields{{
    {"id", [](const Json &v, Message &m) { return read_field(v, m.id); }},
    {"title", [](const Json &v, Message &m) { return read_field(v, m.title); }},
    {"body", [](const Json &v, Message &m) { return read_field(v, m.body); }},
    {"link", [](const Json &v, Message &m) { return read_field(v, m.link); }},
    {"channel_id", [](const Json &v, Message &m) { return read_field(v, m.channel_id); }},
    {"level", [](const Json &v, Message &m) { return read_field(v, m.level); }},
    {"type", [](const Json &v, Message &m) { return read_field(v, m.type); }},
    {"images", [](const Json &v, Message &m) { return read_field(v, m.images); }},
    {"cover", [](const Json &v, Message &m) { return read_field(v, m.cover); }},
    {"audio", [](const Json &v, Message &m) { return read_audio_field(v, m.audio); }},
    {"is_recalled", [](const Json &v, Message &m) { return read_field(v, m.is_recalled); }},
    {"created_at", [](const Json &v, Message &m) { return read_field(v, m.created_at); }},
}};

const std::array<RecordField<Audio>, 5> kAudioFields{{
    {"id", [](const Json &v, Audio &a) { return read_field(v, a.id); }},
    {"url", [](const Json &v, Audio &a) { return read_field(v, a.url); }},
    {"name", [](const Json &v, Audio &a) { return read_field(v, a.name); }},
    {"size", [](const Json &v, Audio &a) { return read_field(v, a.size); }},
    {"mime", [](const Json &v, Audio &a) { return read_field(v, a.mime); }},
}};

} // namespace

// Both records come as objects or as arrays of their field values; a message needs its id.
std::optional<Message> message_from_value(const Json &value)
{
    if (value.is_array())
        return read_record_array(value, kMessageFields, 1);
    return read_record_object(value, kMessageFields, 1);
}

std::optional<Audio> audio_from_value(const Json &value)
{
    if (value.is_array())
        return read_record_array(value, kAudioFields);
    return read_record_object(value, kAudioFields);
}

std::optional<Message> message_from_text(std::string_view text)
{
    auto value = parse_strict(text);
    if (!value)
        return std::nullopt;
    return message_from_value(*value);
}

std::optional<std::vector<Message>> message_list_from_text(std::string_view text)
{
    auto value = parse_strict(text);
    if (!value)
        return std::nullopt;
    return message_list_from_value(*value);
}

std::optional<std::vector<Message>> message_list_from_value(const Json &value)
{
    if (!value.is_array())
        return std::nullopt;
    std::vector<Message> messages;
    messages.reserve(value.size());
    for (const auto &item : value) {
        auto message = message_from_value(item);
        if (!message)
            return std::nullopt;
        messages.push_back(std::move(*message));
    }
    return messages;
}

std::optional<Audio> audio_from_text(std::string_view text)
{
    auto value = parse_strict(text);
    if (!value)
        return std::nullopt;
    return audio_from_value(*value);
}

Json audio_to_value(const Audio &audio)
{
    Json value = Json::object();
    value["id"] = audio.id;
    value["url"] = audio.url;
    value["name"] = audio.name;
    value["size"] = audio.size;
    value["mime"] = audio.mime;
    return value;
}

std::string audio_to_json(const Audio &audio)
{
    return to_compact(audio_to_value(audio));
}

Json message_to_json(const Message &message, bool with_body)
{
    Json value = Json::object();
    value["id"] = message.id;
    value["title"] = message.title;
    if (with_body)
        value["body"] = message.body;
    value["link"] = optional_to_json(message.link);
    value["channel_id"] = optional_to_json(message.channel_id);
    value["level"] = message.level;
    value["type"] = message.type;
    value["images"] = message.images;
    value["cover"] = optional_to_json(message.cover);
    value["audio"] = message.audio ? audio_to_value(*message.audio) : Json(nullptr);
    value["is_recalled"] = message.is_recalled;
    value["created_at"] = message.created_at;
    return value;
}

std::string serialize_message(const std::vector<Message> &messages)
{
    return serialize_message_list(messages, [](const Message &message) { return message_to_json(message); });
}

std::string serialize_message_list(const std::vector<Message> &messages, Json (*write)(const Message &))
{
    std::string text = "[";
    for (const auto &message : messages) {
        if (text.size() > 1)
            text += ',';
        text += to_compact(write(message));
    }
    text += ']';
    return text;
}

} // namespace tesserin
