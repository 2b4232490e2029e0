#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "api/history.h"
#include "api_fixture.h"
#include "core/brief_message.h"
#include "models/channel_limits.h"

namespace tesserin::testing {
namespace {

class Channels : public ApiTest {};

TEST_F(Channels, AnswersTheServicesListInItsOrder)
{
    store_session();
    const Answer answer = run([](AppState &a, Reply r) { fetch_channels(a, r); });

    ASSERT_TRUE(answer.ok) << answer.text;
    const Json list = answer.json();
    ASSERT_EQ(list.size(), 6u);
    EXPECT_TRUE(answer.text.starts_with(R"([{"id":1,"name":"要闻","sort_order":10,"message_count":)")) << answer.text;
    const Json request = only_request();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/api/channels");
    EXPECT_EQ(request["query"], "");
    EXPECT_EQ(request["headers"].value("authorization", ""), "Bearer demo-token");
}

TEST_F(Channels, TrailingSlashesOfTheStoredAddressAreNotRepeated)
{
    store_session();
    app.settings.server_url = url() + "//"; // a hand-edited settings file keeps them
    const Answer answer = run([](AppState &a, Reply r) { fetch_channels(a, r); });

    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(only_request()["path"], "/api/channels");
}

struct ChannelListCase {
    const char *name;
    const char *body;
    const char *answer; // nullptr: the decode error
};

void PrintTo(const ChannelListCase &c, std::ostream *out)
{
    *out << c.name;
}

const ChannelListCase kChannelLists[] = {
    {"empty", "[]", "[]"},
    {"defaults", R"([{"id":3}])", R"([{"id":3,"name":"","sort_order":0,"message_count":0}])"},
    {"unknown_keys_skipped", R"([{"extra":{"a":[1]},"message_count":-2,"name":"x","id":-1}])",
     R"([{"id":-1,"name":"x","sort_order":0,"message_count":-2}])"},
    {"one_without_id_fails_all", R"([{"id":1},{"name":"x"}])", nullptr},
    {"null_name", R"([{"id":1,"name":null}])", nullptr},
    {"null_sort_order", R"([{"id":1,"sort_order":null}])", nullptr},
    {"fraction_id", R"([{"id":1.0}])", nullptr},
    {"string_id", R"([{"id":"1"}])", nullptr},
    {"repeated_key", R"([{"id":1,"id":1}])", nullptr},
    {"object_not_list", R"({"id":1})", nullptr},
};

class ChannelLists : public ApiTest, public ::testing::WithParamInterface<ChannelListCase> {};

TEST_P(ChannelLists, DecodeStrictly)
{
    store_session();
    service().control("fault", {{"path", "/api/channels"}, {"status", 200}, {"body", GetParam().body}, {"times", 1}});
    const Answer answer = run([](AppState &a, Reply r) { fetch_channels(a, r); });
    if (GetParam().answer) {
        EXPECT_TRUE(answer.ok);
        EXPECT_EQ(answer.text, GetParam().answer);
    } else {
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "error decoding response body");
    }
}

INSTANTIATE_TEST_SUITE_P(Bodies, ChannelLists, ::testing::ValuesIn(kChannelLists),
                         [](const auto &info) { return std::string(info.param.name); });

struct QueryCase {
    const char *name;
    std::optional<std::int64_t> channel;
    std::optional<std::int64_t> before;
    std::optional<std::string> q;
    std::optional<std::uint32_t> limit;
    const char *query;
};

void PrintTo(const QueryCase &c, std::ostream *out)
{
    *out << c.name;
}

const QueryCase kQueries[] = {
    {"nothing_given", std::nullopt, std::nullopt, std::nullopt, std::nullopt, "limit=50"},
    {"blank_q_dropped", 0, 123, "   ", std::nullopt, "limit=50&before_id=123&channel_id=0"},
    {"q_trimmed_and_form_encoded", std::nullopt, std::nullopt, " a b&c=d ", 20, "limit=20&q=a+b%26c%3Dd"},
    {"ideographic_spaces_trimmed", 2, std::nullopt, "\u3000快讯\u3000", std::nullopt,
     "limit=50&channel_id=2&q=%E5%BF%AB%E8%AE%AF"},
    {"negative_before_and_zero_limit", std::nullopt, -5, std::nullopt, 0, "limit=0&before_id=-5"},
    {"largest_limit", std::nullopt, std::nullopt, std::nullopt, 4294967295u, "limit=4294967295"},
};

class HistoryQueries : public ApiTest, public ::testing::WithParamInterface<QueryCase> {};

TEST_P(HistoryQueries, SendThePairsInOrder)
{
    const QueryCase &c = GetParam();
    store_session();
    (void)run([&](AppState &a, Reply r) { fetch_history(a, c.channel, c.before, c.q, c.limit, r); });
    const Json request = only_request();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/api/messages");
    EXPECT_EQ(request["query"], c.query);
    EXPECT_EQ(request["headers"].value("authorization", ""), "Bearer demo-token");
}

INSTANTIATE_TEST_SUITE_P(Arguments, HistoryQueries, ::testing::ValuesIn(kQueries),
                         [](const auto &info) { return std::string(info.param.name); });

class History : public ApiTest {};

TEST_F(History, AnswersThePageAndWritesItIntoTheCache)
{
    store_session();
    const Answer answer = run([](AppState &a, Reply r) { fetch_history(a, 1, std::nullopt, std::nullopt, 5u, r); });

    ASSERT_TRUE(answer.ok) << answer.text;
    const Json page = answer.json();
    ASSERT_FALSE(page.empty());
    ASSERT_LE(page.size(), 5u);
    for (std::size_t i = 1; i < page.size(); ++i)
        EXPECT_GT(page[i - 1]["id"].get<std::int64_t>(), page[i]["id"].get<std::int64_t>());
    for (const Json &message : page)
        EXPECT_EQ(message["channel_id"], 1);
    EXPECT_EQ(page[0].begin().key(), "id");
    EXPECT_EQ(cached_count(*app.cache), std::int64_t(page.size()));
}

TEST_F(History, UpdatesCachedMessagesInPlace)
{
    store_session();
    const char *first = R"([{"id":7,"title":"旧","created_at":"2999-01-01T00:00:00Z"}])";
    const char *second = R"([{"id":7,"title":"新","created_at":"2999-01-01T00:00:00Z"},{"id":8}])";
    for (const char *body : {first, second}) {
        service().control("fault", {{"path", "/api/messages"}, {"status", 200}, {"body", body}, {"times", 1}});
        ASSERT_TRUE(run([](AppState &a, Reply r) { fetch_history(a, {}, {}, {}, {}, r); }).ok);
    }
    EXPECT_EQ(cached_count(*app.cache), 2);
}

TEST_F(History, PageWithAMessageWithoutIdFailsAndWritesNothing)
{
    store_session();
    service().control("fault", {{"path", "/api/messages"},
                                {"status", 200},
                                {"body", R"([{"id":1,"title":"a"},{"title":"no id"}])"},
                                {"times", 1}});
    const Answer answer = run([](AppState &a, Reply r) { fetch_history(a, {}, {}, {}, {}, r); });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "error decoding response body");
    EXPECT_EQ(cached_count(*app.cache), 0);
}

TEST_F(History, WithoutAnOpenCacheStillAnswers)
{
    store_session();
    app.cache.reset();
    const Answer answer = run([](AppState &a, Reply r) { fetch_history(a, {}, {}, {}, 3u, r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json().size(), 3u);
}

// A page holds no more messages than it asked for (50 when it does not say); what the service
// sends beyond that is neither answered nor cached. Whatever it asked for, a page within the
// reply limit is kept whole.
struct PageBoundCase {
    const char *name;
    std::optional<std::uint32_t> limit;
    int sent;
    std::size_t answered;
};

void PrintTo(const PageBoundCase &c, std::ostream *out)
{
    *out << c.name;
}

class HistoryPageBound : public ApiTest, public ::testing::WithParamInterface<PageBoundCase> {};

TEST_P(HistoryPageBound, KeepsTheNewestMessagesUpToTheBound)
{
    const PageBoundCase &c = GetParam();
    store_session();
    Json sent = Json::array();
    for (int i = 0; i < c.sent; ++i)
        sent.push_back(Json{{"id", 10'000 - i}, {"title", "第" + std::to_string(i) + "条"}});
    service().control("fault", {{"path", "/api/messages"}, {"status", 200}, {"body", to_compact(sent)}, {"times", 1}});
    const Answer answer = run([&](AppState &a, Reply r) { fetch_history(a, {}, {}, {}, c.limit, r); });

    ASSERT_TRUE(answer.ok) << answer.text;
    const Json page = answer.json();
    ASSERT_EQ(page.size(), c.answered);
    EXPECT_EQ(page.front()["id"], 10'000);
    EXPECT_EQ(page.back()["id"], 10'000 - std::int64_t(c.answered) + 1);
    EXPECT_EQ(cached_count(*app.cache), std::int64_t(c.answered));
}

INSTANTIATE_TEST_SUITE_P(Pages, HistoryPageBound,
                         ::testing::Values(PageBoundCase{"default_limit", std::nullopt, 60, 50},
                                           PageBoundCase{"as_asked", 20u, 20, 20},
                                           PageBoundCase{"fewer_than_asked", 20u, 7, 7},
                                           PageBoundCase{"large_limit_kept_whole", 100'000u, 800, 800}),
                         [](const auto &info) { return std::string(info.param.name); });

// A page of messages each as large as a live event may be: every message is answered and
// cached whole, its body untouched.
TEST_F(History, PageOfLargeMessagesLoadsWholeAndIsCached)
{
    constexpr int kMessages = 50;
    constexpr int kBodyBytes = 1'000'000;
    store_session();
    const Json published =
        service().control("publish-generated", {{"count", kMessages}, {"body_bytes", kBodyBytes}, {"channel_id", 2}});
    ASSERT_EQ(published["ids"].size(), std::size_t(kMessages)) << published.dump();

    const Answer answer = run_command([&](Reply r) { fetch_history(app, {}, {}, {}, 50u, r); }, 120000);
    ASSERT_TRUE(answer.ok) << answer.text.substr(0, 200);
    const Json page = answer.json();
    ASSERT_EQ(page.size(), std::size_t(kMessages));
    EXPECT_EQ(page.front()["id"], published["ids"].back());
    EXPECT_EQ(page.back()["id"], published["ids"].front());
    for (const Json &message : page)
        EXPECT_EQ(message["body"].get<std::string>().size(), std::size_t(kBodyBytes));
    EXPECT_EQ(cached_count(*app.cache), kMessages);
    const auto cached = read_message(*app.cache, page.front()["id"].get<std::int64_t>());
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->body, page.front()["body"].get<std::string>());
}

// Brief, a page leaves its long bodies with the cache, which holds them whole; a page the cache
// could not take is answered whole, since nothing could be read back.
TEST_F(History, BriefPageLeavesLongBodiesInTheCache)
{
    store_session();
    const std::string long_body = "**长文** " + std::string(kBriefBodyBytes, 'x');
    const Json sent = Json::array(
        {Json{{"id", 9}, {"title", "长"}, {"body", long_body}}, Json{{"id", 8}, {"title", "短"}, {"body", "短讯"}}});
    for (const bool cache_open : {true, false}) {
        SCOPED_TRACE(cache_open ? "with a cache" : "without a cache");
        if (!cache_open)
            app.cache.reset();
        service().control("fault",
                          {{"path", "/api/messages"}, {"status", 200}, {"body", to_compact(sent)}, {"times", 1}});
        const Answer answer = run([](AppState &a, Reply r) { fetch_history(a, {}, {}, {}, {}, r, true); });
        ASSERT_TRUE(answer.ok) << answer.text.substr(0, 200);
        const Json page = answer.json();
        ASSERT_EQ(page.size(), 2u);
        EXPECT_EQ(page[1]["body"], "短讯");
        if (cache_open) {
            EXPECT_FALSE(page[0].contains("body"));
            EXPECT_EQ(page[0]["excerpt"], "长文 " + std::string(kExcerptUnits - 3, 'x'));
            EXPECT_EQ(page[0]["plain_length"], 3 + kBriefBodyBytes);
            EXPECT_EQ(page[0]["digest"], body_digest(long_body));
            const auto cached = read_message(*app.cache, 9);
            ASSERT_TRUE(cached && *cached);
            EXPECT_EQ((*cached)->body, long_body);
        } else {
            EXPECT_EQ(page[0]["body"], long_body);
            EXPECT_FALSE(page[0].contains("excerpt"));
        }
    }
}

// A lone surrogate escape stands for no character; it reads as U+FFFD and costs the page nothing.
TEST_F(History, LoneSurrogateReadsAsTheReplacementCharacterAndThePageStays)
{
    store_session();
    service().control("fault", {{"path", "/api/messages"},
                                {"status", 200},
                                {"body", R"([{"id":3,"title":"a\ud800b"},{"id":2,"title":"\ud83d\ude00"},)"
                                         R"({"id":1,"title":"\\ud800","body":"\udfff"}])"},
                                {"times", 1}});
    const Answer answer = run([](AppState &a, Reply r) { fetch_history(a, {}, {}, {}, {}, r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json page = answer.json();
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page[0]["title"], "a\xEF\xBF\xBD"
                                "b");
    EXPECT_EQ(page[1]["title"], "\xF0\x9F\x98\x80");
    EXPECT_EQ(page[2]["title"], "\\ud800");
    EXPECT_EQ(page[2]["body"], "\xEF\xBF\xBD");
    EXPECT_EQ(cached_count(*app.cache), 3);
}

// One byte that is not UTF-8 inside one message costs that message one character: the page keeps
// every other message, and the damaged one, cached too, reads U+FFFD where the byte was.
TEST_F(History, ABadByteInsideOneMessageCostsThatMessageOneCharacter)
{
    store_session();
    const std::int64_t damaged = service().control("publish", {{"title", "坏字节"}, {"body", "前半段后半段"}})["id"];
    service().control("fault", {{"path", "/api/messages"}, {"invalid_utf8_in", damaged}, {"times", 1}});
    const Answer answer = run([](AppState &a, Reply r) { fetch_history(a, {}, {}, {}, 50u, r); });

    ASSERT_TRUE(answer.ok) << answer.text;
    const Json page = answer.json();
    ASSERT_EQ(page.size(), 50u);
    EXPECT_EQ(page[0]["id"], damaged);
    EXPECT_EQ(page[0]["body"], "前半段\xEF\xBF\xBD后半段");
    for (std::size_t i = 1; i < page.size(); ++i)
        EXPECT_EQ(page[i]["body"].get<std::string>().find("\xEF\xBF\xBD"), std::string::npos) << page[i]["id"];
    EXPECT_EQ(cached_count(*app.cache), 50);
    const auto cached = read_message(*app.cache, damaged);
    ASSERT_TRUE(cached && *cached);
    EXPECT_EQ((*cached)->body, "前半段\xEF\xBF\xBD后半段");
}

// The account's file turns out damaged when the page is written: it is set aside and the page
// goes into the fresh file that takes its place.
TEST_F(History, PageMeetingADamagedCacheFileIsWrittenIntoAFreshOne)
{
    store_session();
    std::vector<Message> filler;
    for (std::int64_t id = 1; id <= 2000; ++id) {
        Message message;
        message.id = id;
        message.body = std::string(300, 'b');
        filler.push_back(message);
    }
    ASSERT_TRUE(upsert_messages(*app.cache, filler));
    const std::filesystem::path path = app.cache->path();
    // Closed, so that every row is in the file itself; the rows the page replaces lie in its
    // second half, which is overwritten, and nothing reads them until the page is written.
    app.cache.reset();
    {
        const auto size = std::filesystem::file_size(path);
        std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
        file.seekp(std::streamoff(size / 2));
        file << std::string(std::size_t(size - size / 2), '\xA5');
    }
    auto reopened = open_cache(app.data_dir, app.settings.server_url, "demo");
    ASSERT_TRUE(reopened) << reopened.error();
    app.cache = std::move(*reopened);
    ::testing::internal::CaptureStderr();
    const Answer answer = run([](AppState &a, Reply r) { fetch_history(a, {}, {}, {}, 5u, r); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(answer.ok) << answer.text;
    ASSERT_NE(app.cache, nullptr);
    EXPECT_EQ(cached_count(*app.cache), 5);
    EXPECT_EQ(app.cache->path(), path);
    bool set_aside = false;
    for (const auto &entry : std::filesystem::directory_iterator(path.parent_path()))
        set_aside = set_aside || entry.path().filename().string().find(".damaged-") != std::string::npos;
    EXPECT_TRUE(set_aside);
    EXPECT_TRUE(log.starts_with("[cache] ")) << log;
}

// As many channels as an order can arrange are listed; a longer list is refused whole.
TEST_F(Channels, ListUpToTheBoundIsAnsweredAndALongerOneRefusedWithItsText)
{
    static_assert(kMaxChannels >= 2'000, "a service with 2,000 channels is listed");
    store_session();
    for (const std::size_t count : {kMaxChannels - 1, kMaxChannels, kMaxChannels + 1}) {
        SCOPED_TRACE(count);
        Json list = Json::array();
        for (std::size_t id = 1; id <= count; ++id)
            list.push_back(Json{{"id", id}, {"name", "频道 " + std::to_string(id)}, {"sort_order", id}});
        service().control("fault",
                          {{"path", "/api/channels"}, {"status", 200}, {"body", to_compact(list)}, {"times", 1}});
        const Answer answer = run([](AppState &a, Reply r) { fetch_channels(a, r); });
        if (count <= kMaxChannels) {
            ASSERT_TRUE(answer.ok) << answer.text;
            EXPECT_EQ(answer.json().size(), count);
            EXPECT_EQ(answer.json().back()["id"], count);
        } else {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, "服务器返回的频道过多（超过 5000 个）");
        }
    }
}

} // namespace
} // namespace tesserin::testing
