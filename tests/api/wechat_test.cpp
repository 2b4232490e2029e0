#include <gtest/gtest.h>

#include "api/wechat.h"
#include "api_fixture.h"
#include "cache/account_file.h"
#include "stream/stream_task.h"

namespace tesserin::testing {
namespace {

Message old_message(std::int64_t id)
{
    Message message;
    message.id = id;
    message.created_at = "2001-01-01T00:00:00Z";
    return message;
}

class Wechat : public ApiTest {};

TEST_F(Wechat, ConfigComesFromTheService)
{
    service().control("config", {{"wechat_enabled", true}, {"wechat_official", false}, {"wechat_mock", true}});
    const Answer answer = run([](AppState &a, Reply r) { wechat_config(a, r); });
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, R"({"enabled":true,"official":false,"mock":true})");
    const Json request = only_request();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/api/auth/wechat/config");
}

TEST_F(Wechat, TicketRequestSaysDesktopAndAnswersTheTicket)
{
    const Answer answer = run([](AppState &a, Reply r) { create_wechat_ticket(a, r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    const Json ticket = answer.json();
    std::vector<std::string> keys;
    for (const auto &item : ticket.items())
        keys.push_back(item.key());
    EXPECT_EQ(keys,
              (std::vector<std::string>{"ticket", "purpose", "expires_in", "qr_image_url", "qr_page_url", "mock"}));
    EXPECT_FALSE(ticket["ticket"].get<std::string>().empty());
    const Json request = only_request();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/api/auth/wechat/ticket");
    EXPECT_EQ(request_body_text(request), R"({"client":"desktop"})");
    EXPECT_EQ(request["headers"].value("content-type", ""), "application/json");
}

const RecordCase kRecords[] = {
    {"config_empty", "/api/auth/wechat/config", [](AppState &a, Reply r) { wechat_config(a, r); }, "{}",
     R"({"enabled":false,"official":false,"mock":false})"},
    {"config_unknown_and_case_differing_keys", "/api/auth/wechat/config",
     [](AppState &a, Reply r) { wechat_config(a, r); }, R"({"Enabled":true,"x":{"y":[null]},"mock":true})",
     R"({"enabled":false,"official":false,"mock":true})"},
    {"config_string_flag", "/api/auth/wechat/config", [](AppState &a, Reply r) { wechat_config(a, r); },
     R"({"enabled":"true"})", nullptr},
    {"config_list", "/api/auth/wechat/config", [](AppState &a, Reply r) { wechat_config(a, r); }, "[]", nullptr},
    {"ticket_without_qr_image", "/api/auth/wechat/ticket", [](AppState &a, Reply r) { create_wechat_ticket(a, r); },
     R"({"ticket":"t","expires_in":-3})",
     R"({"ticket":"t","purpose":"","expires_in":-3,"qr_image_url":null,"qr_page_url":"","mock":false})"},
    {"ticket_empty_qr_image_stays", "/api/auth/wechat/ticket", [](AppState &a, Reply r) { create_wechat_ticket(a, r); },
     R"({"qr_image_url":"","mock":true})",
     R"({"ticket":"","purpose":"","expires_in":0,"qr_image_url":"","qr_page_url":"","mock":true})"},
    {"ticket_fraction", "/api/auth/wechat/ticket", [](AppState &a, Reply r) { create_wechat_ticket(a, r); },
     R"({"expires_in":1.5})", nullptr},
    {"ticket_null_text", "/api/auth/wechat/ticket", [](AppState &a, Reply r) { create_wechat_ticket(a, r); },
     R"({"ticket":null})", nullptr},
    {"status_without_token", "/api/auth/wechat/ticket/t", [](AppState &a, Reply r) { wechat_status(a, "t", r); },
     R"({"status":"scanning","expires_in":9})",
     R"({"status":"scanning","detail":null,"session":null,"has_password":false,"wechat_bound":false})"},
    {"status_null_token", "/api/auth/wechat/ticket/t", [](AppState &a, Reply r) { wechat_status(a, "t", r); },
     R"({"status":"expired","token":null,"detail":"二维码已过期"})",
     R"({"status":"expired","detail":"二维码已过期","session":null,"has_password":false,"wechat_bound":false})"},
    {"status_bad_token", "/api/auth/wechat/ticket/t", [](AppState &a, Reply r) { wechat_status(a, "t", r); },
     R"({"status":"confirmed","token":"abc"})", nullptr},
    {"status_repeated_key", "/api/auth/wechat/ticket/t", [](AppState &a, Reply r) { wechat_status(a, "t", r); },
     R"({"status":"a","status":"a"})", nullptr},
};

class WechatRecords : public ApiTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(WechatRecords, DecodeWithDefaults)
{
    const RecordCase &c = GetParam();
    const Settings before = app.settings;
    expect_answer_for_body(c.path, c.run, c.body, c.answer);
    EXPECT_EQ(app.settings, before);
}

INSTANTIATE_TEST_SUITE_P(Bodies, WechatRecords, ::testing::ValuesIn(kRecords),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Wechat, ConfirmedTicketSignsInWithoutRetention)
{
    store_session(kAliceToken, "alice");
    app.stream_task = std::make_unique<StreamTask>();
    app.settings.theme = "dark";
    const Answer ticket = run([](AppState &a, Reply r) { create_wechat_ticket(a, r); });
    ASSERT_TRUE(ticket.ok) << ticket.text;
    const std::string id = ticket.json()["ticket"];

    const Answer waiting = run([&](AppState &a, Reply r) { wechat_status(a, id, r); });
    EXPECT_EQ(waiting.text,
              R"({"status":"pending","detail":null,"session":null,"has_password":false,"wechat_bound":false})");
    EXPECT_NE(app.stream_task, nullptr);

    const Answer confirmed = run([&](AppState &a, Reply r) { wechat_mock_confirm(a, id, std::string("扫码人"), r); });
    EXPECT_TRUE(confirmed.ok);
    EXPECT_EQ(confirmed.text, "null");

    const Answer signed_in = run([&](AppState &a, Reply r) { wechat_status(a, id, r); });
    ASSERT_TRUE(signed_in.ok) << signed_in.text;
    const Json result = signed_in.json();
    EXPECT_EQ(result["status"], "confirmed");
    EXPECT_EQ(result["has_password"], false);
    EXPECT_EQ(result["wechat_bound"], true);
    const std::string username = result["session"]["username"];
    EXPECT_TRUE(username.starts_with("wx_"));
    EXPECT_EQ(result["session"],
              Json::parse(R"({"server_url":")" + url() + R"(","logged_in":true,"username":")" + username +
                          R"(","display_name":"扫码人","avatar_url":null,"role":"reader"})"));

    EXPECT_EQ(app.stream_task, nullptr);
    const Settings saved = saved_settings();
    EXPECT_EQ(saved, app.settings);
    EXPECT_EQ(saved.username, username);
    EXPECT_EQ(saved.theme, "dark");
    EXPECT_NE(saved.token, kAliceToken);
    EXPECT_EQ(signed_in.text.find(saved.token), std::string::npos);
    ASSERT_NE(app.cache, nullptr);
    EXPECT_TRUE(std::filesystem::exists(cache_db_path(app.data_dir, username)));

    for (const Json &request : api_requests())
        EXPECT_FALSE(request["headers"].contains("authorization")) << request.dump();
}

TEST_F(Wechat, TokenSignsInWhateverTheStatusWordAndKeepsOldMessages)
{
    {
        auto cache = open_cache(app.data_dir, app.settings.server_url, "wxuser");
        ASSERT_TRUE(cache.ok());
        ASSERT_TRUE(upsert_messages(**cache, {old_message(1)}).ok());
    }
    service().control("fault", {{"path", "/api/auth/wechat/ticket/t"},
                                {"status", 200},
                                {"body", R"({"status":"expired","token":{"access_token":"tk","username":"wxuser",)"
                                         R"("has_password":true,"wechat_bound":false}})"},
                                {"times", 1}});
    const Answer answer = run([](AppState &a, Reply r) { wechat_status(a, "t", r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"status":"expired","detail":null,"session":{"server_url":")" + url() +
                               R"(","logged_in":true,"username":"wxuser","display_name":null,"avatar_url":null,)"
                               R"("role":""},"has_password":true,"wechat_bound":false})");
    EXPECT_EQ(saved_settings().token, "tk");
    ASSERT_NE(app.cache, nullptr);
    EXPECT_EQ(cached_count(*app.cache), 1);
}

TEST_F(Wechat, TokenWithoutAccessTokenIsRefused)
{
    store_session();
    app.stream_task = std::make_unique<StreamTask>();
    const Settings before = app.settings;
    for (const char *token : {R"({"access_token":""})", R"({"username":"x"})"}) {
        service().control("fault", {{"path", "/api/auth/wechat/ticket/t"},
                                    {"status", 200},
                                    {"body", std::string(R"({"status":"confirmed","token":)") + token + "}"},
                                    {"times", 1}});
        const Answer answer = run([](AppState &a, Reply r) { wechat_status(a, "t", r); });
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "登录响应缺少令牌");
    }
    EXPECT_EQ(app.settings, before);
    EXPECT_NE(app.stream_task, nullptr);
}

struct TicketPathCase {
    const char *name;
    std::string ticket;
    const char *status_path; // nullptr: refused before sending
};

void PrintTo(const TicketPathCase &c, std::ostream *out)
{
    *out << c.name;
}

const TicketPathCase kTicketPaths[] = {
    {"plain", "abc123", "/api/auth/wechat/ticket/abc123"},
    {"empty_keeps_the_slash", "", "/api/auth/wechat/ticket/"},
    {"space_encoded", "a b", "/api/auth/wechat/ticket/a%20b"},
    {"slash_query_and_fragment_stay_inside", "x/../y?z=1#w", "/api/auth/wechat/ticket/x%2F..%2Fy%3Fz%3D1%23w"},
    {"percent_is_literal", "%2F", "/api/auth/wechat/ticket/%252F"},
    {"non_ascii", "票", "/api/auth/wechat/ticket/%E7%A5%A8"},
    {"dot_segment", "..", nullptr},
    {"single_dot", ".", nullptr},
};

class TicketPaths : public ApiTest, public ::testing::WithParamInterface<TicketPathCase> {};

TEST_P(TicketPaths, TicketIsOnePathSegment)
{
    const TicketPathCase &c = GetParam();
    const Answer status = run([&](AppState &a, Reply r) { wechat_status(a, c.ticket, r); });
    const Answer confirm = run([&](AppState &a, Reply r) { wechat_mock_confirm(a, c.ticket, std::nullopt, r); });
    const Json log = api_requests();
    if (!c.status_path) {
        EXPECT_EQ(status.text, "builder error");
        EXPECT_EQ(confirm.text, "builder error");
        EXPECT_TRUE(log.empty()) << log.dump();
        return;
    }
    ASSERT_EQ(log.size(), 2u) << log.dump();
    EXPECT_EQ(log[0]["method"], "GET");
    EXPECT_EQ(log[0]["path"], c.status_path);
    EXPECT_EQ(log[0]["query"], "");
    EXPECT_EQ(log[1]["method"], "POST");
    EXPECT_EQ(log[1]["path"], std::string(c.status_path) + "/mock-confirm");
    EXPECT_EQ(log[1]["query"], "");
}

INSTANTIATE_TEST_SUITE_P(Tickets, TicketPaths, ::testing::ValuesIn(kTicketPaths),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Wechat, MockConfirmSendsTheNicknameOrNull)
{
    const std::pair<std::optional<std::string>, const char *> cases[] = {
        {std::nullopt, R"({"nickname":null})"},
        {std::string(), R"({"nickname":""})"},
        {std::string(" 小明 "), R"({"nickname":" 小明 "})"},
    };
    for (const auto &[nickname, body] : cases) {
        service().control("clear-requests");
        (void)run([&](AppState &a, Reply r) { wechat_mock_confirm(a, "t", nickname, r); });
        const Json request = only_request();
        EXPECT_EQ(request_body_text(request), body);
        EXPECT_EQ(request["headers"].value("content-type", ""), "application/json");
    }
}

} // namespace
} // namespace tesserin::testing
