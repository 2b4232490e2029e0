#include "core/answer_pieces.h"

#include <algorithm>
#include <memory>
#include <utility>

#include <QObject>
#include <QPointer>
#include <QTimer>

#include "core/utf8.h"

namespace tesserin {

namespace {

QString to_qstring(std::string_view piece)
{
    return QString::fromUtf8(piece.data(), qsizetype(piece.size()));
}

struct Handover {
    std::string text;
    std::vector<std::string_view> pieces; // views into `text`
    std::size_t next = 0;
    QPointer<QObject> context;
    std::function<void(const QString &)> piece;
    std::function<void(const QString &)> last;
};

void hand_over_next(const std::shared_ptr<Handover> &handover)
{
    if (!handover->context)
        return;
    const std::size_t index = handover->next++;
    if (index + 1 == handover->pieces.size()) {
        handover->last(to_qstring(handover->pieces[index]));
        return;
    }
    handover->piece(to_qstring(handover->pieces[index]));
    if (handover->context)
        QTimer::singleShot(0, handover->context.data(), [handover] { hand_over_next(handover); });
}

} // namespace

std::vector<std::string_view> answer_pieces(std::string_view text, std::size_t max_bytes)
{
    std::vector<std::string_view> pieces;
    std::size_t begin = 0;
    do {
        std::size_t end = std::min(text.size(), begin + std::max<std::size_t>(max_bytes, 1));
        // Back to the start of the character that would be cut, unless that empties the piece.
        std::size_t cut = end;
        while (cut > begin && cut < text.size() && is_utf8_continuation_byte(text[cut]))
            --cut;
        if (cut > begin) {
            end = cut;
        } else {
            while (end < text.size() && is_utf8_continuation_byte(text[end]))
                ++end;
        }
        pieces.push_back(text.substr(begin, end - begin));
        begin = end;
    } while (begin < text.size());
    return pieces;
}

void hand_over_in_pieces(QObject *context, std::string text, std::function<void(const QString &)> piece,
                         std::function<void(const QString &)> last)
{
    if (text.size() <= kAnswerPieceBytes) {
        last(QString::fromStdString(text));
        return;
    }
    auto handover = std::make_shared<Handover>();
    handover->text = std::move(text);
    handover->pieces = answer_pieces(handover->text);
    handover->context = context;
    handover->piece = std::move(piece);
    handover->last = std::move(last);
    hand_over_next(handover);
}

} // namespace tesserin
