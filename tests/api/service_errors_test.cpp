// Every service command against every way a request can fail: each answers with the shared
// error texts and leaves the stored session as it was.
#include <gtest/gtest.h>

#include "api/history.h"
#include "api/profile.h"
#include "api/registration.h"
#include "api/sign_in.h"
#include "api/wechat.h"
#include "api_fixture.h"

namespace tesserin::testing {
namespace {

struct CommandCase {
    const char *name;
    const char *path; // what the stand-in is asked to fail
    bool signed_in;   // needs a stored token
    bool reads_body;  // a 2xx body is decoded (false: any 2xx answers null)
    std::function<void(AppState &, Reply)> run;
};

const std::vector<CommandCase> &commands()
{
    static const std::vector<CommandCase> cases = {
        {"login", "/api/auth/login", false, true,
         [](AppState &app, Reply r) { login(app, std::nullopt, "demo", "demo123", r); }},
        {"fetch_channels", "/api/channels", true, true, [](AppState &app, Reply r) { fetch_channels(app, r); }},
        {"fetch_history", "/api/messages", true, true,
         [](AppState &app, Reply r) { fetch_history(app, std::nullopt, std::nullopt, std::nullopt, std::nullopt, r); }},
        {"wechat_config", "/api/auth/wechat/config", false, true,
         [](AppState &app, Reply r) { wechat_config(app, r); }},
        {"create_wechat_ticket", "/api/auth/wechat/ticket", false, true,
         [](AppState &app, Reply r) { create_wechat_ticket(app, r); }},
        {"wechat_status", "/api/auth/wechat/ticket/t1", false, true,
         [](AppState &app, Reply r) { wechat_status(app, "t1", r); }},
        {"wechat_mock_confirm", "/api/auth/wechat/ticket/t1/mock-confirm", false, false,
         [](AppState &app, Reply r) { wechat_mock_confirm(app, "t1", std::nullopt, r); }},
        {"public_config", "/api/public/config", false, true, [](AppState &app, Reply r) { public_config(app, r); }},
        {"send_sms", "/api/auth/sms/send", false, true,
         [](AppState &app, Reply r) { send_sms(app, "13800138000", std::nullopt, r); }},
        {"register_account", "/api/auth/register", false, true,
         [](AppState &app, Reply r) {
             register_account(app, RegisterArgs{"newbie", "secret1"}, r);
         }},
        {"reset_password", "/api/auth/reset-password", false, false,
         [](AppState &app, Reply r) { reset_password(app, "13800138000", "123456", "secret1", r); }},
        {"get_me", "/api/auth/me", true, true, [](AppState &app, Reply r) { get_me(app, r); }},
        {"update_profile", "/api/auth/me", true, true,
         [](AppState &app, Reply r) { update_profile(app, std::string("新名字"), r); }},
        {"change_password", "/api/auth/change-password", true, false,
         [](AppState &app, Reply r) { change_password(app, std::string("demo123"), "secret1", std::nullopt, r); }},
        {"bind_phone", "/api/auth/bind-phone", true, true,
         [](AppState &app, Reply r) { bind_phone(app, "13700137000", "123456", r); }},
        {"upload_avatar", "/api/avatars", true, true,
         [](AppState &app, Reply r) {
             upload_avatar(app, {1, 2, 3}, "a.png", "image/png", r);
         }},
    };
    return cases;
}

enum class Coding { Plain, Gzip, GzipBomb };

struct FaultCase {
    const char *name;
    int status;
    const char *body;
    const char *expected; // nullptr: the command's own text for 401, or null for commands that ignore 2xx bodies
    Coding coding = Coding::Plain; // a bomb: about 1 MB that inflates to 1 GiB of blanks
};

const FaultCase kFaults[] = {
    {"unauthorized_with_detail", 401, R"({"detail":"登录凭证无效或已过期"})", "登录状态已失效，请重新登录"},
    {"not_found_detail", 404, R"({"detail":"Not Found"})", "Not Found"},
    {"empty_detail", 400, R"({"detail":""})", ""},
    {"detail_list", 422, R"({"detail":[{"msg":"Field required"}]})", "请求失败（HTTP 422）"},
    {"detail_number", 409, R"({"detail":7})", "请求失败（HTTP 409）"},
    {"html_500", 500, "<html><body>boom</body></html>", "请求失败（HTTP 500）"},
    {"empty_502", 502, "", "请求失败（HTTP 502）"},
    {"not_json_200", 200, "<html>ok</html>", "error decoding response body"},
    {"trailing_garbage_200", 200, R"({"id":1} x)", "error decoding response body"},
    {"empty_200", 200, "", "error decoding response body"},
    {"compressed_detail", 404, R"({"detail":"压缩的详情"})", "压缩的详情", Coding::Gzip},
    {"gzip_bomb_200", 200, "", "服务器返回的数据过大（超过 64 MB），已停止接收", Coding::GzipBomb},
};

class CommandFailures : public ApiTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CommandFailures, RejectWithTheSharedTextsAndChangeNothing)
{
    const CommandCase &command = commands()[GetParam()];
    if (command.signed_in)
        store_session();
    const Settings before = app.settings;
    const std::string file_before = read_file(app.settings_path);

    for (const FaultCase &fault : kFaults) {
        SCOPED_TRACE(fault.name);
        service().control("clear-requests");
        Json faulty = {{"path", command.path}, {"status", fault.status}, {"body", fault.body}, {"times", 1}};
        if (fault.coding == Coding::Gzip)
            faulty["gzip"] = true;
        else if (fault.coding == Coding::GzipBomb)
            faulty["gzip_bomb"] = true;
        service().control("fault", faulty);

        const Answer answer = run(command.run);

        if (fault.status == 200 && !command.reads_body) {
            EXPECT_TRUE(answer.ok) << answer.text;
            EXPECT_EQ(answer.text, "null");
        } else if (fault.status == 401 && std::string(command.name) == "login") {
            EXPECT_FALSE(answer.ok);
            EXPECT_EQ(answer.text, "账号或密码错误");
        } else {
            EXPECT_FALSE(answer.ok) << answer.text;
            EXPECT_EQ(answer.text, fault.expected);
        }
        EXPECT_EQ(app.settings, before);
        EXPECT_EQ(read_file(app.settings_path), file_before);
        EXPECT_EQ(api_requests().size(), 1u);
    }
}

class CommandBasics : public ApiTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(CommandBasics, UnreachableServiceNamesTheAddress)
{
    const CommandCase &command = commands()[GetParam()];
    if (command.signed_in)
        store_session();
    const std::string server = closed_port_url();
    app.settings.server_url = server;
    const Settings before = app.settings;

    const Answer answer = run(command.run);

    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "error sending request for url (" + server + command.path +
                               (std::string(command.name) == "fetch_history" ? "?limit=50" : "") + ")");
    EXPECT_EQ(app.settings, before);
}

TEST_P(CommandBasics, WithoutTokenOnlySignedInCommandsRefuse)
{
    const CommandCase &command = commands()[GetParam()];
    const Answer answer = run(command.run);

    if (command.signed_in) {
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "未登录");
        EXPECT_TRUE(api_requests().empty());
    } else {
        ASSERT_EQ(api_requests().size(), 1u);
        EXPECT_FALSE(api_requests()[0]["headers"].contains("authorization"));
    }
}

TEST_P(CommandBasics, SignedInCommandsSendTheStoredToken)
{
    const CommandCase &command = commands()[GetParam()];
    store_session(kAliceToken, "alice");
    (void)run(command.run);

    const Json request = only_request();
    if (command.signed_in)
        EXPECT_EQ(request["headers"].value("authorization", ""), std::string("Bearer ") + kAliceToken);
    else
        EXPECT_FALSE(request["headers"].contains("authorization"));
}

INSTANTIATE_TEST_SUITE_P(AllCommands, CommandFailures, ::testing::Range<std::size_t>(0, 16),
                         [](const auto &info) { return std::string(commands()[info.param].name); });
INSTANTIATE_TEST_SUITE_P(AllCommands, CommandBasics, ::testing::Range<std::size_t>(0, 16),
                         [](const auto &info) { return std::string(commands()[info.param].name); });

} // namespace
} // namespace tesserin::testing
