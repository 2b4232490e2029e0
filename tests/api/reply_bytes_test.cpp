// Every reply that carries JSON reads a byte that is not UTF-8 as U+FFFD, as the live stream reads
// its events: the reply is answered, one character the poorer.
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "api/history.h"
#include "api/http_client.h"
#include "api/profile.h"
#include "api/registration.h"
#include "core/app_state.h"
#include "scripted_server.h"
#include "support/helpers.h"

namespace tesserin::testing {
namespace {

struct BadByteCase {
    const char *name;
    QByteArray body;
    std::function<void(AppState &, Reply)> run;
    const char *answer_holds; // what the answer carries of the damaged text
};

void PrintTo(const BadByteCase &c, std::ostream *os)
{
    *os << c.name;
}

class BadBytesInReplies : public ::testing::TestWithParam<BadByteCase> {};

TEST_P(BadBytesInReplies, ReadAsTheReplacementCharacter)
{
    const BadByteCase &c = GetParam();
    ScriptedServer server([&](const ScriptedServer::Received &) { return reply_text(200, c.body); });
    TempDir dir;
    AppState app;
    app.settings_path = dir / "settings.json"; // a profile read is stored
    app.http = std::make_unique<HttpClient>();
    app.settings.server_url = server.url("").toStdString();
    app.settings.token = "token";

    const Answer answer = run_command([&](Reply r) { c.run(app, r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_NE(answer.text.find(c.answer_holds), std::string::npos) << answer.text;
}

INSTANTIATE_TEST_SUITE_P(
    Commands, BadBytesInReplies,
    ::testing::Values(BadByteCase{"channel_list", "[{\"id\":1,\"name\":\"要\xff闻\"},{\"id\":2,\"name\":\"财经\"}]",
                                  [](AppState &a, Reply r) { fetch_channels(a, r); }, "\"name\":\"要\xEF\xBF\xBD闻\""},
                      BadByteCase{"profile", "{\"id\":1,\"username\":\"demo\",\"display_name\":\"演\xc3示\"}",
                                  [](AppState &a, Reply r) { get_me(a, r); }, "\"display_name\":\"演\xEF\xBF\xBD示\""},
                      // In a key the answer does not carry: it costs nothing at all.
                      BadByteCase{"public_config", "{\"register_enabled\":true,\"notice\":\"\xe4\xb8\"}",
                                  [](AppState &a, Reply r) { public_config(a, r); }, "\"register_enabled\":true"}),
    [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tesserin::testing
