#include "api/body_inflater.h"

#include <gtest/gtest.h>

#include "support/compression.h"

namespace tesserin {
namespace {

struct CodingNameCase {
    const char *header;
    BodyCoding coding;
};

void PrintTo(const CodingNameCase &c, std::ostream *os)
{
    *os << '"' << c.header << '"';
}

class BodyCodingName : public ::testing::TestWithParam<CodingNameCase> {};

TEST_P(BodyCodingName, IsReadFromTheContentEncoding)
{
    EXPECT_EQ(body_coding(GetParam().header), GetParam().coding);
}

INSTANTIATE_TEST_SUITE_P(
    Headers, BodyCodingName,
    ::testing::Values(CodingNameCase{"", BodyCoding::Identity}, CodingNameCase{"identity", BodyCoding::Identity},
                      CodingNameCase{" GZIP ", BodyCoding::Gzip}, CodingNameCase{"x-gzip", BodyCoding::Gzip},
                      CodingNameCase{"deflate", BodyCoding::Deflate}, CodingNameCase{"br", BodyCoding::Unknown},
                      // Two codings one over the other were never offered.
                      CodingNameCase{"gzip, gzip", BodyCoding::Unknown}));

TEST(BodyInflater, NeverGivesOutMoreThanAskedForWhateverTheInputHolds)
{
    constexpr qint64 kMiB = 1024 * 1024;
    constexpr qint64 kInflatedMiB = 64;
    const QByteArray compressed = testing::compress(QByteArray(kMiB, ' '), kInflatedMiB);
    ASSERT_LT(compressed.size(), kMiB);
    BodyInflater inflater(BodyCoding::Gzip);
    inflater.feed(compressed);
    qint64 total = 0;
    for (;;) {
        const QByteArray piece = inflater.take(kMiB);
        ASSERT_LE(piece.size(), kMiB);
        if (piece.isEmpty())
            break;
        ASSERT_EQ(piece.count(' '), piece.size());
        total += piece.size();
    }
    EXPECT_EQ(total, kInflatedMiB * kMiB);
    EXPECT_TRUE(inflater.complete());
    EXPECT_FALSE(inflater.failed());
}

TEST(BodyInflater, InputArrivingByteByByteGivesTheSameText)
{
    const QByteArray text = R"([{"id":1,"title":"实时资讯"}])";
    const QByteArray compressed = testing::compress(text);
    BodyInflater inflater(BodyCoding::Gzip);
    QByteArray out;
    for (const char byte : compressed) {
        inflater.feed(QByteArray(1, byte));
        out += inflater.take(4);
    }
    for (QByteArray piece = inflater.take(4); !piece.isEmpty(); piece = inflater.take(4))
        out += piece;
    EXPECT_EQ(out, text);
    EXPECT_TRUE(inflater.complete());
}

} // namespace
} // namespace tesserin
