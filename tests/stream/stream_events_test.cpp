#include "stream/stream_events.h"

#include "stream_fixture.h"

namespace tesserin {
namespace {

using testing::cached_ids;
using testing::SignedInApp;

StreamEvent event(const std::string &text)
{
    return StreamEvent::parse(text);
}

Message stored(SignedInApp &signed_in, std::int64_t id)
{
    auto row = read_message(*signed_in.app.cache, id);
    EXPECT_TRUE(row.ok() && row->has_value()) << "message " << id << " is not cached";
    return row.ok() && row->has_value() ? **row : Message{};
}

class StreamEvents : public ::testing::Test {
  protected:
    void handle(const std::string &text) { handle_stream_event(signed_in.app, event(text), last_id); }

    SignedInApp signed_in{"http://127.0.0.1:9"};
    std::int64_t last_id = 41;
};

TEST_F(StreamEvents, MessageIsStoredRaisesTheLastIdAndReachesThePagesSorted)
{
    handle(R"({"title":"t","id":42,"body":"b","channel_id":3})");
    EXPECT_EQ(last_id, 42);
    EXPECT_EQ(stored(signed_in, 42).title, "t");
    handle(R"({"title":"again","id":42})");
    EXPECT_EQ(last_id, 42);
    EXPECT_EQ(stored(signed_in, 42).title, "again");
    handle(R"({"type":"message","id":7,"title":"old"})");
    EXPECT_EQ(last_id, 42);
    EXPECT_EQ(cached_ids(*signed_in.app.cache), (std::vector<std::int64_t>{7, 42}));
    EXPECT_EQ(signed_in.host.payloads("lorvex:event"),
              (std::vector<std::string>{R"({"body":"b","channel_id":3,"id":42,"title":"t"})",
                                        R"({"id":42,"title":"again"})", R"({"id":7,"title":"old","type":"message"})"}));
}

TEST_F(StreamEvents, WithoutCacheNothingIsStoredAndTheLastIdStays)
{
    signed_in.app.cache.reset();
    handle(R"({"id":1000,"title":"x"})");
    EXPECT_EQ(last_id, 41);
    EXPECT_EQ(signed_in.host.payloads("lorvex:event"), (std::vector<std::string>{R"({"id":1000,"title":"x"})"}));
}

TEST_F(StreamEvents, EventsThatAreNotMessagesOnlyReachThePages)
{
    for (const char *text :
         {R"({"title":"no id"})", R"({"type":"Message","id":50})", R"({"type":"ping","id":51})", "12", R"("text")",
          R"({"type":"update","id":99,"title":"unknown"})", R"({"type":"recall","id":"5"})"})
        handle(text);
    EXPECT_TRUE(cached_ids(*signed_in.app.cache).empty());
    EXPECT_EQ(last_id, 41);
    EXPECT_EQ(signed_in.host.payloads("lorvex:event").size(), 7u);
    EXPECT_EQ(signed_in.host.payloads("lorvex:event")[3], "12");
}

TEST_F(StreamEvents, UpdatePatchesOnlyWhatItCarriesByTheFieldRules)
{
    handle(R"({"id":5,"title":"t","body":"b","link":"https://l","channel_id":2,"level":"urgent",)"
           R"("images":["x"],"cover":"c","audio":{"id":"a","url":"u","name":"n","size":1,"mime":"audio/wav"},)"
           R"("created_at":"2026-01-01T00:00:00Z"})");
    handle(R"({"type":"update","id":5,"title":7,"link":null,"images":["a",1,"b"],"audio":"text",)"
           R"("created_at":"changed","is_recalled":true})");
    Message message = stored(signed_in, 5);
    EXPECT_EQ(message.title, "t");
    EXPECT_EQ(message.body, "b");
    EXPECT_EQ(message.link, std::nullopt);
    EXPECT_EQ(message.channel_id, 2);
    EXPECT_EQ(message.level, "urgent");
    EXPECT_EQ(message.images, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(message.cover, "c");
    EXPECT_EQ(message.audio, std::nullopt);
    EXPECT_EQ(message.created_at, "2026-01-01T00:00:00Z");

    handle(R"({"type":"update","id":5,"title":"new","channel_id":5.5,"cover":3})");
    message = stored(signed_in, 5);
    EXPECT_EQ(message.title, "new");
    EXPECT_EQ(message.channel_id, std::nullopt);
    EXPECT_EQ(message.cover, std::nullopt);

    handle(R"({"type":"update","id":5.0,"title":"float id"})");
    handle(R"({"type":"update","id":"5","title":"text id"})");
    EXPECT_EQ(stored(signed_in, 5).title, "new");
}

TEST_F(StreamEvents, RecallDeletesTheStoredCopyAndRepeatsHarmlessly)
{
    handle(R"({"id":8,"title":"t"})");
    handle(R"({"id":9,"title":"t"})");
    handle(R"({"type":"recall","id":8})");
    handle(R"({"type":"recall","id":8})");
    EXPECT_EQ(cached_ids(*signed_in.app.cache), (std::vector<std::int64_t>{9}));
    EXPECT_EQ(last_id, 41);
    EXPECT_EQ(signed_in.host.payloads("lorvex:event").size(), 4u);
}

} // namespace
} // namespace tesserin
