#include "core/brief_message.h"

#include <cstdint>

#include "core/plain_text.h"

namespace tesserin {

namespace {

constexpr std::uint64_t kFnvOffsetBasis = 0xcbf29ce484222325ULL;
constexpr std::uint64_t kFnvPrime = 0x100000001b3ULL;
constexpr std::size_t kDigestDigits = 16;

} // namespace

Json brief_message_to_json(const Message &message)
{
    if (message.body.size() <= kBriefBodyBytes)
        return message_to_json(message);
    const std::string plain = plain_text_of_markdown(message.body);
    Json value = message_to_json(message, false);
    value["excerpt"] = std::string(utf16_prefix(plain, kExcerptUnits));
    value["plain_length"] = utf16_length(plain);
    value["digest"] = body_digest(message.body);
    return value;
}

std::string body_digest(std::string_view body)
{
    std::uint64_t hash = kFnvOffsetBasis;
    for (const char byte : body) {
        hash ^= static_cast<unsigned char>(byte);
        hash *= kFnvPrime;
    }
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string digest(kDigestDigits, '0');
    for (std::size_t i = kDigestDigits; i-- > 0; hash >>= 4)
        digest[i] = kDigits[hash & 0xF];
    return digest;
}

std::string serialize_brief_messages(const std::vector<Message> &messages)
{
    return serialize_message_list(messages, brief_message_to_json);
}

} // namespace tesserin
