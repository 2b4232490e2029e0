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

TEST(NestingWithin, RefusesOnlyDeepDocuments)
{
    EXPECT_TRUE(nesting_within(R"({"a":[1,{"b":[]}]})", 4));
    EXPECT_FALSE(nesting_within(R"({"a":[1,{"b":[]}]})", 3));
    EXPECT_TRUE(nesting_within(R"(["[[[[", {"x":"{{{{"}])", 2));
    EXPECT_FALSE(nesting_within(std::string(1000, '[') + std::string(1000, ']'), 256));
}

} // namespace
} // namespace tesserin
