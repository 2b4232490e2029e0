#pragma once

#include <optional>
#include <string>

#include "models/expected.h"
#include "models/message.h"

namespace tesserin {

class Statement;

// The current row of a "SELECT *" on messages. Fails on a missing column, an unexpected
// storage class or text that is not UTF-8; bad images or audio JSON is not a failure.
Expected<Message> row_to_message(const Statement &row);

// The audio column's decoding: absent for anything that is not an attachment in JSON text.
std::optional<Audio> parse_audio_json(const std::string &text);

} // namespace tesserin
