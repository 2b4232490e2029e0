#include "stream/stream_events.h"

#include "cache/cache_fixtures.h"
#include "stream_fixture.h"

namespace tesserin {
namespace {

using testing::cached_ids;
using testing::exec_sql;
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
    void handle(const std::string &text) { handle_stream_event(signed_in.app, event(text), point); }

    std::optional<std::int64_t> recorded_point()
    {
        auto point = synced_through(*signed_in.app.cache);
        EXPECT_TRUE(point.ok()) << point.error();
        return point.ok() ? *point : std::nullopt;
    }

    SignedInApp signed_in{"http://127.0.0.1:9"};
    ResumePoint point{41};
};

TEST_F(StreamEvents, MessageIsStoredRaisesTheLastIdAndReachesThePagesSorted)
{
    handle(R"({"title":"t","id":42,"body":"b","channel_id":3})");
    EXPECT_EQ(point.id, 42);
    EXPECT_EQ(stored(signed_in, 42).title, "t");
    handle(R"({"title":"again","id":42})");
    EXPECT_EQ(point.id, 42);
    EXPECT_EQ(stored(signed_in, 42).title, "again");
    handle(R"({"type":"message","id":7,"title":"old"})");
    EXPECT_EQ(point.id, 42);
    EXPECT_EQ(recorded_point(), 42);
    EXPECT_FALSE(point.held);
    EXPECT_EQ(cached_ids(*signed_in.app.cache), (std::vector<std::int64_t>{7, 42}));
    EXPECT_EQ(signed_in.host.payloads("lorvex:event"),
              (std::vector<std::string>{R"({"body":"b","channel_id":3,"id":42,"title":"t"})",
                                        R"({"id":42,"title":"again"})", R"({"id":7,"title":"old","type":"message"})"}));
}

TEST_F(StreamEvents, WithoutCacheNothingIsStoredAndTheLastIdStays)
{
    signed_in.app.cache.reset();
    handle(R"({"id":1000,"title":"x"})");
    EXPECT_EQ(point.id, 41);
    EXPECT_EQ(signed_in.host.payloads("lorvex:event"), (std::vector<std::string>{R"({"id":1000,"title":"x"})"}));
}

TEST_F(StreamEvents, EventsThatAreNotMessagesOnlyReachThePages)
{
    for (const char *text :
         {R"({"title":"no id"})", R"({"type":"Message","id":50})", R"({"type":"ping","id":51})", "12", R"("text")",
          R"({"type":"update","id":99,"title":"unknown"})", R"({"type":"recall","id":"5"})"})
        handle(text);
    EXPECT_TRUE(cached_ids(*signed_in.app.cache).empty());
    EXPECT_EQ(point.id, 41);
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
    EXPECT_EQ(point.id, 41);
    EXPECT_EQ(signed_in.host.payloads("lorvex:event").size(), 4u);
}

struct FailingEvent {
    const char *name;
    const char *event;
};

void PrintTo(const FailingEvent &c, std::ostream *os)
{
    *os << c.name;
}

class StreamEventWriteFails : public StreamEvents, public ::testing::WithParamInterface<FailingEvent> {};

// Whatever the failing write was, the messages after the point may now be missing from the cache:
// the point neither rises with it nor with the writes that succeed after it on the same connection.
TEST_P(StreamEventWriteFails, HoldsThePointAndTheWritesAfterItDoNotRaiseIt)
{
    handle(R"({"id":42,"title":"stored"})");
    ASSERT_EQ(recorded_point(), 42);
    exec_sql(signed_in.app.cache->handle(), "PRAGMA query_only = 1");
    handle(GetParam().event);
    EXPECT_EQ(point.id, 42);
    EXPECT_TRUE(point.held);

    exec_sql(signed_in.app.cache->handle(), "PRAGMA query_only = 0");
    handle(R"({"id":60,"title":"after"})");
    EXPECT_EQ(cached_ids(*signed_in.app.cache).back(), 60);
    EXPECT_EQ(point.id, 42);
    EXPECT_EQ(recorded_point(), 42);
    EXPECT_EQ(signed_in.host.payloads("lorvex:event").size(), 3u);
}

INSTANTIATE_TEST_SUITE_P(Events, StreamEventWriteFails,
                         ::testing::Values(FailingEvent{"Message", R"({"id":50,"title":"lost"})"},
                                           FailingEvent{"Update", R"({"type":"update","id":42,"title":"patched"})"},
                                           FailingEvent{"Recall", R"({"type":"recall","id":42})"}),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tesserin
