#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "models/message.h"

namespace tesserin {

// A list of messages for the feed's cards needs their titles and a short excerpt; a body of a
// megabyte (a long article with inline pictures) would cross to the page and be taken in there
// only to be cut down to that excerpt. A brief answer therefore leaves out every body longer than
// this, and the page asks for such a body by itself when it needs it whole (`local_bodies`).
inline constexpr std::size_t kBriefBodyBytes = 64 * 1024;

// What a brief answer carries of a body it leaves out: the start of its plain text, at least this
// many UTF-16 code units of it (more than any excerpt a page shows), and the whole plain text's
// length, from which the reading time follows.
inline constexpr std::size_t kExcerptUnits = 200;

// A message's written form in a brief answer: its written form, or, for a body longer than
// kBriefBodyBytes, that form without `body` and with `excerpt` (the start of the body's plain text,
// plain_text_of_markdown), `plain_length` (the plain text's length in UTF-16 code units) and
// `digest` (body_digest) after the other keys.
Json brief_message_to_json(const Message &message);

// What tells one body from another without the body: 16 lower-case hexadecimal digits of its
// 64-bit FNV-1a hash. A page that meets a message again (another list brings it) knows by it
// whether what it asked for the message's body still serves.
std::string body_digest(std::string_view body);

// A brief answer's JSON list.
std::string serialize_brief_messages(const std::vector<Message> &messages);

} // namespace tesserin
