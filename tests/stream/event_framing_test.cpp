#include "stream/event_framing.h"

#include <gtest/gtest.h>

#include "support/case_names.h"

namespace tesserin {
namespace {

std::vector<std::string> blocks_of(EventFramer &framer)
{
    std::vector<std::string> blocks;
    while (auto block = framer.next_block())
        blocks.emplace_back(*block);
    return blocks;
}

TEST(EventFramer, CutsCompleteBlocksAndKeepsTheRestForLater)
{
    EventFramer framer;
    framer.append("data: 1\n\ndata: 2\n\ndata: 3");
    EXPECT_EQ(blocks_of(framer), (std::vector<std::string>{"data: 1", "data: 2"}));
    EXPECT_EQ(framer.pending_size(), 7u);
    framer.append("\n");
    EXPECT_TRUE(blocks_of(framer).empty());
    // The separator's second LF arrives in the next chunk.
    framer.append("\ndata: 4\n");
    EXPECT_EQ(blocks_of(framer), (std::vector<std::string>{"data: 3"}));
    framer.append("\n");
    EXPECT_EQ(blocks_of(framer), (std::vector<std::string>{"data: 4"}));
    EXPECT_EQ(framer.pending_size(), 0u);
}

TEST(EventFramer, CarriageReturnFramingNeverSeparates)
{
    EventFramer framer;
    framer.append("data: {}\r\n\r\ndata: {}\r\n\r\n");
    EXPECT_TRUE(blocks_of(framer).empty());
}

TEST(EventFramer, ManySmallChunksGiveTheSameBlocks)
{
    const std::string stream = "data: {\"a\":1}\n\n: keepalive\n\ndata: x\ndata: y\n\n";
    EventFramer framer;
    std::vector<std::string> blocks;
    for (const char c : stream) {
        framer.append(QByteArray(1, c));
        for (auto &block : blocks_of(framer))
            blocks.push_back(block);
    }
    EXPECT_EQ(blocks, (std::vector<std::string>{"data: {\"a\":1}", ": keepalive", "data: x\ndata: y"}));
}

constexpr std::size_t kSmallBound = 16;

struct OversizeCase {
    const char *name;
    std::vector<std::string> chunks;
    std::vector<std::string> blocks;
    std::size_t skipped;
};

void PrintTo(const OversizeCase &c, std::ostream *os)
{
    *os << c.name;
}

std::vector<std::string> byte_by_byte(const std::string &stream)
{
    std::vector<std::string> chunks;
    for (const char c : stream)
        chunks.emplace_back(1, c);
    return chunks;
}

class EventFramerOversize : public ::testing::TestWithParam<OversizeCase> {};

TEST_P(EventFramerOversize, SkipsTheLongEventAndKeepsEverythingAroundIt)
{
    EventFramer framer(kSmallBound);
    std::vector<std::string> blocks;
    std::size_t skipped = 0;
    for (const std::string &chunk : GetParam().chunks) {
        framer.append(QByteArray::fromStdString(chunk));
        EXPECT_LE(framer.pending_size(), kSmallBound);
        skipped += framer.take_oversized();
        for (auto &block : blocks_of(framer))
            blocks.push_back(block);
    }
    EXPECT_EQ(blocks, GetParam().blocks);
    EXPECT_EQ(skipped, GetParam().skipped);
}

const std::string kLong = "data: " + std::string(30, 'x');

INSTANTIATE_TEST_SUITE_P(
    Streams, EventFramerOversize,
    ::testing::Values(
        OversizeCase{"WholeInOneChunk", {"data: 1\n\n" + kLong + "\n\ndata: 2\n\n"}, {"data: 1", "data: 2"}, 1},
        OversizeCase{"AcrossChunks",
                     {"data: 1\n\ndata: " + std::string(10, 'x'), std::string(20, 'x'), "xx\n\ndata: 2\n\n"},
                     {"data: 1", "data: 2"},
                     1},
        OversizeCase{"EndSplitAfterTheDrop", {kLong + "\n", "\ndata: 2\n\n"}, {"data: 2"}, 1},
        OversizeCase{"LoneLineFeedDoesNotEndIt", {kLong + "\n", "x\n", "y\n\ndata: 2\n\n"}, {"data: 2"}, 1},
        OversizeCase{"TwoInARow", {kLong + "\n\n" + kLong + "\n\ndata: 3\n\n"}, {"data: 3"}, 2},
        OversizeCase{"ExactlyTheBoundIsKept", {"data: 0123456789\n\ndata: 01234567890\n\n"}, {"data: 0123456789"}, 1},
        OversizeCase{"ByteByByte", byte_by_byte("data: 1\n\n" + kLong + "\n\ndata: 2\n\n"), {"data: 1", "data: 2"}, 1}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(EventFramer, AnEventThatNeverEndsHoldsNoMoreThanTheBound)
{
    EventFramer framer;
    const QByteArray chunk(64 * 1024, 'x');
    framer.append(QByteArray("data: \""));
    for (int i = 0; i < 160; ++i) {
        framer.append(chunk);
        ASSERT_LE(framer.pending_size(), EventFramer::kDefaultMaxEventBytes);
    }
    EXPECT_EQ(framer.take_oversized(), 1u);
    // How long it has gone on is known, for a stream that never ends its event.
    EXPECT_EQ(framer.skipping_bytes(), 7 + 160 * std::size_t(chunk.size()));
    framer.append(QByteArray("x\"\n\ndata: 1\n\n"));
    EXPECT_EQ(blocks_of(framer), (std::vector<std::string>{"data: 1"}));
    EXPECT_EQ(framer.take_oversized(), 0u);
    EXPECT_EQ(framer.skipping_bytes(), 0u);
}

struct PayloadCase {
    std::string block;
    std::optional<std::string> payload;
};

std::string describe(const PayloadCase &c)
{
    return c.block;
}

void PrintTo(const PayloadCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class EventDataPayload : public ::testing::TestWithParam<PayloadCase> {};

TEST_P(EventDataPayload, JoinsDataLineValues)
{
    EXPECT_EQ(event_data_payload(GetParam().block), GetParam().payload);
}

INSTANTIATE_TEST_SUITE_P(
    Blocks, EventDataPayload,
    ::testing::Values(PayloadCase{"data:{}", "{}"}, PayloadCase{"data:    {}", "{}"}, PayloadCase{"data:\t{}", "\t{}"},
                      PayloadCase{"data", std::nullopt}, PayloadCase{"data:", ""},
                      PayloadCase{": keepalive", std::nullopt}, PayloadCase{"event: x\nid: 7\nretry: 1\ndata: 1", "1"},
                      PayloadCase{"data: {\"a\":\ndata: 1}", "{\"a\":\n1}"},
                      PayloadCase{"data: 1\r\ndata: 2\r", "1\n2\r"}, PayloadCase{"Data: 1", std::nullopt},
                      PayloadCase{"data: \"a\xff\"", "\"a\xEF\xBF\xBD\""}, PayloadCase{"data: 1\n", "1"}),
    testing::NamedByDescription{});

// An event's payload and the value the pages receive (nothing: the event is dropped).
struct EventPayloadCase {
    const char *name;
    std::string payload;
    std::optional<std::string> event;
};

void PrintTo(const EventPayloadCase &c, std::ostream *os)
{
    *os << c.name;
}

class EventPayloadParse : public ::testing::TestWithParam<EventPayloadCase> {};

TEST_P(EventPayloadParse, ReadsLoneSurrogatesAsTheReplacementCharacter)
{
    const nlohmann::json event = parse_event_payload(GetParam().payload, 8);
    if (!GetParam().event) {
        EXPECT_TRUE(event.is_discarded()) << event.dump();
        return;
    }
    ASSERT_FALSE(event.is_discarded());
    EXPECT_EQ(event.dump(), *GetParam().event);
}

INSTANTIATE_TEST_SUITE_P(
    Payloads, EventPayloadParse,
    ::testing::Values(EventPayloadCase{"lone_high_in_title", R"({"id":1,"title":"a\ud800b"})",
                                       "{\"id\":1,\"title\":\"a\xEF\xBF\xBD"
                                       "b\"}"},
                      EventPayloadCase{"lone_low_in_a_key", R"({"\udc00":1})", "{\"\xEF\xBF\xBD\":1}"},
                      EventPayloadCase{"pair", R"({"title":"\ud83d\ude00"})", "{\"title\":\"\xF0\x9F\x98\x80\"}"},
                      EventPayloadCase{"escaped_backslash", R"({"title":"\\ud800"})", R"({"title":"\\ud800"})"},
                      EventPayloadCase{"whitespace_around", " \t[1]\n", "[1]"},
                      EventPayloadCase{"not_json", "{nope", std::nullopt},
                      EventPayloadCase{"deeper_than_allowed", std::string(9, '[') + std::string(9, ']'), std::nullopt}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NestingWithin, RefusesOnlyDeepDocuments)
{
    EXPECT_TRUE(nesting_within(R"({"a":[1,{"b":[]}]})", 4));
    EXPECT_FALSE(nesting_within(R"({"a":[1,{"b":[]}]})", 3));
    EXPECT_TRUE(nesting_within(R"(["[[[[", {"x":"{{{{"}])", 2));
    EXPECT_FALSE(nesting_within(std::string(1000, '[') + std::string(1000, ']'), 256));
}

} // namespace
} // namespace tesserin
