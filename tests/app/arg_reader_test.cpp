/*
 * Tests how ArgReader::bytes reads a byte argument, which can be strict Base64 text or a JSON
 * array of integers from 0 to 255. A table of Base64 cases pairs each text with its decoded bytes
 * or marks it as an error. For an error, it checks the exact message and an empty result, and that
 * a later read keeps that first error. A round-trip test checks decoding against Qt's own Base64
 * encoder, and two more tests cover the array form and a value that is neither text nor array.
 */
#include "app/arg_reader.h"

#include <QByteArray>

#include <gtest/gtest.h>

namespace tesserin {
namespace {

// Errors are compared as whole strings, so this holds the full message the reader builds from
// command name, key and reason.
constexpr const char *kNotBase64 = "命令 save_share_image 的参数 bytes 无效：不是有效的 Base64 文本";

struct Base64Case {
    const char *name;
    std::string text;
    std::vector<std::uint8_t> bytes; // the decoded bytes; unused when `error` is set
    // When set, the case must fail with kNotBase64 and yield no bytes.
    bool error = false;
};

class ByteTextTest : public ::testing::TestWithParam<Base64Case> {};

TEST_P(ByteTextTest, DecodesStrictBase64OrGivesTheArgumentError)
{
    const Base64Case &c = GetParam();
    const Json args = {{"bytes", c.text}, {"filename", "a.png"}};
    ArgReader reader("save_share_image", args);
    const auto bytes = reader.bytes("bytes");
    if (c.error) {
        EXPECT_EQ(reader.error(), kNotBase64);
        EXPECT_TRUE(bytes.empty());
        // A later read of a valid key must not replace the earlier failure.
        reader.text("filename");
        EXPECT_EQ(reader.error(), kNotBase64) << "the first bad argument stays the error";
    } else {
        EXPECT_TRUE(reader.ok()) << reader.error();
        EXPECT_EQ(bytes, c.bytes);
    }
}

// The strict cases reject texts of a correct length too: in "/x==", '/' is 111111 and 'x' is
// 110001, so the one decoded byte is 11111111 (0xFF) and the last four bits 0001 are left over and
// nonzero, which the reader refuses; "/w" (w = 110000) leaves 0000 and is accepted once padded.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteTextTest,
    ::testing::Values(
        Base64Case{"empty", "", {}}, Base64Case{"three_bytes", "AAEC", {0, 1, 2}},
        Base64Case{"one_padded_byte", "/w==", {0xFF}}, Base64Case{"two_padded_bytes", "+/8=", {0xFB, 0xFF}},
        Base64Case{"png_signature", "iVBORw0KGgo=", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'}},
        Base64Case{"padding_missing", "/w", {}, true}, Base64Case{"one_of_two_pads", "/w=", {}, true},
        Base64Case{"three_pads", "A===", {}, true}, Base64Case{"only_pads", "====", {}, true},
        Base64Case{"pad_inside", "AA==AAAA", {}, true}, Base64Case{"pad_in_group", "A=AA", {}, true},
        Base64Case{"leftover_bits_set", "/x==", {}, true}, Base64Case{"leftover_bits_set_two", "+/9=", {}, true},
        Base64Case{"length_not_multiple_of_four", "AAECA", {}, true}, Base64Case{"url_safe_letters", "-_8=", {}, true},
        Base64Case{"blank", "AA EC", {}, true}, Base64Case{"line_break", "AAEC\nAAEC", {}, true},
        Base64Case{"trailing_line_break", "AAEC\n", {}, true}, Base64Case{"non_ascii", "AAE\xC3\xA9", {}, true},
        Base64Case{"nul", std::string("AA\0C", 4), {}, true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(ByteText, AgreesWithQtsEncoderForEveryLengthAndByteValue)
{
    // Lengths 0 to 300 cover each of the three group endings, and every byte value appears.
    QByteArray content;
    // Each pass encodes the bytes gathered so far, decodes them, then appends one byte, so length
    // mod 3 runs through every ending. 167 is odd, hence coprime with 256, so lengths 0 to 255
    // already give all 256 byte values.
    for (int length = 0; length <= 300; ++length) {
        const QByteArray text = content.toBase64();
        const Json args = {{"bytes", text.toStdString()}};
        ArgReader reader("upload_avatar", args);
        const auto bytes = reader.bytes("bytes");
        ASSERT_TRUE(reader.ok()) << text.toStdString();
        // The decoded vector is wrapped in a QByteArray so it can be compared with the encoder's
        // input directly.
        ASSERT_EQ(QByteArray(reinterpret_cast<const char *>(bytes.data()), qsizetype(bytes.size())), content);
        content.append(char((length * 167 + 13) & 0xFF));
    }
}

TEST(ByteText, AListOfIntegersIsStillRead)
{
    // The older array form must still decode, including both ends of the 0 to 255 range, and leave
    // no error.
    const Json args = Json::parse(R"({"bytes":[0,127,255]})");
    ArgReader reader("save_share_image", args);
    EXPECT_EQ(reader.bytes("bytes"), (std::vector<std::uint8_t>{0, 127, 255}));
    EXPECT_TRUE(reader.ok());
}

TEST(ByteText, AnotherKindKeepsItsArgumentError)
{
    // A plain number is neither text nor array, and the message names the array form rather than
    // Base64.
    const Json args = Json::parse(R"({"bytes":5})");
    ArgReader reader("save_share_image", args);
    reader.bytes("bytes");
    EXPECT_EQ(reader.error(), "命令 save_share_image 的参数 bytes 无效：应为由 0 到 255 的整数组成的数组");
}

} // namespace
} // namespace tesserin
