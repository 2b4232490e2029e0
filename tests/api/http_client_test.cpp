#include "api/http_client.h"

#include <memory>
#include <vector>

#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include "support/case_names.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::wait_until;

// A loopback HTTP server whose answers the test writes by hand, byte for byte. A handler that
// answers nullopt leaves the connection open and silent.
class ScriptedServer {
  public:
    struct Received {
        QByteArray head; // request line and headers
        QByteArray path; // request target
    };
    using Handler = std::function<std::optional<QByteArray>(const Received &)>;

    explicit ScriptedServer(Handler handler) : handler_(std::move(handler))
    {
        server_.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *socket = server_.nextPendingConnection()) {
                sockets_.emplace_back(socket);
                QObject::connect(socket, &QTcpSocket::readyRead, [this, socket] { on_data(socket); });
            }
        });
    }

    QString url(const QString &path) const
    {
        return QString("http://127.0.0.1:%1%2").arg(server_.serverPort()).arg(path);
    }
    const std::vector<Received> &received() const { return received_; }

  private:
    void on_data(QTcpSocket *socket)
    {
        QByteArray &buffer = buffers_[socket];
        buffer += socket->readAll();
        const qsizetype end = buffer.indexOf("\r\n\r\n");
        if (end < 0)
            return;
        Received request{buffer.left(end), buffer.split(' ').value(1)};
        buffer.clear();
        received_.push_back(request);
        if (auto answer = handler_(request)) {
            socket->write(*answer);
            socket->flush();
        }
    }

    Handler handler_;
    QTcpServer server_;
    std::vector<std::unique_ptr<QTcpSocket>> sockets_;
    std::map<QTcpSocket *, QByteArray> buffers_;
    std::vector<Received> received_;
};

QByteArray reply_text(int status, const QByteArray &body, const QByteArray &extra_headers = {})
{
    return "HTTP/1.1 " + QByteArray::number(status) + " X\r\nContent-Length: " + QByteArray::number(body.size()) +
           "\r\nConnection: close\r\n" + extra_headers + "\r\n" + body;
}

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

TEST(HttpClient, RedirectKeepsTheTokenOnlyWithinTheOrigin)
{
    ScriptedServer other([](const auto &) { return reply_text(200, "other"); });
    ScriptedServer origin([&](const ScriptedServer::Received &request) -> std::optional<QByteArray> {
        if (request.path == "/start")
            return reply_text(302, "", "Location: /same\r\n");
        if (request.path == "/same")
            return reply_text(307, "", "Location: " + other.url("/elsewhere").toUtf8() + "\r\n");
        return reply_text(500, "");
    });
    HttpClient client;
    HttpRequest request;
    request.url = origin.url("/start");
    request.bearer_token = "secret-token";
    const HttpResponse response = exchange(client, request);
    ASSERT_FALSE(response.transport_error) << *response.transport_error;
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "other");
    ASSERT_EQ(origin.received().size(), 2u);
    EXPECT_TRUE(has_header(origin.received()[1].head, "authorization"));
    ASSERT_EQ(other.received().size(), 1u);
    EXPECT_FALSE(has_header(other.received()[0].head, "authorization"));
}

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
