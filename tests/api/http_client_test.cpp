#include "api/http_client.h"
#include "api/http_exchange.h"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "scripted_server.h"

#include "support/case_names.h"
#include "support/compression.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::reply_text;
using testing::ScriptedServer;
using testing::wait_until;

HttpResponse exchange(HttpClient &client, const HttpRequest &request)
{
    std::optional<HttpResponse> result;
    client.send(request, nullptr, [&](HttpResponse response) { result = std::move(response); });
    EXPECT_TRUE(wait_until([&] { return result.has_value(); }));
    return result.value_or(HttpResponse{});
}

bool has_header(const QByteArray &head, const QByteArray &name)
{
    for (const QByteArray &line : head.split('\n')) {
        if (line.toLower().startsWith(name.toLower() + ":"))
            return true;
    }
    return false;
}

struct ErrorCase {
    int status;
    QByteArray body;
    std::string expected;
};

std::string describe(const ErrorCase &c)
{
    return std::to_string(c.status) + " " + c.body.toStdString();
}

void PrintTo(const ErrorCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class ApiErrorMessage : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ApiErrorMessage, GivesTheTextThePagesShow)
{
    EXPECT_EQ(api_error_message(GetParam().status, GetParam().body), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Replies, ApiErrorMessage,
                         ::testing::Values(ErrorCase{401, R"({"detail":"bad token"})", "登录状态已失效，请重新登录"},
                                           ErrorCase{404, R"({"detail":"Not Found"})", "Not Found"},
                                           ErrorCase{400, R"({"detail":""})", ""},
                                           ErrorCase{400, R"( {"detail":"  spaced  "} )", "  spaced  "},
                                           ErrorCase{422, R"({"detail":[{"loc":["body"]}]})", "请求失败（HTTP 422）"},
                                           ErrorCase{409, R"({"detail":null})", "请求失败（HTTP 409）"},
                                           ErrorCase{500, "<html>oops</html>", "请求失败（HTTP 500）"},
                                           ErrorCase{500, "", "请求失败（HTTP 500）"},
                                           ErrorCase{502, R"(["detail"])", "请求失败（HTTP 502）"},
                                           ErrorCase{304, "", "请求失败（HTTP 304）"},
                                           ErrorCase{400,
                                                     "{\"detail\":\"a\xff"
                                                     "b\xe4\xb8\"}",
                                                     "a\xEF\xBF\xBD"
                                                     "b\xEF\xBF\xBD"}),
                         testing::NamedByDescription{});

TEST(HttpClient, DeliversStatusAndBodyAndSendsTheBearerToken)
{
    ScriptedServer server([](const auto &) { return reply_text(404, R"({"detail":"没有"})"); });
    HttpClient client;
    HttpRequest request;
    request.url = server.url("/api/channels");
    request.bearer_token = "tok-1";
    const HttpResponse response = exchange(client, request);
    ASSERT_FALSE(response.transport_error) << *response.transport_error;
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(api_error_message(response.status, response.body), "没有");
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_TRUE(server.received()[0].head.contains("\r\nauthorization: Bearer tok-1\r\n"));
    // The client inflates these itself, a bounded piece at a time.
    EXPECT_TRUE(server.received()[0].head.contains("\r\naccept-encoding: gzip, deflate\r\n"));
}

TEST(HttpClient, AppendsQueryPairsFormEncodedInOrder)
{
    ScriptedServer server([](const auto &) { return reply_text(200, "[]"); });
    HttpClient client;
    HttpRequest request;
    request.url = server.url("/api/messages");
    request.query = {{"limit", "20"}, {"q", "a b&c=d/中"}, {"before", "!x*"}};
    const HttpResponse response = exchange(client, request);
    EXPECT_EQ(response.status, 200);
    ASSERT_EQ(server.received().size(), 1u);
    EXPECT_EQ(server.received()[0].path.toStdString(), "/api/messages?limit=20&q=a+b%26c%3Dd%2F%E4%B8%AD&before=%21x*");
}

TEST(HttpClient, RefusedConnectionNamesTheAddress)
{
    quint16 port = 0;
    {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        port = probe.serverPort();
    }
    HttpClient client;
    HttpRequest request;
    request.url = QString("http://127.0.0.1:%1/api/me").arg(port);
    request.query = {{"a", "1 2"}};
    const HttpResponse response = exchange(client, request);
    ASSERT_TRUE(response.transport_error);
    EXPECT_EQ(*response.transport_error,
              "error sending request for url (http://127.0.0.1:" + std::to_string(port) + "/api/me?a=1+2)");
}

TEST(HttpClient, UnparseableAddressIsABuilderError)
{
    HttpClient client;
    HttpRequest request;
    request.url = "127.0.0.1:8000/api/me";
    EXPECT_EQ(exchange(client, request).transport_error.value_or(""), "builder error");
    request.url = "/api/me";
    EXPECT_EQ(exchange(client, request).transport_error.value_or(""), "builder error");
    request.url = "ftp://example.com/api/me";
    EXPECT_EQ(exchange(client, request).transport_error.value_or(""),
              "builder error for url (ftp://example.com/api/me)");
}

TEST(HttpClient, TokenWithControlCharactersNeverReachesTheWire)
{
    ScriptedServer server([](const auto &) { return reply_text(200, "{}"); });
    HttpClient client;
    for (const std::string token : {"abc\r\nx-evil: 1", "abc\n", "a\x01z", "a\x7fz"}) {
        HttpRequest request;
        request.url = server.url("/api/me");
        request.bearer_token = token;
        const HttpResponse response = exchange(client, request);
        ASSERT_TRUE(response.transport_error);
        EXPECT_EQ(*response.transport_error, "builder error for url (" + server.url("/api/me").toStdString() + ")");
    }
    EXPECT_TRUE(server.received().empty());
}

struct RedirectRule {
    const char *name;
    QByteArray method;
    const char *from;
    const char *to;
    bool token;
    bool body;
    bool followed;
};

void PrintTo(const RedirectRule &c, std::ostream *os)
{
    *os << c.name;
}

class RedirectPolicy : public ::testing::TestWithParam<RedirectRule> {};

TEST_P(RedirectPolicy, KeepsTokensAndBodiesWithinTheirOriginAndNeverDowngrades)
{
    const RedirectRule &c = GetParam();
    PreparedRequest request{c.method, QUrl(c.from), {}, std::nullopt};
    if (c.token)
        request.headers.emplace_back("authorization", "Bearer secret-token");
    if (c.body)
        request.body = R"({"password":"pw","username":"u"})";
    EXPECT_EQ(redirect_allowed(request, QUrl(c.to)), c.followed) << c.from << " -> " << c.to;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RedirectPolicy,
    ::testing::Values(
        RedirectRule{"plain_get_same_origin", "GET", "http://a.test/x", "http://a.test/y", false, false, true},
        RedirectRule{"plain_get_other_host", "GET", "http://a.test/x", "http://b.test/y", false, false, true},
        RedirectRule{"plain_get_upgrade", "GET", "http://a.test/x", "https://a.test/x", false, false, true},
        RedirectRule{"plain_get_downgrade", "GET", "https://a.test/x", "http://a.test/x", false, false, false},
        RedirectRule{"token_same_origin", "GET", "https://a.test/x", "https://a.test:443/y", true, false, true},
        RedirectRule{"token_other_host", "GET", "https://a.test/x", "https://b.test/x", true, false, false},
        RedirectRule{"token_other_port", "GET", "http://a.test:8000/x", "http://a.test:8001/x", true, false, false},
        RedirectRule{"token_upgrade", "GET", "http://a.test/x", "https://a.test/x", true, false, false},
        RedirectRule{"token_downgrade", "GET", "https://a.test/x", "http://a.test/x", true, false, false},
        RedirectRule{"body_same_origin", "POST", "http://a.test/login", "http://a.test/v2/login", false, true, true},
        RedirectRule{"body_other_host", "POST", "http://a.test/login", "http://evil.test/login", false, true, false},
        RedirectRule{"empty_body_other_host", "PUT", "http://a.test/x", "http://b.test/x", false, true, false}),
    [](const auto &info) { return std::string(info.param.name); });

// What each request sends, and whether a 307 to a second loopback server (another origin: a
// port of its own) is followed.
struct CrossOriginCase {
    const char *name;
    QByteArray method;
    bool token;
    bool body;
    bool followed;
};

void PrintTo(const CrossOriginCase &c, std::ostream *os)
{
    *os << c.name;
}

class CrossOriginRedirect : public ::testing::TestWithParam<CrossOriginCase> {};

TEST_P(CrossOriginRedirect, ReachesTheOtherServerOnlyWithoutSecrets)
{
    const CrossOriginCase &c = GetParam();
    ScriptedServer other([](const auto &) { return reply_text(200, "other"); });
    ScriptedServer origin([&](const ScriptedServer::Received &request) -> std::optional<QByteArray> {
        if (request.path == "/start")
            return reply_text(307, "", "Location: /same\r\n");
        return reply_text(307, "", "Location: " + other.url("/elsewhere").toUtf8() + "\r\n");
    });
    HttpClient client;
    HttpRequest request;
    request.method = c.method;
    request.url = origin.url("/start");
    if (c.token)
        request.bearer_token = "secret-token";
    if (c.body) {
        request.body = R"({"password":"secret-password","username":"demo"})";
        request.content_type = "application/json";
    }
    const HttpResponse response = exchange(client, request);

    // The redirect within the origin is followed with everything the request carried.
    ASSERT_EQ(origin.received().size(), 2u);
    EXPECT_EQ(origin.received()[1].path, "/same");
    EXPECT_EQ(has_header(origin.received()[1].head, "authorization"), c.token);
    EXPECT_EQ(has_header(origin.received()[1].head, "content-length"), c.body);
    if (c.followed) {
        ASSERT_FALSE(response.transport_error) << *response.transport_error;
        EXPECT_EQ(response.body, "other");
        EXPECT_EQ(other.received().size(), 1u);
    } else {
        ASSERT_TRUE(response.transport_error);
        EXPECT_EQ(*response.transport_error,
                  "error following redirect for url (" + origin.url("/same").toStdString() + ")");
        EXPECT_TRUE(other.received().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Requests, CrossOriginRedirect,
                         ::testing::Values(CrossOriginCase{"sign_in_password", "POST", false, true, false},
                                           CrossOriginCase{"bearer_token", "GET", true, false, false},
                                           CrossOriginCase{"token_and_body", "PUT", true, true, false},
                                           CrossOriginCase{"plain_get", "GET", false, false, true}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HttpClient, EndlessRedirectsFailAsRedirectError)
{
    ScriptedServer server([](const auto &) { return reply_text(302, "", "Location: /again\r\n"); });
    HttpClient client;
    HttpRequest request;
    request.url = server.url("/start");
    const HttpResponse response = exchange(client, request);
    ASSERT_TRUE(response.transport_error);
    EXPECT_EQ(*response.transport_error,
              "error following redirect for url (" + server.url("/again").toStdString() + ")");
}

TEST(HttpClient, SilentServerFailsAsSendingError)
{
    ScriptedServer server([](const auto &) { return std::nullopt; });
    HttpClient client(HttpLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(600)}, nullptr);
    HttpRequest request;
    request.url = server.url("/api/me");
    const HttpResponse response = exchange(client, request);
    ASSERT_TRUE(response.transport_error);
    EXPECT_EQ(*response.transport_error, "error sending request for url (" + server.url("/api/me").toStdString() + ")");
}

TEST(HttpClient, BodyThatStopsArrivingIsABodyFailure)
{
    ScriptedServer server([](const auto &) -> std::optional<QByteArray> {
        return QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"partial\":");
    });
    HttpClient client(HttpLimits{std::chrono::milliseconds(300), std::chrono::milliseconds(600)}, nullptr);
    HttpRequest request;
    request.url = server.url("/api/me");
    const HttpResponse response = exchange(client, request);
    EXPECT_FALSE(response.transport_error);
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body_failed);
}

// How a body larger than the client takes in arrives: announced by its length, or without one.
struct OversizeCase {
    const char *name;
    int status;
    bool announced;
};

void PrintTo(const OversizeCase &c, std::ostream *os)
{
    *os << c.name;
}

class OversizeBody : public ::testing::TestWithParam<OversizeCase> {};

// With a smaller limit for the request, so that the body can be many times the limit.
TEST_P(OversizeBody, IsAbortedAtTheLimitAndNothingOfItIsKept)
{
    const OversizeCase &c = GetParam();
    constexpr qint64 kLimit = 2 * 1024 * 1024;
    // Far more than the limit and the loopback socket buffers of both ends together can hold.
    constexpr qint64 kBodyBytes = 8 * kLimit;
    QTcpSocket *serving = nullptr;
    qint64 written = 0;
    ScriptedServer server([&](const ScriptedServer::Received &request) -> std::optional<QByteArray> {
        serving = request.socket;
        QObject::connect(serving, &QTcpSocket::bytesWritten, [&](qint64 bytes) { written += bytes; });
        QByteArray head = "HTTP/1.1 " + QByteArray::number(c.status) + " X\r\nConnection: close\r\n";
        if (c.announced)
            head += "Content-Length: " + QByteArray::number(kBodyBytes) + "\r\n";
        return head + "\r\n" + QByteArray(kBodyBytes, ' ');
    });
    HttpClient client;
    HttpRequest request;
    request.url = server.url("/api/channels");
    request.max_body_bytes = kLimit;
    const HttpResponse response = exchange(client, request);
    EXPECT_FALSE(response.transport_error);
    EXPECT_EQ(response.status, c.status);
    EXPECT_TRUE(response.body_too_large);
    EXPECT_TRUE(response.body.isEmpty());
    // The client hung up with most of the body still unsent.
    ASSERT_NE(serving, nullptr);
    EXPECT_TRUE(wait_until([&] { return serving->state() == QAbstractSocket::UnconnectedState; }));
    EXPECT_LT(written, kBodyBytes);
}

INSTANTIATE_TEST_SUITE_P(Bodies, OversizeBody,
                         ::testing::Values(OversizeCase{"announced", 200, true},
                                           OversizeCase{"unannounced", 200, false},
                                           OversizeCase{"error_status", 500, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// A body around the client's own limit, counted as the text it inflates to.
struct LimitCase {
    const char *name;
    qint64 text_bytes; // the body's text, all 'x'
    bool compressed;   // sent gzip-compressed (without a length the text could be judged by)
    bool kept;
};

void PrintTo(const LimitCase &c, std::ostream *os)
{
    *os << c.name;
}

constexpr qint64 kMiB = 1024 * 1024;

// Whole mebibytes are compressed one at a time: a text far past the limit is never held.
QByteArray limit_body(const LimitCase &c)
{
    if (!c.compressed)
        return QByteArray(c.text_bytes, 'x');
    if (c.text_bytes % kMiB == 0)
        return testing::compress(QByteArray(kMiB, 'x'), c.text_bytes / kMiB);
    return testing::compress(QByteArray(c.text_bytes, 'x'));
}

class ReplyLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(ReplyLimit, CountsTheInflatedTextAndRefusesOnlyPastTheLimit)
{
    const LimitCase &c = GetParam();
    const QByteArray body = limit_body(c);
    ScriptedServer server(
        [&](const auto &) { return reply_text(200, body, c.compressed ? "Content-Encoding: gzip\r\n" : ""); });
    HttpClient client;
    HttpRequest request;
    request.url = server.url("/api/messages");
    const HttpResponse response = exchange(client, request);
    ASSERT_FALSE(response.transport_error) << *response.transport_error;
    EXPECT_FALSE(response.body_failed);
    EXPECT_EQ(response.body_too_large, !c.kept);
    EXPECT_EQ(response.body.size(), c.kept ? c.text_bytes : 0);
    if (c.kept)
        EXPECT_TRUE(response.body == QByteArray(c.text_bytes, 'x'));
}

INSTANTIATE_TEST_SUITE_P(Bodies, ReplyLimit,
                         ::testing::Values(LimitCase{"under", kMaxReplyBodyBytes - 1, false, true},
                                           LimitCase{"at", kMaxReplyBodyBytes, false, true},
                                           LimitCase{"over", kMaxReplyBodyBytes + 1, false, false},
                                           LimitCase{"compressed_under", kMaxReplyBodyBytes - 1, true, true},
                                           LimitCase{"compressed_at", kMaxReplyBodyBytes, true, true},
                                           LimitCase{"compressed_over", kMaxReplyBodyBytes + 1, true, false},
                                           // A bomb: refused once the limit is passed, not inflated whole.
                                           LimitCase{"compressed_far_over", 4 * kMaxReplyBodyBytes, true, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// What a compressed body comes to: its text, or a body that cannot be read.
struct CodingCase {
    const char *name;
    QByteArray content_encoding;
    QByteArray body;
    std::optional<QByteArray> text; // nullopt: the body fails
};

void PrintTo(const CodingCase &c, std::ostream *os)
{
    *os << c.name;
}

const QByteArray kPageText = R"([{"id":1,"title":"实时"}])";

QByteArray first_half(const QByteArray &bytes)
{
    return bytes.left(bytes.size() / 2);
}

const CodingCase kCodings[] = {
    {"gzip", "gzip", testing::compress(kPageText), kPageText},
    {"x_gzip_upper_case", "X-GZIP", testing::compress(kPageText), kPageText},
    {"deflate_zlib", "deflate", testing::compress(kPageText, 1, testing::Wrapper::Zlib), kPageText},
    {"deflate_raw", "deflate", testing::compress(kPageText, 1, testing::Wrapper::Raw), kPageText},
    {"identity", "identity", kPageText, kPageText},
    {"two_gzip_members", "gzip", testing::compress("[1,") + testing::compress("2]"), QByteArray("[1,2]")},
    {"member_then_padding", "gzip", testing::compress(kPageText) + QByteArray(8, '\0'), kPageText},
    {"broken", "gzip", testing::compress(kPageText).left(12) + "not compressed at all", std::nullopt},
    {"cut_short", "gzip", first_half(testing::compress(QByteArray(4096, 'a'))), std::nullopt},
    {"unknown_coding", "br", kPageText, std::nullopt},
};

class CompressedBody : public ::testing::TestWithParam<CodingCase> {};

TEST_P(CompressedBody, IsInflatedOrFailsAsAnUnreadableBody)
{
    const CodingCase &c = GetParam();
    ScriptedServer server(
        [&](const auto &) { return reply_text(200, c.body, "Content-Encoding: " + c.content_encoding + "\r\n"); });
    HttpClient client;
    HttpRequest request;
    request.url = server.url("/api/messages");
    const HttpResponse response = exchange(client, request);
    ASSERT_FALSE(response.transport_error) << *response.transport_error;
    EXPECT_EQ(response.status, 200);
    EXPECT_FALSE(response.body_too_large);
    EXPECT_EQ(response.body_failed, !c.text.has_value());
    if (c.text)
        EXPECT_EQ(response.body, *c.text);
}

INSTANTIATE_TEST_SUITE_P(Codings, CompressedBody, ::testing::ValuesIn(kCodings),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(HttpClient, DestroyedContextAbandonsTheExchange)
{
    ScriptedServer server([](const auto &) { return reply_text(200, "{}"); });
    HttpClient client;
    bool called = false;
    auto context = std::make_unique<QObject>();
    HttpRequest request;
    request.url = server.url("/api/me");
    client.send(request, context.get(), [&](HttpResponse) { called = true; });
    context.reset();
    HttpRequest second;
    second.url = server.url("/api/other");
    exchange(client, second); // lets the first exchange's reply arrive if it were still alive
    EXPECT_FALSE(called);
}

} // namespace
} // namespace tesserin
