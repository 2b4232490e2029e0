#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <QString>

class QObject;

namespace tesserin {

// The web channel turns every text it carries into JSON text of its own, and the web engine copies
// it again on its way to the page, all on the event loop: one answer of tens of megabytes would
// hold the loop for hundreds of milliseconds. Such an answer travels in pieces instead, one per
// turn of the loop, and the page joins them.
inline constexpr std::size_t kAnswerPieceBytes = 256 * 1024;

// `text` cut into pieces of at most `max_bytes` bytes (one whole character more where a
// character is longer), never inside a UTF-8 sequence; one empty piece for empty text.
std::vector<std::string_view> answer_pieces(std::string_view text, std::size_t max_bytes = kAnswerPieceBytes);

// Hands `text` over in those pieces, one per turn of the event loop: `piece` gets every piece but
// the last, `last` the last one, which for a short text is the whole text, handed over at once.
// Once `context` is destroyed nothing more is handed over.
void hand_over_in_pieces(QObject *context, std::string text, std::function<void(const QString &)> piece,
                         std::function<void(const QString &)> last);

} // namespace tesserin
