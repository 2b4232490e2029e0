#include "core/brief_message.h"

#include "core/plain_text.h"

namespace tesserin {

Json brief_message_to_json(const Message &message)
{
    if (message.body.size() <= kBriefBodyBytes)
        return message_to_json(message);
    const std::string plain = plain_text_of_markdown(message.body);
    Json value = message_to_json(message, false);
    value["excerpt"] = std::string(utf16_prefix(plain, kExcerptUnits));
    value["plain_length"] = utf16_length(plain);
    return value;
}

std::string serialize_brief_messages(const std::vector<Message> &messages)
{
    return serialize_message_list(messages, brief_message_to_json);
}

} // namespace tesserin
