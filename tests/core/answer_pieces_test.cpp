#include "core/answer_pieces.h"

#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include <gtest/gtest.h>

#include "support/helpers.h"

namespace tesserin {
namespace {

struct PieceCase {
    const char *name;
    std::string text;
    std::size_t max_bytes;
    std::vector<std::string> pieces;
};

void PrintTo(const PieceCase &c, std::ostream *os)
{
    *os << c.name;
}

class AnswerPieces : public ::testing::TestWithParam<PieceCase> {};

TEST_P(AnswerPieces, CutBetweenCharactersOnly)
{
    const PieceCase &c = GetParam();
    std::vector<std::string> pieces;
    for (const std::string_view piece : answer_pieces(c.text, c.max_bytes))
        pieces.emplace_back(piece);
    EXPECT_EQ(pieces, c.pieces);
}

// "实" and "时" are three bytes each, "😀" four.
INSTANTIATE_TEST_SUITE_P(
    Texts, AnswerPieces,
    ::testing::Values(PieceCase{"empty", "", 4, {""}}, PieceCase{"shorter_than_a_piece", "[1]", 4, {"[1]"}},
                      PieceCase{"ascii", "[1,2,3]", 3, {"[1,", "2,3", "]"}},
                      PieceCase{"cut_moves_back_before_a_character", "a实时", 5, {"a\xE5\xAE\x9E", "\xE6\x97\xB6"}},
                      PieceCase{"character_longer_than_a_piece", "😀x", 2, {"\xF0\x9F\x98\x80", "x"}},
                      PieceCase{"exact_fit", "实时", 3, {"\xE5\xAE\x9E", "\xE6\x97\xB6"}}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(HandOverInPieces, ShortTextGoesAtOnceAsTheLastPiece)
{
    QObject context;
    std::vector<QString> parts;
    QString last;
    hand_over_in_pieces(
        &context, "[\"实时\"]", [&](const QString &piece) { parts.push_back(piece); },
        [&](const QString &piece) { last = piece; });
    EXPECT_TRUE(parts.empty());
    EXPECT_EQ(last, QString::fromUtf8("[\"实时\"]"));
}

TEST(HandOverInPieces, LongTextGoesOnePiecePerTurnAndJoinsBackWhole)
{
    std::string text = "[\"";
    while (text.size() < 3 * kAnswerPieceBytes)
        text += "实时资讯 ";
    text += "\"]";
    QObject context;
    std::vector<QString> parts;
    std::optional<QString> last;
    hand_over_in_pieces(
        &context, text, [&](const QString &piece) { parts.push_back(piece); },
        [&](const QString &piece) { last = piece; });
    // One piece at once, the others only as the event loop turns.
    EXPECT_EQ(parts.size(), 1u);
    EXPECT_FALSE(last);
    ASSERT_TRUE(testing::wait_until([&] { return last.has_value(); }));
    EXPECT_EQ(parts.size(), 3u);
    QString joined;
    for (const QString &part : parts)
        joined += part;
    EXPECT_EQ((joined + *last).toStdString(), text);
}

TEST(HandOverInPieces, StopsWhenItsContextGoes)
{
    const std::string text(3 * kAnswerPieceBytes, 'x');
    auto context = std::make_unique<QObject>();
    std::size_t parts = 0;
    bool last = false;
    hand_over_in_pieces(
        context.get(), text, [&](const QString &) { ++parts; }, [&](const QString &) { last = true; });
    context.reset();
    testing::wait_until([] { return false; }, 100);
    EXPECT_EQ(parts, 1u);
    EXPECT_FALSE(last);
}

} // namespace
} // namespace tesserin
