#include <gtest/gtest.h>

#include "api/sign_in.h"
#include "api_fixture.h"
#include "cache/account_file.h"
#include "cache/cache_commands.h"
#include "stream/stream_commands.h"
#include "stream/stream_task.h"

namespace tesserin::testing {
namespace {

Message old_message(std::int64_t id)
{
    Message message;
    message.id = id;
    message.title = "旧消息";
    message.created_at = "2001-01-01T00:00:00Z";
    return message;
}

class Login : public ApiTest {};

TEST_F(Login, SignsInSwitchesTheAccountAndAnswersTheSession)
{
    store_session(kAliceToken, "alice");
    CacheConnection *alice_cache = app.cache.get();
    app.stream_task = std::make_unique<StreamTask>();
    app.settings.theme = "dark";
    const std::string typed_server = "  " + url() + "//  ";

    const Answer answer = run([&](AppState &a, Reply r) { login(a, typed_server, "  demo ", "demo123", r); });

    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"server_url":")" + url() +
                               R"(","logged_in":true,"username":"demo","display_name":"演示用户",)"
                               R"("avatar_url":"/static/avatars/demo.png","role":"publisher"})");
    const Json request = only_request();
    EXPECT_EQ(request["method"], "POST");
    EXPECT_EQ(request["path"], "/api/auth/login");
    EXPECT_FALSE(request["headers"].contains("authorization"));
    EXPECT_EQ(request["headers"].value("content-type", ""), "application/json");
    EXPECT_EQ(request_body_text(request), R"({"password":"demo123","username":"demo"})");

    EXPECT_EQ(app.stream_task, nullptr);
    ASSERT_NE(app.cache, nullptr);
    EXPECT_NE(app.cache.get(), alice_cache);
    EXPECT_TRUE(std::filesystem::exists(cache_db_path(app.data_dir, "demo")));
    const Settings saved = saved_settings();
    EXPECT_EQ(saved, app.settings);
    EXPECT_EQ(saved.server_url, url());
    EXPECT_EQ(saved.username, "demo");
    EXPECT_FALSE(saved.token.empty());
    EXPECT_NE(saved.token, kAliceToken);
    EXPECT_EQ(saved.theme, "dark");
    EXPECT_EQ(answer.text.find(saved.token), std::string::npos);
}

TEST_F(Login, WithoutServerArgumentUsesTheStoredAddressNormalised)
{
    app.settings.server_url = url().substr(std::string("http://").size()) + "/";
    const Answer answer = run([](AppState &a, Reply r) { login(a, std::nullopt, "demo", "demo123", r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(saved_settings().server_url, url());
}

TEST_F(Login, AppliesTheRetentionToTheNewAccountsCache)
{
    {
        auto cache = open_cache(app.data_dir, url(), "demo");
        ASSERT_TRUE(cache.ok());
        ASSERT_TRUE(upsert_messages(**cache, {old_message(1), old_message(2)}).ok());
    }
    const Answer answer = run([&](AppState &a, Reply r) { login(a, url(), "demo", "demo123", r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    ASSERT_NE(app.cache, nullptr);
    EXPECT_EQ(cached_count(*app.cache), 0);
}

TEST_F(Login, SameAccountTwiceKeepsOneConnectionToTheSameFile)
{
    ASSERT_TRUE(run([&](AppState &a, Reply r) { login(a, url(), "demo", "demo123", r); }).ok);
    ASSERT_TRUE(upsert_messages(*app.cache, {[] {
                    Message m;
                    m.id = 5;
                    m.created_at = "2999-01-01T00:00:00Z";
                    return m;
                }()})
                    .ok());
    ASSERT_TRUE(run([&](AppState &a, Reply r) { login(a, url(), "demo", "demo123", r); }).ok);
    ASSERT_NE(app.cache, nullptr);
    EXPECT_EQ(cached_count(*app.cache), 1);
}

TEST_F(Login, PreferenceChangedWhileSigningInIsKept)
{
    bool done = false;
    Answer answer;
    login(app, url(), "demo", "demo123", Reply([&](bool ok, const std::string &text) {
              answer = {ok, text};
              done = true;
          }));
    app.settings.theme = "ocean";
    ASSERT_TRUE(wait_until([&] { return done; }));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(app.settings.theme, "ocean");
    EXPECT_EQ(saved_settings().theme, "ocean");
    EXPECT_EQ(saved_settings().username, "demo");
}

TEST_F(Login, WrongPasswordIsTheCredentialsText)
{
    const Answer answer = run([&](AppState &a, Reply r) { login(a, url(), "demo", "wrong-pass", r); });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "账号或密码错误");
    EXPECT_EQ(answer.text.find("wrong-pass"), std::string::npos);
}

TEST_F(Login, BodyThatCannotBeWrittenIsNotSent)
{
    const Answer answer = run([&](AppState &a, Reply r) { login(a, url(), "demo", "bad\xFF", r); });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "builder error");
    EXPECT_TRUE(api_requests().empty());
}

TEST_F(Login, ForbiddenPassesTheServicesDetail)
{
    const Answer answer = run([&](AppState &a, Reply r) { login(a, url(), "carol", "carol123", r); });
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "账号正在审核中，请等待管理员审核通过后再登录");
}

struct ReplyCase {
    const char *name;
    const char *body;
    const char *typed_username;
    const char *sent_username;
    bool signs_in;
    // What the settings hold afterwards when it signs in.
    const char *username;
    std::optional<std::string> display_name;
    std::optional<std::string> avatar_url;
    const char *role;
};

void PrintTo(const ReplyCase &c, std::ostream *out)
{
    *out << c.name;
}

const ReplyCase kReplies[] = {
    {"empty_token", R"({"access_token":"","username":"x"})", "demo", "demo", false},
    {"list", R"([{"access_token":"t"}])", "demo", "demo", false},
    {"token_number", R"({"access_token":5})", "demo", "demo", false},
    {"no_token", R"({"username":"demo"})", "demo", "demo", false},
    {"full", R"({"access_token":"t1","username":"srv","display_name":"D","avatar_url":"/a.png","role":"r","x":[1]})",
     "demo", "demo", true, "srv", "D", "/a.png", "r"},
    {"missing_members_keep_typed_name", R"({"access_token":"t2"})", "\u3000 spaced ", "spaced", true, "\u3000 spaced ",
     std::nullopt, std::nullopt, ""},
    {"empty_display_name_stays_empty", R"({"access_token":"t3","display_name":"","role":5})", "demo", "demo", true,
     "demo", "", std::nullopt, ""},
    {"wrong_kinds_count_as_missing", R"({"access_token":"t4","username":7,"display_name":null,"avatar_url":3})",
     "typed", "typed", true, "typed", std::nullopt, std::nullopt, ""},
};

class LoginReplies : public ApiTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(LoginReplies, StoresWhatTheReplyNames)
{
    const ReplyCase &c = GetParam();
    const Settings before = app.settings;
    service().control("fault", {{"path", "/api/auth/login"}, {"status", 200}, {"body", c.body}, {"times", 1}});

    const Answer answer = run([&](AppState &a, Reply r) { login(a, url(), c.typed_username, "pw", r); });

    const Json sent = parse_strict(request_body_text(only_request())).value_or(Json());
    EXPECT_EQ(sent["username"], c.sent_username);
    if (!c.signs_in) {
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, "登录响应缺少令牌");
        EXPECT_EQ(app.settings, before);
        EXPECT_EQ(saved_settings(), before);
        return;
    }
    ASSERT_TRUE(answer.ok) << answer.text;
    const Settings saved = saved_settings();
    EXPECT_EQ(saved, app.settings);
    EXPECT_EQ(saved.username, c.username);
    EXPECT_EQ(saved.display_name, c.display_name);
    EXPECT_EQ(saved.avatar_url, c.avatar_url);
    EXPECT_EQ(saved.role, c.role);
    EXPECT_TRUE(std::filesystem::exists(cache_db_path(app.data_dir, c.username)));
}

INSTANTIATE_TEST_SUITE_P(Replies, LoginReplies, ::testing::ValuesIn(kReplies),
                         [](const auto &info) { return std::string(info.param.name); });

// The query of the first live-feed request `service` received, once there is one.
std::string first_stream_query(DevService &service)
{
    std::string query;
    wait_until([&] {
        for (const Json &entry : service.requests()) {
            if (entry.value("path", std::string()) == "/api/stream") {
                query = entry.value("query", std::string());
                return true;
            }
        }
        return false;
    });
    return query;
}

// An account of the same name on two services (or a service that answers with another
// service's account name): each service's sign-in opens a cache of its own, so neither the
// messages nor the resume position of one reach the other.
TEST_F(Login, SameAccountNameOnAnotherServiceOpensItsOwnCache)
{
    DevService other;
    ASSERT_TRUE(other.running());
    app.settings.cache_retention_days = 0; // the stored message is old; nothing is purged here
    ASSERT_TRUE(run([&](AppState &a, Reply r) { login(a, url(), "demo", "demo123", r); }).ok);
    ASSERT_TRUE(upsert_messages(*app.cache, {old_message(1061)}).ok());
    const std::filesystem::path first_file = app.cache->path();

    const Answer answer = run([&](AppState &a, Reply r) { login(a, other.url_string(), "demo", "demo123", r); });
    ASSERT_TRUE(answer.ok) << answer.text;
    ASSERT_NE(app.cache, nullptr);
    EXPECT_NE(app.cache->path(), first_file);
    EXPECT_EQ(cached_count(*app.cache), 0);
    EXPECT_EQ(cache_stats(app).path, app.cache->path().string());

    ASSERT_TRUE(run([](AppState &a, Reply r) { start_stream(a, r); }).ok);
    EXPECT_NE(first_stream_query(other), "last_id=1061");
    app.stream_task.reset();

    ASSERT_TRUE(run([&](AppState &a, Reply r) { login(a, url(), "demo", "demo123", r); }).ok);
    EXPECT_EQ(app.cache->path(), first_file);
    EXPECT_EQ(cached_count(*app.cache), 1);
    EXPECT_EQ(cache_stats(app).path, first_file.string());
}

TEST_F(Login, CacheThatCannotOpenLeavesThePreviousAccount)
{
    store_session(kAliceToken, "alice");
    CacheConnection *alice_cache = app.cache.get();
    app.stream_task = std::make_unique<StreamTask>();
    app.settings.server_url = url() + "/old";
    ASSERT_TRUE(save_settings(app.settings_path, app.settings).ok());
    const Settings before = app.settings;
    const std::string file_before = read_file(app.settings_path);
    // The new account's cache file cannot be created where a folder stands in its way.
    std::filesystem::create_directories(cache_db_path(app.data_dir, "demo"));

    const Answer answer = run([&](AppState &a, Reply r) { login(a, url() + "/", "demo", "demo123", r); });

    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.text.empty());
    EXPECT_EQ(app.stream_task, nullptr);
    EXPECT_EQ(app.cache.get(), alice_cache);
    EXPECT_EQ(app.settings, before);
    EXPECT_EQ(read_file(app.settings_path), file_before);
}

TEST_F(Login, FailedSettingsWriteKeepsCacheAndSettingsOnThePreviousAccount)
{
    store_session(kAliceToken, "alice");
    CacheConnection *alice_cache = app.cache.get();
    app.settings.server_url = url() + "/old";
    const Settings before = app.settings;
    block_settings_writes(app.settings_path);

    const Answer answer = run([&](AppState &a, Reply r) { login(a, url(), "demo", "demo123", r); });

    EXPECT_FALSE(answer.ok);
    EXPECT_FALSE(answer.text.empty());
    EXPECT_EQ(app.settings, before);
    EXPECT_EQ(app.cache.get(), alice_cache);
}

} // namespace
} // namespace tesserin::testing
