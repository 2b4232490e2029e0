#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "api/history.h"
#include "api/http_client.h"
#include "core/app_state.h"
#include "scripted_server.h"
#include "support/helpers.h"

namespace tesserin::testing {
namespace {

constexpr qsizetype kListBytes = kMaxReplyBodyBytes + 4 * 1024 * 1024;
// What the service writes of the big reply before the test lets the rest go.
constexpr qsizetype kFirstPartBytes = 1024 * 1024;

// A channel list of at least `bytes` bytes, valid JSON throughout.
QByteArray channel_list(qsizetype bytes)
{
    QByteArray list = "[";
    for (int id = 1; list.size() < bytes; ++id) {
        if (id > 1)
            list += ',';
        list += R"({"id":)" + QByteArray::number(id) + R"(,"name":"频道)" + QByteArray::number(id) +
                R"(","sort_order":0,"message_count":1})";
    }
    return list + "]";
}

const QByteArray kSmallPage = R"([{"id":2,"title":"第二条","body":"","created_at":"2026-12-13T08:00:00Z"},)"
                              R"({"id":1,"title":"第一条","body":"","created_at":"2026-12-13T07:00:00Z"}])";

// A channel list larger than any reply may be is in flight while a page of messages is asked
// for: the page answers first, and the list, once more of it arrives than a reply may hold,
// fails with its text.
TEST(ReplySize, BigListIsRefusedWhileASmallCommandStillAnswers)
{
    const QByteArray big = channel_list(kListBytes);
    QTcpSocket *big_socket = nullptr;
    ScriptedServer server([&](const ScriptedServer::Received &request) -> std::optional<QByteArray> {
        if (request.path == "/api/channels") {
            big_socket = request.socket;
            return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n" +
                   big.left(kFirstPartBytes);
        }
        return reply_text(200, kSmallPage);
    });
    AppState app;
    app.http = std::make_unique<HttpClient>();
    app.settings.server_url = server.url("").toStdString();
    app.settings.token = "token";

    std::optional<Answer> list_answer;
    std::optional<Answer> page_answer;
    fetch_channels(app, Reply([&](bool ok, const std::string &text) { list_answer = Answer{ok, text}; }));
    ASSERT_TRUE(wait_until([&] { return big_socket && big_socket->bytesToWrite() == 0; }));
    fetch_history(app, std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                  Reply([&](bool ok, const std::string &text) {
                      page_answer = Answer{ok, text};
                  }));
    ASSERT_TRUE(wait_until([&] { return page_answer.has_value(); }));
    EXPECT_FALSE(list_answer.has_value()) << "the list answered before the rest of it was sent";
    ASSERT_TRUE(page_answer->ok) << page_answer->text;
    EXPECT_EQ(page_answer->json().size(), 2u);
    EXPECT_EQ(page_answer->json()[0]["title"], "第二条");

    big_socket->write(big.mid(kFirstPartBytes));
    ASSERT_TRUE(wait_until([&] { return list_answer.has_value(); }));
    EXPECT_FALSE(list_answer->ok);
    EXPECT_EQ(list_answer->text, reply_too_large_text());
    EXPECT_EQ(list_answer->text, "服务器返回的数据过大（超过 64 MB），已停止接收");
}

} // namespace
} // namespace tesserin::testing
