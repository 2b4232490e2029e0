#include "models/message.h"

#include <gtest/gtest.h>

namespace tesserin {
namespace {

Message full_message()
{
    Message m;
    m.id = 9007199254740993; // beyond a double's exact integers
    m.title = "标题 \"引号\"";
    m.body = "**正文**\n第二行\t\\";
    m.link = "https://example.com/a?b=1&c=2";
    m.channel_id = -4;
    m.level = "urgent";
    m.type = "message";
    m.images = {"https://example.com/1.png", "/uploads/2.jpg"};
    m.cover = "/uploads/cover.jpg";
    m.audio = Audio{"a1", "/uploads/a.mp3", "快讯", 12345, "audio/mpeg"};
    m.is_recalled = true;
    m.created_at = "2026-12-01T08:00:00Z";
    return m;
}

TEST(MessageTest, ObjectWithOnlyIdTakesEveryDefault)
{
    auto m = message_from_text(R"({"id":5})");
    ASSERT_TRUE(m);
    Message expected;
    expected.id = 5;
    EXPECT_EQ(*m, expected);
    EXPECT_EQ(m->level, "normal");
    EXPECT_FALSE(m->link || m->channel_id || m->cover || m->audio);
    EXPECT_TRUE(m->images.empty());
}

TEST(MessageTest, WrittenFormHoldsAllTwelveKeysInOrderWithNulls)
{
    Message m;
    m.id = 5;
    EXPECT_EQ(serialize_message({m}),
              R"([{"id":5,"title":"","body":"","link":null,"channel_id":null,"level":"normal","type":"",)"
              R"("images":[],"cover":null,"audio":null,"is_recalled":false,"created_at":""}])");
    EXPECT_EQ(serialize_message({}), "[]");
}

TEST(MessageTest, FullMessageRoundTripsThroughText)
{
    const Message m = full_message();
    const std::string text = serialize_message({m, Message{}});
    EXPECT_EQ(text.find(' '), text.find("标题 ") + std::string("标题").size()) << "only the blank inside the title";
    EXPECT_NE(text.find("快讯"), std::string::npos) << "non-ASCII written as UTF-8";
    auto back = message_list_from_text(text);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), 2u);
    EXPECT_EQ((*back)[0], m);
    EXPECT_EQ((*back)[1], Message{});
}

TEST(MessageTest, AudioIsWrittenAsItsObject)
{
    EXPECT_EQ(audio_to_json(Audio{"a", "u", "n", 7, "audio/mpeg"}),
              R"({"id":"a","url":"u","name":"n","size":7,"mime":"audio/mpeg"})");
    EXPECT_EQ(audio_to_json(Audio{}), R"({"id":"","url":"","name":"","size":0,"mime":""})");
}

struct DecodeCase {
    const char *name;
    const char *text;
    bool accepted;
};

void PrintTo(const DecodeCase &c, std::ostream *os)
{
    *os << c.name;
}

class MessageDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(MessageDecodeTest, FollowsTheValueRules)
{
    const auto &c = GetParam();
    EXPECT_EQ(message_from_text(c.text).has_value(), c.accepted) << c.text;
}

INSTANTIATE_TEST_SUITE_P(
    Messages, MessageDecodeTest,
    ::testing::Values(
        DecodeCase{"missing_id", R"({"title":"t"})", false}, DecodeCase{"negative_id", R"({"id":-3})", true},
        DecodeCase{"id_with_fraction", R"({"id":1.0})", false}, DecodeCase{"id_with_exponent", R"({"id":1e3})", false},
        DecodeCase{"id_beyond_int64", R"({"id":9223372036854775808})", false},
        DecodeCase{"id_as_string", R"({"id":"5"})", false}, DecodeCase{"id_null", R"({"id":null})", false},
        DecodeCase{"level_null", R"({"id":1,"level":null})", false},
        DecodeCase{"title_null", R"({"id":1,"title":null})", false},
        DecodeCase{"title_number", R"({"id":1,"title":3})", false},
        DecodeCase{"link_null", R"({"id":1,"link":null})", true},
        DecodeCase{"link_number", R"({"id":1,"link":1})", false},
        DecodeCase{"channel_null", R"({"id":1,"channel_id":null})", true},
        DecodeCase{"channel_fraction", R"({"id":1,"channel_id":2.5})", false},
        DecodeCase{"images_null", R"({"id":1,"images":null})", false},
        DecodeCase{"images_with_number", R"({"id":1,"images":["a",2]})", false},
        DecodeCase{"images_not_array", R"({"id":1,"images":"a"})", false},
        DecodeCase{"recalled_as_number", R"({"id":1,"is_recalled":1})", false},
        DecodeCase{"recalled_null", R"({"id":1,"is_recalled":null})", false},
        DecodeCase{"audio_string", R"({"id":1,"audio":"x"})", false},
        DecodeCase{"audio_size_fraction", R"({"id":1,"audio":{"size":1.5}})", false},
        DecodeCase{"audio_field_null", R"({"id":1,"audio":{"url":null}})", false},
        DecodeCase{"title_twice_equal", R"({"id":1,"title":"a","title":"a"})", false},
        DecodeCase{"id_twice", R"({"id":1,"id":2})", false},
        DecodeCase{"audio_key_twice", R"({"id":1,"audio":{"id":"a","id":"a"}})", false},
        DecodeCase{"unknown_key_with_object", R"({"id":1,"extra":{"deep":[1,{"x":null}]}})", true},
        DecodeCase{"unknown_key_with_array", R"({"id":1,"extra":[[],{}]})", true},
        DecodeCase{"unknown_key_twice", R"({"id":1,"extra":1,"extra":[2]})", true},
        DecodeCase{"repeated_key_inside_unknown_value", R"({"id":1,"extra":{"k":1,"k":2}})", true},
        DecodeCase{"audio_unknown_key_twice", R"({"id":1,"audio":{"x":1,"x":1}})", true},
        DecodeCase{"capitalised_key_not_the_field", R"({"ID":1})", false},
        DecodeCase{"trailing_text", R"({"id":1} x)", false}, DecodeCase{"trailing_whitespace", "{\"id\":1}\r\n", true},
        DecodeCase{"array_with_id", "[7]", true}, DecodeCase{"empty_array", "[]", false},
        DecodeCase{"array_twelve", R"([1,"t","b",null,null,"normal","message",[],null,null,false,"c"])", true},
        DecodeCase{"array_thirteen", R"([1,"t","b",null,null,"normal","message",[],null,null,false,"c",0])", false},
        DecodeCase{"array_wrong_type", R"([1,2])", false}, DecodeCase{"null", "null", false},
        DecodeCase{"number", "5", false}, DecodeCase{"string", R"("m")", false}, DecodeCase{"boolean", "true", false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(MessageTest, EmptyLevelStaysEmpty)
{
    auto m = message_from_text(R"({"id":1,"level":""})");
    ASSERT_TRUE(m);
    EXPECT_EQ(m->level, "");
}

TEST(MessageTest, AudioNullEmptyObjectAndArrayForms)
{
    auto none = message_from_text(R"({"id":1,"audio":null})");
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->audio);

    auto empty = message_from_text(R"({"id":1,"audio":{}})");
    ASSERT_TRUE(empty && empty->audio);
    EXPECT_EQ(*empty->audio, Audio{});

    auto array = message_from_text(R"({"id":1,"audio":["a","u","n",3,"audio/mpeg"]})");
    ASSERT_TRUE(array && array->audio);
    EXPECT_EQ(*array->audio, (Audio{"a", "u", "n", 3, "audio/mpeg"}));
}

TEST(MessageTest, ArrayWithOnlyIdTakesEveryDefault)
{
    auto m = message_from_text("[7]");
    ASSERT_TRUE(m);
    Message expected;
    expected.id = 7;
    EXPECT_EQ(*m, expected);
}

TEST(MessageTest, FromValueReadsAParsedEvent)
{
    Json value = Json::object();
    value["id"] = 12;
    value["images"] = Json::array({"x"});
    auto m = message_from_value(value);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->id, 12);
    EXPECT_EQ(m->images, std::vector<std::string>{"x"});
    value["id"] = 1.0;
    EXPECT_FALSE(message_from_value(value));
}

TEST(MessageListTest, OneBadElementFailsTheWholeList)
{
    EXPECT_TRUE(message_list_from_text(R"([{"id":1},{"id":2}])"));
    EXPECT_FALSE(message_list_from_text(R"([{"id":1},{"title":"no id"}])"));
    EXPECT_FALSE(message_list_from_text(R"({"id":1})"));
    EXPECT_FALSE(message_list_from_text(R"([{"id":1}] [])"));
    auto empty = message_list_from_text("[]");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
}

struct AudioCase {
    const char *name;
    const char *text;
    bool accepted;
};

void PrintTo(const AudioCase &c, std::ostream *os)
{
    *os << c.name;
}

class AudioDecodeTest : public ::testing::TestWithParam<AudioCase> {};

TEST_P(AudioDecodeTest, FollowsTheValueRules)
{
    const auto &c = GetParam();
    EXPECT_EQ(audio_from_text(c.text).has_value(), c.accepted) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Audios, AudioDecodeTest,
                         ::testing::Values(AudioCase{"empty_object", "{}", true}, AudioCase{"empty_array", "[]", true},
                                           AudioCase{"array_five", R"(["a","u","n",1,"m"])", true},
                                           AudioCase{"array_six", R"(["a","u","n",1,"m",1])", false},
                                           AudioCase{"null", "null", false}, AudioCase{"string", R"("a")", false},
                                           AudioCase{"size_string", R"({"size":"1"})", false},
                                           AudioCase{"size_null", R"({"size":null})", false},
                                           AudioCase{"size_negative", R"({"size":-1})", true},
                                           AudioCase{"mime_twice", R"({"mime":"a","mime":"b"})", false},
                                           AudioCase{"not_json", "{", false}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tesserin
