#include "core/brief_message.h"

#include <string>

#include <gtest/gtest.h>

#include "core/plain_text.h"

namespace tesserin {
namespace {

TEST(BodyDigest, IsTheFnv1aHashOfTheBytesInHexadecimal)
{
    // The published FNV-1a 64-bit test values.
    EXPECT_EQ(body_digest(""), "cbf29ce484222325");
    EXPECT_EQ(body_digest("a"), "af63dc4c8601ec8c");
    EXPECT_EQ(body_digest("foobar"), "85944171f73967e8");
}

TEST(BriefMessage, LeavesOutOnlyABodyLongerThanTheBound)
{
    Message message;
    message.id = 5;
    message.title = "长文";
    message.body = std::string(kBriefBodyBytes, 'a');
    EXPECT_EQ(brief_message_to_json(message), message_to_json(message));

    message.body += "*b*";
    const Json brief = brief_message_to_json(message);
    EXPECT_FALSE(brief.contains("body"));
    EXPECT_EQ(brief["excerpt"], std::string(kExcerptUnits, 'a'));
    EXPECT_EQ(brief["plain_length"], kBriefBodyBytes + 1);
    EXPECT_EQ(brief["digest"], body_digest(message.body));
    // The other keys in their order, the three that stand for the body after them.
    Json expected = message_to_json(message, false);
    for (const char *key : {"excerpt", "plain_length", "digest"})
        expected[key] = brief[key];
    EXPECT_EQ(brief.dump(), expected.dump());
}

} // namespace
} // namespace tesserin
