#include "stream_fixture.h"

#include <chrono>
#include <thread>

#include <QCoreApplication>

#include "api/history.h"
#include "api/scripted_server.h"
#include "cache/cache_commands.h"
#include "cache/cache_fixtures.h"
#include "core/session.h"
#include "support/case_names.h"
#include "support/compression.h"

namespace tesserin {
namespace {

using testing::Answer;
using testing::cached_ids;
using testing::DevService;
using testing::kConnecting;
using testing::kOnline;
using testing::reply_text;
using testing::ScriptedServer;
using testing::SignedInApp;
using testing::wait_until;

constexpr int kSlowServiceMs = 1500;
constexpr std::size_t kOversizeEventBytes = 1100 * 1024;
// Failed writes are tried again 3 s after they fail, then 6 s, 12 s: a test that has the file take
// writes again waits through two such rounds under load.
constexpr int kRetryTimeoutMs = 40000;
// A newest message past 4 MiB: a few inline pictures of its body.
constexpr int kLargeNewestChars = 5 * 1024 * 1024;

class LiveStream : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { service = new DevService(); }
    static void TearDownTestSuite()
    {
        delete service;
        service = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(service->running());
        service->control("reset");
        signed_in = std::make_unique<SignedInApp>(service->url_string());
    }

    void TearDown() override { signed_in.reset(); }

    AppState &app() { return signed_in->app; }
    testing::RecordingHost &host() { return signed_in->host; }

    std::int64_t publish(const Json &message = Json::object())
    {
        const Json answer = service->control("publish", message);
        EXPECT_TRUE(answer.contains("id")) << answer.dump();
        return answer.value("id", std::int64_t{0});
    }

    // The ids carried by the page events so far, in order.
    std::vector<std::int64_t> event_ids() const
    {
        std::vector<std::int64_t> ids;
        for (const std::string &payload : signed_in->host.payloads("lorvex:event")) {
            const auto value = nlohmann::json::parse(payload);
            if (value.is_object() && value.contains("id") && value["id"].is_number_integer())
                ids.push_back(value["id"].get<std::int64_t>());
        }
        return ids;
    }

    bool wait_for_event_id(std::int64_t id)
    {
        return wait_until([&] {
            const auto ids = event_ids();
            return std::find(ids.begin(), ids.end(), id) != ids.end();
        });
    }

    // Starts the feed and has one message arrive through it; its id. A step that fails is a
    // failure of the test, which the caller stops at (ASSERT_FALSE(HasFailure())).
    std::int64_t online_with_one_message(const std::string &title)
    {
        EXPECT_TRUE(signed_in->start_stream_now().ok);
        EXPECT_TRUE(signed_in->wait_online());
        const std::int64_t id = publish({{"title", title}});
        EXPECT_TRUE(wait_for_event_id(id));
        return id;
    }

    // The `last_id` query values of the stream connections made so far.
    std::vector<std::string> stream_queries()
    {
        std::vector<std::string> queries;
        for (const Json &entry : service->requests()) {
            if (entry.value("path", "") == "/api/stream")
                queries.push_back(entry.value("query", ""));
        }
        return queries;
    }

    // How many stream connections the service holds open.
    int open_streams()
    {
        std::optional<HttpResponse> answer;
        HttpRequest request;
        request.url = service->url() + "/__control/streams";
        app().http->send(request, nullptr, [&](HttpResponse response) { answer = std::move(response); });
        EXPECT_TRUE(wait_until([&] { return answer.has_value(); }));
        const auto value = nlohmann::json::parse(answer ? answer->body.toStdString() : "", nullptr, false);
        return value.is_object() ? value.value("open", -1) : -1;
    }

    // The resume point recorded in the cache file.
    std::optional<std::int64_t> recorded_point()
    {
        auto point = synced_through(*app().cache);
        EXPECT_TRUE(point.ok()) << point.error();
        return point.ok() ? *point : std::nullopt;
    }

    std::size_t requests_to(const std::string &path)
    {
        std::size_t found = 0;
        for (const Json &entry : service->requests())
            found += entry.value("path", "") == path;
        return found;
    }

    static DevService *service;
    std::unique_ptr<SignedInApp> signed_in;
};

DevService *LiveStream::service = nullptr;

TEST_F(LiveStream, EmptyCacheResumesFromTheServicesNewestMessage)
{
    const std::int64_t newest = publish({{"title", "newest before start"}});
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    const Json requests = service->requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ(requests[0].value("path", ""), "/api/messages");
    EXPECT_EQ(requests[0].value("query", ""), "limit=1");
    EXPECT_EQ(requests[0]["headers"].value("authorization", ""), "Bearer demo-token");
    EXPECT_EQ(stream_queries(), (std::vector<std::string>{"last_id=" + std::to_string(newest)}));
    EXPECT_EQ(requests[1]["headers"].value("accept", ""), "text/event-stream");
    EXPECT_EQ(host().payloads("lorvex:stream"), (std::vector<std::string>{kConnecting, kOnline}));
    EXPECT_EQ(recorded_point(), newest);
}

TEST_F(LiveStream, CachedMessagesGiveTheResumeIdAndTheBacklogIsStored)
{
    const std::int64_t first = publish({{"title", "a"}});
    const std::int64_t second = publish({{"title", "b"}});
    Message cached;
    cached.id = first;
    ASSERT_TRUE(upsert_messages(*app().cache, {cached}).ok());
    ASSERT_EQ(recorded_point(), std::nullopt); // a file from before the point was recorded
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    EXPECT_EQ(recorded_point(), first);
    ASSERT_TRUE(wait_for_event_id(second));
    EXPECT_EQ(requests_to("/api/messages"), 0u);
    EXPECT_EQ(stream_queries(), (std::vector<std::string>{"last_id=" + std::to_string(first)}));
    EXPECT_EQ(cached_ids(*app().cache), (std::vector<std::int64_t>{first, second}));
    EXPECT_EQ(app().stream_task->last_id(), second);
    EXPECT_EQ(recorded_point(), second);
}

// Messages published while the client was away: the newest page the workspace fetches at start
// is stored before the feed starts, and must not make the feed skip the ones below it.
TEST_F(LiveStream, ANewestPageStoredBeforeTheStartDoesNotMoveTheResumePoint)
{
    Message cached;
    cached.id = publish({{"title", "seen before quitting"}});
    ASSERT_TRUE(upsert_messages(*app().cache, {cached}).ok());
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    ASSERT_TRUE(testing::run_command([&](Reply reply) { stop_stream(app(), std::move(reply)); }).ok);

    std::vector<std::int64_t> away;
    for (int i = 0; i < 4; ++i)
        away.push_back(publish({{"title", "while away " + std::to_string(i)}}));
    const Answer page = testing::run_command(
        [&](Reply reply) { fetch_history(app(), std::nullopt, std::nullopt, std::nullopt, 2, std::move(reply)); });
    ASSERT_TRUE(page.ok) << page.text;
    ASSERT_EQ(cached_ids(*app().cache).back(), away.back());

    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(wait_until([&] { return app().stream_task->last_id() == away.back(); }));
    EXPECT_EQ(stream_queries().back(), "last_id=" + std::to_string(cached.id));
    std::vector<std::int64_t> expected{cached.id};
    expected.insert(expected.end(), away.begin(), away.end());
    EXPECT_EQ(cached_ids(*app().cache), expected);
    EXPECT_EQ(event_ids(), away);
    EXPECT_EQ(recorded_point(), away.back());
}

// A newest message the service writes with a bad byte in it, or one of several inline pictures,
// is still where a fresh profile's feed resumes.
struct NewestMessageCase {
    const char *name;
    std::function<std::int64_t(DevService &)> publish_newest;
};

void PrintTo(const NewestMessageCase &c, std::ostream *os)
{
    *os << c.name;
}

class LiveStreamNewest : public LiveStream, public ::testing::WithParamInterface<NewestMessageCase> {};

TEST_P(LiveStreamNewest, IsWhereTheFeedResumes)
{
    const std::int64_t newest = GetParam().publish_newest(*service);
    ASSERT_GT(newest, 0);
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    EXPECT_EQ(requests_to("/api/messages"), 1u);
    EXPECT_EQ(stream_queries(), (std::vector<std::string>{"last_id=" + std::to_string(newest)}));
    EXPECT_EQ(host().payloads("lorvex:stream"), (std::vector<std::string>{kConnecting, kOnline}));
    EXPECT_EQ(recorded_point(), newest);
}

INSTANTIATE_TEST_SUITE_P(
    Messages, LiveStreamNewest,
    ::testing::Values(
        NewestMessageCase{
            "bad_byte_in_its_body",
            [](DevService &s) {
                const std::int64_t id =
                    s.control("publish", {{"title", "坏字节"}, {"body", "前半段后半段"}}).value("id", std::int64_t{0});
                s.control("fault", {{"path", "/api/messages"}, {"invalid_utf8_in", id}, {"times", -1}});
                return id;
            }},
        NewestMessageCase{"over_4_mib",
                          [](DevService &s) -> std::int64_t {
                              const Json ids = s.control(
                                  "publish-generated",
                                  {{"count", 1}, {"body_bytes", 1000}, {"picture_chars", kLargeNewestChars}})["ids"];
                              return ids.empty() ? 0 : ids.back().get<std::int64_t>();
                          }}),
    [](const auto &info) { return std::string(info.param.name); });

// The newest id cannot be had: the feed says why, as for a connection that failed, and asks again.
// It never goes on from 0, from which the service would send every message it holds as if it had
// just arrived.
struct NewestIdFailureCase {
    const char *name;
    Json fault;
    const char *detail;
};

void PrintTo(const NewestIdFailureCase &c, std::ostream *os)
{
    *os << c.name;
}

class LiveStreamNewestIdFails : public LiveStream, public ::testing::WithParamInterface<NewestIdFailureCase> {};

TEST_P(LiveStreamNewestIdFails, IsAskedAgainAndTheFeedResumesFromIt)
{
    const std::int64_t newest = publish({{"title", "newest before start"}});
    Json fault = GetParam().fault;
    fault["path"] = "/api/messages";
    fault["times"] = 1;
    service->control("fault", fault);
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());

    EXPECT_EQ(requests_to("/api/messages"), 2u);
    EXPECT_EQ(stream_queries(), (std::vector<std::string>{"last_id=" + std::to_string(newest)}));
    const std::string offline = nlohmann::json{{"state", "offline"}, {"detail", GetParam().detail}}.dump();
    EXPECT_EQ(host().payloads("lorvex:stream"), (std::vector<std::string>{offline, kConnecting, kOnline}));
    EXPECT_EQ(recorded_point(), newest);
    EXPECT_TRUE(event_ids().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Failures, LiveStreamNewestIdFails,
    ::testing::Values(
        NewestIdFailureCase{"http_500", {{"status", 500}}, "实时连接失败（HTTP 500）"},
        NewestIdFailureCase{"too_large", {{"gzip_bomb", true}}, "服务器返回的数据过大（超过 64 MB），已停止接收"},
        NewestIdFailureCase{
            "not_json", {{"status", 200}, {"body", "<html>维护中</html>"}}, "error decoding response body"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(LiveStream, TrailingSlashesOfTheServerAddressAreNotRepeated)
{
    Message cached;
    cached.id = 1;
    ASSERT_TRUE(upsert_messages(*app().cache, {cached}).ok());
    app().settings.server_url += "//";
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    EXPECT_EQ(stream_queries(), (std::vector<std::string>{"last_id=1"}));
}

TEST_F(LiveStream, ResumeRequestDropsTrailingSlashesLikeTheStream)
{
    const std::int64_t newest = publish({{"title", "newest before start"}});
    app().settings.server_url += "//";
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    EXPECT_EQ(requests_to("/api/messages"), 1u);
    EXPECT_EQ(stream_queries(), (std::vector<std::string>{"last_id=" + std::to_string(newest)}));
}

struct DropCase {
    const char *mode;
    const char *detail;
};

std::string describe(const DropCase &c)
{
    return c.mode;
}

void PrintTo(const DropCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class LiveStreamDrops : public LiveStream, public ::testing::WithParamInterface<DropCase> {};

TEST_P(LiveStreamDrops, ReconnectsFromTheHighestIdWithoutLossOrRepeats)
{
    const std::int64_t before = online_with_one_message("before the drop");
    ASSERT_FALSE(HasFailure());

    const std::string offline = nlohmann::json{{"state", "offline"}, {"detail", GetParam().detail}}.dump();
    service->control("drop-streams", {{"mode", GetParam().mode}});
    ASSERT_TRUE(wait_until([&] { return host().count("lorvex:stream", offline) == 1; }));
    const std::int64_t away1 = publish({{"title", "while away 1"}});
    const std::int64_t away2 = publish({{"title", "while away 2"}});
    ASSERT_TRUE(signed_in->wait_online(2));
    const std::int64_t after = publish({{"title", "after"}});
    ASSERT_TRUE(wait_for_event_id(after));

    EXPECT_EQ(event_ids(), (std::vector<std::int64_t>{before, away1, away2, after}));
    const auto queries = stream_queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1], "last_id=" + std::to_string(before));
    const auto ids = cached_ids(*app().cache);
    for (const std::int64_t id : {before, away1, away2, after})
        EXPECT_EQ(std::count(ids.begin(), ids.end(), id), 1) << id;
    EXPECT_EQ(recorded_point(), after);
    EXPECT_EQ(host().payloads("lorvex:stream"),
              (std::vector<std::string>{kConnecting, kOnline, offline, kConnecting, kOnline}));
}

INSTANTIATE_TEST_SUITE_P(Modes, LiveStreamDrops,
                         ::testing::Values(DropCase{"end", "连接已断开"},
                                           DropCase{"destroy", "error decoding response body"}),
                         testing::NamedByDescription{});

// Ways the cache file stops taking writes for a while, and how it takes them again.
struct WriteStopCase {
    const char *name;
    std::function<void(sqlite3 *)> stop;
    const char *resume_sql;
    const char *error;
};

void PrintTo(const WriteStopCase &c, std::ostream *os)
{
    *os << c.name;
}

// After the file takes writes again: another message arrives, or none does.
enum class Afterwards { kMessage, kQuiet };

class LiveStreamWritesFail : public LiveStream,
                             public ::testing::WithParamInterface<std::tuple<WriteStopCase, Afterwards>> {};

// The pages hear of every message as it comes; the cache gets the ones it could not store once
// it takes writes again, because the feed asks the service again from its point: when the next
// message is stored, or on a quiet stream when it tries the failed writes again on its own.
TEST_P(LiveStreamWritesFail, HoldThePointLogOnceAndTheMissedMessagesAreAskedAgain)
{
    const auto &[stop, afterwards] = GetParam();
    const std::int64_t stored = online_with_one_message("stored");
    ASSERT_FALSE(HasFailure());
    ASSERT_EQ(recorded_point(), stored);

    ::testing::internal::CaptureStderr();
    stop.stop(app().cache->handle());
    // Bodies that need pages of their own, so that a file at its size limit cannot take them.
    const std::string body(8000, 'b');
    const std::int64_t lost1 = publish({{"title", "lost 1"}, {"body", body}});
    const std::int64_t lost2 = publish({{"title", "lost 2"}, {"body", body}});
    const bool announced = wait_for_event_id(lost2);
    const auto cached_while_failing = cached_ids(*app().cache);
    const std::int64_t point_while_failing = app().stream_task->last_id();

    testing::exec_sql(app().cache->handle(), stop.resume_sql);
    std::vector<std::int64_t> expected{stored, lost1, lost2};
    if (afterwards == Afterwards::kMessage)
        expected.push_back(publish({{"title", "after"}, {"body", body}}));
    const bool asked_again = wait_until([&] { return stream_queries().size() == 2; }, kRetryTimeoutMs);
    const bool caught_up = wait_until([&] { return app().stream_task->last_id() == expected.back(); });
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(announced && asked_again && caught_up) << log;

    EXPECT_EQ(cached_while_failing, (std::vector<std::int64_t>{stored}));
    EXPECT_EQ(point_while_failing, stored);
    EXPECT_EQ(stream_queries()[1], "last_id=" + std::to_string(stored));
    EXPECT_EQ(cached_ids(*app().cache), expected);
    EXPECT_EQ(recorded_point(), expected.back());
    EXPECT_EQ(log, std::string("[cache] 写入缓存失败：") + stop.error + "\n[cache] 缓存写入已恢复\n");
    const std::string resync = nlohmann::json{{"state", "offline"}, {"detail", "重新接收未写入缓存的消息"}}.dump();
    EXPECT_EQ(host().payloads("lorvex:stream"),
              (std::vector<std::string>{kConnecting, kOnline, resync, kConnecting, kOnline}));
}

INSTANTIATE_TEST_SUITE_P(
    Stops, LiveStreamWritesFail,
    ::testing::Combine(
        ::testing::Values(WriteStopCase{"DiskFull",
                                        [](sqlite3 *db) {
                                            const std::int64_t pages = testing::query_int(db, "PRAGMA page_count");
                                            testing::exec_sql(db, "PRAGMA max_page_count = " + std::to_string(pages));
                                        },
                                        "PRAGMA max_page_count = 1000000", "database or disk is full"},
                          WriteStopCase{"ReadOnly", [](sqlite3 *db) { testing::exec_sql(db, "PRAGMA query_only = 1"); },
                                        "PRAGMA query_only = 0", "attempt to write a readonly database"}),
        ::testing::Values(Afterwards::kMessage, Afterwards::kQuiet)),
    [](const auto &info) {
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) == Afterwards::kQuiet ? "_Quiet" : "_NextMessage");
    });

// A message the file refuses, and trying it out shows it: the service is not asked again while it
// is refused, however many messages are stored after it; once the file takes it, the feed asks
// again on its own, with no message to set it off.
TEST_F(LiveStream, AMessageTheFileRefusesIsAskedAgainOnlyOnceItWouldBeStored)
{
    const std::int64_t stored = online_with_one_message("stored");
    ASSERT_FALSE(HasFailure());
    testing::exec_sql(app().cache->handle(), "CREATE TRIGGER refuse BEFORE INSERT ON messages "
                                             "WHEN NEW.title = 'refused' BEGIN SELECT RAISE(ABORT, 'refused'); END;");

    ::testing::internal::CaptureStderr();
    const std::int64_t refused = publish({{"title", "refused"}});
    const std::int64_t first = publish({{"title", "first after"}});
    const std::int64_t second = publish({{"title", "second after"}});
    const bool kept_up = wait_for_event_id(second);
    const auto ids_meanwhile = event_ids();
    const std::size_t connections_meanwhile = stream_queries().size();
    const auto cached_meanwhile = cached_ids(*app().cache);

    testing::exec_sql(app().cache->handle(), "DROP TRIGGER refuse");
    const bool caught_up = wait_until([&] { return cached_ids(*app().cache).size() == 4; }, kRetryTimeoutMs);
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(kept_up && caught_up);

    EXPECT_EQ(ids_meanwhile, (std::vector<std::int64_t>{stored, refused, first, second}));
    EXPECT_EQ(connections_meanwhile, 1u);
    EXPECT_EQ(cached_meanwhile, (std::vector<std::int64_t>{stored, first, second}));
    const auto queries = stream_queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1], "last_id=" + std::to_string(stored));
    EXPECT_EQ(cached_ids(*app().cache), (std::vector<std::int64_t>{stored, refused, first, second}));
    ASSERT_TRUE(wait_until([&] { return recorded_point() == second; }));
}

// A write that only fails at its commit (here a constraint checked there; on a real disk, room that
// runs out only as the file grows), which trying it out cannot see: asking the service again cannot
// store it, and sending the whole backlog again at every later message would cost without end.
TEST_F(LiveStream, AResyncThatDoesNotMoveThePointWaitsWithTheConnectionKept)
{
    const std::int64_t stored = online_with_one_message("stored");
    ASSERT_FALSE(HasFailure());
    testing::exec_sql(app().cache->handle(),
                      "PRAGMA foreign_keys = ON;"
                      "CREATE TABLE anchor(id INTEGER PRIMARY KEY);"
                      "CREATE TABLE dangling(anchor_id INTEGER REFERENCES anchor(id) DEFERRABLE INITIALLY DEFERRED);"
                      "CREATE TRIGGER refuse AFTER INSERT ON messages WHEN NEW.title = 'refused' "
                      "BEGIN INSERT INTO dangling VALUES (1); END;");

    ::testing::internal::CaptureStderr();
    const std::int64_t refused = publish({{"title", "refused"}});
    const bool refused_told = wait_for_event_id(refused);
    // Stored in a later slice: the first resync comes at once, and the refused message fails again.
    const std::int64_t first = publish({{"title", "first after"}});
    const bool resynced = wait_until([&] { return stream_queries().size() == 2; });
    const bool replayed = wait_until([&] {
        const auto ids = event_ids();
        return std::count(ids.begin(), ids.end(), first) == 2;
    });
    const std::int64_t second = publish({{"title", "second after"}});
    const std::int64_t third = publish({{"title", "third after"}});
    const bool kept_up = wait_for_event_id(third);
    const std::size_t connections_meanwhile = stream_queries().size();

    testing::exec_sql(app().cache->handle(), "DROP TRIGGER refuse");
    const std::int64_t fourth = publish({{"title", "fourth after"}});
    // The next resync comes once its wait is over, and then the refused message is stored.
    const bool caught_up = wait_until([&] { return app().stream_task->last_id() == fourth; });
    ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(refused_told && resynced && replayed && kept_up && caught_up);

    EXPECT_EQ(connections_meanwhile, 2u);
    const auto queries = stream_queries();
    ASSERT_GE(queries.size(), 3u);
    for (std::size_t i = 1; i < queries.size(); ++i)
        EXPECT_EQ(queries[i], "last_id=" + std::to_string(stored)) << i;
    EXPECT_EQ(cached_ids(*app().cache), (std::vector<std::int64_t>{stored, refused, first, second, third, fourth}));
}

// Ids beyond a double's exact integers stay exact from the event to the cache and back into
// the resume request; an id written with a fraction or an exponent is not an id at all.
TEST_F(LiveStream, LargeIdsStayExactThroughTheCacheAndTheResumeRequest)
{
    constexpr std::int64_t kBeyondDoubles = 9007199254740993; // 2^53 + 1
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    for (const char *text : {"data: {\"id\":9007199254740993,\"title\":\"big\"}\n\n",
                             "data: {\"id\":9007199254740995.0,\"title\":\"fraction\"}\n\n",
                             "data: {\"id\":9.007199254740995e15,\"title\":\"exponent\"}\n\n",
                             "data: {\"id\":18446744073709551616,\"title\":\"beyond 64 bits\"}\n\n"})
        service->control("raw-stream", {{"data", text}});
    const std::int64_t marker = publish({{"title", "marker"}});
    ASSERT_TRUE(wait_for_event_id(marker));

    EXPECT_EQ(app().stream_task->last_id(), kBeyondDoubles);
    const auto newest = max_cached_id(*app().cache);
    ASSERT_TRUE(newest && *newest);
    EXPECT_EQ(**newest, kBeyondDoubles);
    const auto ids = cached_ids(*app().cache);
    EXPECT_EQ(std::count(ids.begin(), ids.end(), kBeyondDoubles), 1);
    EXPECT_EQ(ids.size(), 2u); // the big id and the marker; the others were not stored

    service->control("drop-streams", {{"mode", "end"}});
    ASSERT_TRUE(signed_in->wait_online(2));
    const auto queries = stream_queries();
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1], "last_id=9007199254740993");
}

struct RejectCase {
    int status;
    const char *detail;
};

std::string describe(const RejectCase &c)
{
    return "HTTP " + std::to_string(c.status);
}

void PrintTo(const RejectCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class LiveStreamRejected : public LiveStream, public ::testing::WithParamInterface<RejectCase> {};

TEST_P(LiveStreamRejected, StatusAtConnectGoesOfflineAndRetries)
{
    service->control(
        "fault", {{"path", "/api/stream"}, {"status", GetParam().status}, {"body", R"({"detail":"x"})"}, {"times", 1}});
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    const std::string offline = nlohmann::json{{"state", "offline"}, {"detail", GetParam().detail}}.dump();
    EXPECT_EQ(host().payloads("lorvex:stream"), (std::vector<std::string>{kConnecting, offline, kConnecting, kOnline}));
}

INSTANTIATE_TEST_SUITE_P(Statuses, LiveStreamRejected,
                         ::testing::Values(RejectCase{401, "实时连接失败（HTTP 401）"},
                                           RejectCase{500, "实时连接失败（HTTP 500）"}),
                         testing::NamedByDescription{});

struct MalformedCase {
    const char *name;
    std::vector<std::string> raw;    // written to the open stream, in order
    std::vector<std::string> events; // what the pages receive from it
};

void PrintTo(const MalformedCase &c, std::ostream *os)
{
    *os << c.name;
}

class LiveStreamMalformed : public LiveStream, public ::testing::WithParamInterface<MalformedCase> {};

// After the raw text, one published message marks the end: everything before it has been handled.
TEST_P(LiveStreamMalformed, DeliversOnlyWellFormedEvents)
{
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    const auto cached_before = cached_ids(*app().cache);
    for (const std::string &text : GetParam().raw)
        service->control("raw-stream", {{"data", text}});
    const std::int64_t marker = publish({{"title", "marker"}});
    ASSERT_TRUE(wait_for_event_id(marker));
    auto events = host().payloads("lorvex:event");
    events.pop_back();
    EXPECT_EQ(events, GetParam().events);
    auto cached = cached_ids(*app().cache);
    cached.pop_back();
    EXPECT_EQ(cached, cached_before);
}

INSTANTIATE_TEST_SUITE_P(Inputs, LiveStreamMalformed,
                         ::testing::Values(MalformedCase{"InvalidJson", {"data: {nope\n\n"}, {}},
                                           MalformedCase{"KeepAlive", {": keepalive\n\n"}, {}},
                                           MalformedCase{"MessageWithoutId",
                                                         {"data: {\"type\":\"message\",\"title\":\"x\"}\n\n"},
                                                         {R"({"title":"x","type":"message"})"}},
                                           MalformedCase{"SplitAcrossWrites",
                                                         {"data: {\"type\":\"ping\",", "\"n\":1}\n", "\n"},
                                                         {R"({"n":1,"type":"ping"})"}},
                                           MalformedCase{"TwoDataLines",
                                                         {"data: {\"type\":\"ping\",\ndata:\"n\":2}\n\n"},
                                                         {R"({"n":2,"type":"ping"})"}}),
                         [](const auto &info) { return info.param.name; });

TEST_F(LiveStream, CarriageReturnFramedEventsNeverArrive)
{
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    service->control("raw-stream", {{"data", "data: {\"id\":900001,\"title\":\"crlf\"}\r\n\r\n"}});
    // Ending the connection discards what never formed an event.
    service->control("drop-streams");
    ASSERT_TRUE(signed_in->wait_online(2));
    const std::int64_t marker = publish({{"title", "marker"}});
    ASSERT_TRUE(wait_for_event_id(marker));
    EXPECT_EQ(event_ids(), (std::vector<std::int64_t>{marker}));
}

struct OversizeCase {
    const char *name;
    // Sends one event longer than the feed takes; answers its id when the service stored it.
    std::function<std::int64_t(DevService &)> send;
};

void PrintTo(const OversizeCase &c, std::ostream *os)
{
    *os << c.name;
}

std::string long_text()
{
    return std::string(kOversizeEventBytes, 'x');
}

class LiveStreamOversize : public LiveStream, public ::testing::WithParamInterface<OversizeCase> {};

// The service replays a stored message on every reconnection, so a feed that gave up on it
// would never get past it.
TEST_P(LiveStreamOversize, SkipsTheEventAndKeepsTheConnectionAndEverythingAfterIt)
{
    const std::int64_t before = online_with_one_message("before");
    ASSERT_FALSE(HasFailure());

    ::testing::internal::CaptureStderr();
    const std::int64_t oversized = GetParam().send(*service);
    const std::int64_t after1 = publish({{"title", "after 1"}});
    const std::int64_t after2 = publish({{"title", "after 2"}});
    const bool arrived = wait_for_event_id(after2);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(arrived);

    EXPECT_EQ(event_ids(), (std::vector<std::int64_t>{before, after1, after2}));
    auto expected_cache = std::vector<std::int64_t>{before, after1, after2};
    EXPECT_EQ(cached_ids(*app().cache), expected_cache) << "oversized id " << oversized;
    EXPECT_EQ(stream_queries().size(), 1u);
    EXPECT_EQ(host().payloads("lorvex:stream"), (std::vector<std::string>{kConnecting, kOnline}));
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("[stream]"), std::string::npos) << log;
}

INSTANTIATE_TEST_SUITE_P(
    Events, LiveStreamOversize,
    ::testing::Values(
        OversizeCase{"StoredMessage",
                     [](DevService &service) {
                         return service.control("publish", {{"title", "huge"}, {"body", long_text()}})
                             .value("id", std::int64_t{0});
                     }},
        OversizeCase{"AcrossWrites",
                     [](DevService &service) {
                         const std::string half(kOversizeEventBytes / 2, 'x');
                         service.control("raw-stream", {{"data", R"(data: {"id":900001,"title":")" + half}});
                         service.control("raw-stream", {{"data", half + "\"}\n\n"}});
                         return std::int64_t{900001};
                     }},
        OversizeCase{
            "EndSplitAcrossWrites",
            [](DevService &service) {
                service.control("raw-stream", {{"data", R"(data: {"id":900002,"title":")" + long_text() + "\"}\n"}});
                service.control("raw-stream", {{"data", "\n"}});
                return std::int64_t{900002};
            }}),
    [](const auto &info) { return std::string(info.param.name); });

// A lone surrogate escape stands for no character: the message is stored and listed with
// U+FFFD in its place, as a byte that is not UTF-8 would be.
TEST_F(LiveStream, LoneSurrogateEventIsStoredAndAnnouncedWithTheReplacementCharacter)
{
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    service->control("raw-stream", {{"data", R"(data: {"id":900030,"title":"a\ud800b","body":"\udc00"})"
                                             "\n\n"}});
    ASSERT_TRUE(wait_for_event_id(900030));
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(host().payloads("lorvex:event").back(),
              R"({"body":")" + replacement + R"(","id":900030,"title":"a)" + replacement + R"(b"})");
    const auto stored = read_message(*app().cache, 900030);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ((*stored)->title, "a" + replacement + "b");
    EXPECT_EQ(app().stream_task->last_id(), 900030);
}

// A stream answered with a body that inflates to a gigabyte of blanks cannot be read: the feed
// says so, connects again as after any failure, and lists what the service sends once it behaves.
TEST_F(LiveStream, CompressionBombIsReportedAndTheFeedConnectsAgain)
{
    service->control("fault", {{"path", "/api/stream"}, {"gzip_bomb", true}, {"times", 1}});
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    const std::string offline = nlohmann::json{{"state", "offline"}, {"detail", "error decoding response body"}}.dump();
    ASSERT_TRUE(wait_until([&] { return host().count("lorvex:stream", offline) == 1; }, 60000));
    ASSERT_TRUE(signed_in->wait_online(2));
    const std::int64_t after = publish({{"title", "after the bomb"}});
    ASSERT_TRUE(wait_for_event_id(after));
    EXPECT_EQ(host().payloads("lorvex:stream"),
              (std::vector<std::string>{kConnecting, kOnline, offline, kConnecting, kOnline}));
    EXPECT_EQ(event_ids(), (std::vector<std::int64_t>{after}));
}

TEST_F(LiveStream, CommandsAreAnsweredWhileABurstIsStored)
{
    constexpr int kBurst = 100000;
    constexpr std::int64_t kFirstId = 5'000'000;
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    std::string burst;
    for (int i = 0; i < kBurst; ++i)
        burst += "data: {\"id\":" + std::to_string(kFirstId + i) + ",\"title\":\"t\"}\n\n";

    // The command comes in as a page's would: queued behind whatever the event loop holds.
    std::optional<std::size_t> announced_at_answer;
    std::size_t announced = 0;
    host().on_event = [&](const std::string &name, const std::string &) {
        if (name != "lorvex:event" || ++announced != 1)
            return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] { cache_info(app(), Reply([&](bool, const std::string &) { announced_at_answer = announced; })); },
            Qt::QueuedConnection);
    };
    service->control("raw-stream", {{"data", burst}});
    ASSERT_TRUE(wait_until([&] { return announced == kBurst; }, 120000)) << announced;

    ASSERT_TRUE(announced_at_answer.has_value());
    EXPECT_LT(*announced_at_answer, std::size_t(kBurst));
    const auto ids = cached_ids(*app().cache);
    ASSERT_EQ(ids.size(), std::size_t(kBurst));
    EXPECT_EQ(ids.front(), kFirstId);
    EXPECT_EQ(ids.back(), kFirstId + kBurst - 1);
    EXPECT_EQ(app().stream_task->last_id(), kFirstId + kBurst - 1);
}

TEST_F(LiveStream, EveryStoredEventIsInTheCacheBeforeItsPageEvent)
{
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    std::string burst;
    for (int id = 700001; id <= 702000; ++id)
        burst += "data: {\"id\":" + std::to_string(id) + "}\n\n";
    std::vector<std::int64_t> missing_at_event;
    std::size_t announced = 0;
    host().on_event = [&](const std::string &name, const std::string &payload) {
        if (name != "lorvex:event")
            return;
        ++announced;
        const std::int64_t id = nlohmann::json::parse(payload).at("id").get<std::int64_t>();
        auto row = read_message(*app().cache, id);
        if (!row.ok() || !row->has_value())
            missing_at_event.push_back(id);
    };
    service->control("raw-stream", {{"data", burst}});
    // The connection ends right behind the burst: what was received is still stored and told.
    service->control("drop-streams");
    ASSERT_TRUE(wait_until([&] { return announced == 2000; }));
    EXPECT_TRUE(missing_at_event.empty()) << missing_at_event.size();
    ASSERT_TRUE(signed_in->wait_online(2));
    EXPECT_EQ(stream_queries().back(), "last_id=702000");
}

TEST_F(LiveStream, AStopInTheMiddleOfABurstStillAnnouncesEveryStoredEvent)
{
    constexpr std::int64_t kFirstId = 800001;
    constexpr std::int64_t kLastId = 820000;
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    std::string burst;
    for (std::int64_t id = kFirstId; id <= kLastId; ++id)
        burst += "data: {\"id\":" + std::to_string(id) + "}\n\n";
    std::vector<std::int64_t> told;
    bool stopped = false;
    host().on_event = [&](const std::string &name, const std::string &payload) {
        if (name != "lorvex:event" || stopped)
            return;
        told.push_back(nlohmann::json::parse(payload).at("id").get<std::int64_t>());
        // A page is slow to take each event, so a slice stores more than it can announce.
        std::this_thread::sleep_for(std::chrono::microseconds(300));
        if (told.size() != 1)
            return;
        // The user pauses live push as the first message arrives; the command comes in queued,
        // as a page's would, while the burst is being stored.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [&] { stop_stream(app(), Reply([&](bool, const std::string &) { stopped = true; })); },
            Qt::QueuedConnection);
    };
    service->control("raw-stream", {{"data", burst}});
    ASSERT_TRUE(wait_until([&] { return stopped; }, 60000));
    std::vector<std::int64_t> stored;
    for (const std::int64_t id : cached_ids(*app().cache))
        if (id >= kFirstId)
            stored.push_back(id);
    ASSERT_LT(stored.size(), std::size_t(kLastId - kFirstId + 1));
    EXPECT_EQ(told, stored);
}

TEST_F(LiveStream, UpdateAndRecallPatchTheCacheBeforeThePagesHearOfThem)
{
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    const std::int64_t id = publish({{"title", "first"}, {"link", "https://example.com/a"}});
    const std::int64_t other = publish({{"title", "other"}});
    ASSERT_TRUE(wait_for_event_id(other));

    std::vector<std::optional<Message>> seen_at_event;
    host().on_event = [&](const std::string &name, const std::string &) {
        if (name == "lorvex:event") {
            auto row = read_message(*app().cache, id);
            seen_at_event.push_back(row.ok() ? *row : std::nullopt);
        }
    };
    // One at a time: two events that arrive together are stored together before either is heard.
    service->control("update", {{"id", id}, {"title", "patched"}, {"link", nullptr}, {"images", {"a", 1, "b"}}});
    ASSERT_TRUE(wait_until([&] { return seen_at_event.size() == 1; }));
    service->control("recall", {{"id", id}});
    ASSERT_TRUE(wait_until([&] { return seen_at_event.size() == 2; }));
    ASSERT_TRUE(seen_at_event[0].has_value());
    EXPECT_EQ(seen_at_event[0]->title, "patched");
    EXPECT_EQ(seen_at_event[0]->link, std::nullopt);
    EXPECT_EQ(seen_at_event[0]->images, (std::vector<std::string>{"a", "b"}));
    EXPECT_FALSE(seen_at_event[1].has_value());
    EXPECT_EQ(cached_ids(*app().cache), (std::vector<std::int64_t>{other}));
    const auto events = host().payloads("lorvex:event");
    EXPECT_EQ(events[events.size() - 1], R"({"id":)" + std::to_string(id) + R"(,"type":"recall"})");
}

TEST_F(LiveStream, SecondStartLeavesExactlyOneFeedEvenWhileTheFirstIsSettling)
{
    service->control("fault", {{"path", "/api/messages"}, {"stall_ms", kSlowServiceMs}, {"times", 1}});
    bool first_answered = false;
    start_stream(app(), Reply([&](bool, const std::string &) { first_answered = true; }));
    ASSERT_TRUE(wait_until([&] { return requests_to("/api/messages") == 1; }));
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    EXPECT_TRUE(first_answered);
    ASSERT_TRUE(signed_in->wait_online());
    // Let the stalled answer come and go: the dropped start must not connect after it.
    wait_until([] { return false; }, kSlowServiceMs + 500);
    EXPECT_EQ(stream_queries().size(), 1u);
    EXPECT_EQ(open_streams(), 1);
}

TEST_F(LiveStream, AccountChangeWhileSettlingStartsNoFeedForTheOldAccount)
{
    service->control("fault", {{"path", "/api/messages"}, {"stall_ms", 300}, {"times", 1}});
    std::optional<Answer> answer;
    start_stream(app(), Reply([&](bool ok, const std::string &text) { answer = Answer{ok, text}; }));
    // Another account signs in without going through the feed's handle.
    app().settings.token = "alice-token";
    app().settings.username = "alice";
    ASSERT_TRUE(wait_until([&] { return answer.has_value(); }));
    EXPECT_TRUE(answer->ok);
    EXPECT_EQ(requests_to("/api/messages"), 1u);
    EXPECT_EQ(requests_to("/api/stream"), 0u);
    EXPECT_TRUE(host().payloads("lorvex:stream").empty());
}

TEST_F(LiveStream, SignOutWhileSettlingDropsTheStart)
{
    service->control("fault", {{"path", "/api/messages"}, {"stall_ms", 300}, {"times", 1}});
    std::optional<Answer> answer;
    start_stream(app(), Reply([&](bool ok, const std::string &text) { answer = Answer{ok, text}; }));
    ASSERT_TRUE(wait_until([&] { return requests_to("/api/messages") == 1; }));
    ASSERT_TRUE(testing::run_command([&](Reply reply) { logout(app(), std::move(reply)); }).ok);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(app().stream_task, nullptr);
    EXPECT_TRUE(host().payloads("lorvex:stream").empty());
}

TEST_F(LiveStream, StopEndsTheFeedSilentlyAndStartNeedsASession)
{
    ASSERT_TRUE(testing::run_command([&](Reply reply) { stop_stream(app(), std::move(reply)); }).ok);
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    const std::size_t events_before = host().events.size();
    ASSERT_TRUE(testing::run_command([&](Reply reply) { stop_stream(app(), std::move(reply)); }).ok);
    EXPECT_EQ(app().stream_task, nullptr);
    ASSERT_TRUE(wait_until([&] { return open_streams() == 0; }));
    EXPECT_EQ(service->control("publish", {{"title", "nobody"}}).value("delivered", -1), 0);
    EXPECT_EQ(host().events.size(), events_before);

    app().settings.token.clear();
    const Answer refused = signed_in->start_stream_now();
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "未登录");
}

TEST_F(LiveStream, PageStoppingTheFeedFromAnEventEndsItAtOnce)
{
    ASSERT_TRUE(signed_in->start_stream_now().ok);
    ASSERT_TRUE(signed_in->wait_online());
    host().on_event = [&](const std::string &name, const std::string &) {
        if (name == "lorvex:event")
            app().stream_task.reset();
    };
    service->control("raw-stream",
                     {{"data", "data: {\"type\":\"ping\",\"n\":1}\n\ndata: {\"type\":\"ping\",\"n\":2}\n\n"}});
    ASSERT_TRUE(wait_until([&] { return !host().payloads("lorvex:event").empty(); }));
    const std::int64_t marker = publish();
    EXPECT_EQ(host().payloads("lorvex:event"), (std::vector<std::string>{R"({"n":1,"type":"ping"})"}));
    EXPECT_NE(marker, 0);
}

// A first stream connection that cannot be read, left open by the service, and what the feed
// says of it; the next connection carries a compressed stream that can.
struct ScriptedStreamCase {
    const char *name;
    QByteArray headers;
    QByteArray body;
};

void PrintTo(const ScriptedStreamCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr qint64 kHeldOpenBombMiB = 80;

class ScriptedStream : public ::testing::TestWithParam<ScriptedStreamCase> {};

TEST_P(ScriptedStream, UnreadableBodyIsReportedAndTheFeedConnectsAgain)
{
    const ScriptedStreamCase &c = GetParam();
    int streams = 0;
    ScriptedServer server([&](const ScriptedServer::Received &request) -> std::optional<QByteArray> {
        if (!request.path.startsWith("/api/stream"))
            return reply_text(200, "[]");
        const QByteArray head = "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\n";
        if (++streams == 1)
            return head + c.headers + "\r\n" + c.body;
        const QByteArray event = R"(data: {"id":5,"title":"压缩的流"})"
                                 "\n\n";
        return head + "Content-Encoding: gzip\r\n\r\n" + testing::compress(event, 1, testing::Wrapper::Gzip, false);
    });
    testing::SignedInApp signed_in(server.url("").toStdString());
    ASSERT_TRUE(signed_in.start_stream_now().ok);
    const std::string offline = nlohmann::json{{"state", "offline"}, {"detail", "error decoding response body"}}.dump();
    ASSERT_TRUE(wait_until([&] { return !signed_in.host.payloads("lorvex:event").empty(); }, 60000));
    EXPECT_EQ(signed_in.host.payloads("lorvex:stream"),
              (std::vector<std::string>{kConnecting, kOnline, offline, kConnecting, kOnline}));
    EXPECT_EQ(signed_in.host.payloads("lorvex:event"), (std::vector<std::string>{R"({"id":5,"title":"压缩的流"})"}));
    EXPECT_EQ(streams, 2);
}

INSTANTIATE_TEST_SUITE_P(
    FirstConnections, ScriptedStream,
    ::testing::Values(ScriptedStreamCase{"broken_compressed_body", "Content-Encoding: gzip\r\n",
                                         testing::compress("data: {\"id\":1}\n\n").left(10) +
                                             "this is not deflate data"},
                      ScriptedStreamCase{"coding_never_offered", "Content-Encoding: br\r\n", "data: {\"id\":1}\n\n"},
                      // Ends its compressed data but not its connection: the blanks never end an event.
                      ScriptedStreamCase{"bomb_held_open", "Content-Encoding: gzip\r\n",
                                         testing::compress(QByteArray(1024 * 1024, ' '), kHeldOpenBombMiB)}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tesserin
