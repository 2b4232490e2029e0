#include <fstream>
#include <iterator>

#include <QPointer>

#include <gtest/gtest.h>

#include "api/account_switch.h"
#include "cache/account_file.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/session.h"
#include "stream/stream_task.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::read_file;
using testing::run_command;
using testing::TempDir;

// ---- address rule

struct AddressCase {
    const char *name;
    std::string input;
    std::string expected;
};

void PrintTo(const AddressCase &c, std::ostream *os)
{
    *os << c.name;
}

class ServerAddress : public ::testing::TestWithParam<AddressCase> {};

TEST_P(ServerAddress, IsNormalised)
{
    EXPECT_EQ(normalize_server_url(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ServerAddress,
    ::testing::Values(AddressCase{"spaces_and_slashes", "  https://a.example//  ", "https://a.example"},
                      AddressCase{"only_slashes_and_spaces", "  ///  ", kDefaultServerUrl},
                      AddressCase{"slash_space_slash", "/ /", "http:/// "}, AddressCase{"empty", "", kDefaultServerUrl},
                      AddressCase{"ideographic_space", "\u3000a.example\u3000", "http://a.example"},
                      AddressCase{"host_only", "a.example:8080", "http://a.example:8080"},
                      AddressCase{"http_kept", "http://a.example/api", "http://a.example/api"},
                      AddressCase{"capital_scheme", "HTTPS://a.example", "http://HTTPS://a.example"},
                      AddressCase{"other_scheme", "ftp://a.example", "http://ftp://a.example"},
                      AddressCase{"inner_space_kept", "a b", "http://a b"}),
    [](const auto &info) { return std::string(info.param.name); });

// ---- session state and commands

class Session : public ::testing::Test {
  protected:
    Session()
    {
        std::filesystem::create_directories(dir / "config");
        app.settings_path = dir / "config" / "settings.json";
        app.data_dir = dir / "data";
        app.settings = default_settings();
        app.settings.server_url = "https://old.example";
        app.settings.theme = "gold";
        app.settings.sound_choice = "boy";
        app.settings.channel_order = {4, 2};
    }

    void sign_in_as(const std::string &account)
    {
        app.settings.token = "tok-" + account;
        app.settings.username = account;
        app.settings.display_name = "名字";
        app.settings.avatar_url = "/avatars/1.png";
        app.settings.role = "user";
        auto cache = open_cache(app.data_dir, account);
        ASSERT_TRUE(cache.ok()) << cache.error();
        app.cache = std::move(cache.value());
    }

    // A running feed; the pointer empties when the feed is deleted (aborted).
    QPointer<StreamTask> start_feed()
    {
        app.stream_task = std::make_unique<StreamTask>();
        return QPointer<StreamTask>(app.stream_task.get());
    }

    // Writing settings.json fails for real (also as root): a folder stands where the file goes.
    void make_settings_unwritable()
    {
        std::filesystem::remove(app.settings_path);
        std::filesystem::create_directories(app.settings_path);
    }

    TempDir dir;
    AppState app;
};

TokenPayload payload_for(const std::string &account)
{
    TokenPayload payload;
    payload.access_token = "new-token";
    payload.username = account;
    payload.display_name = std::nullopt;
    payload.avatar_url = "/avatars/b.png";
    payload.role = "publisher";
    return payload;
}

TEST_F(Session, ViewIsWrittenWithItsKeysInOrder)
{
    sign_in_as("alice");
    const auto answer = run_command([&](Reply reply) { get_session(app, reply); });
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, R"({"server_url":"https://old.example","logged_in":true,"username":"alice",)"
                           R"("display_name":"名字","avatar_url":"/avatars/1.png","role":"user"})");
    EXPECT_EQ(answer.text.find("tok-"), std::string::npos);
}

TEST_F(Session, RequireSessionNeedsAToken)
{
    app.settings.username = "alice";
    const auto missing = require_session(app);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "未登录");

    app.settings.token = "t";
    const auto present = require_session(app);
    ASSERT_TRUE(present.ok());
    EXPECT_EQ(present->server_url, "https://old.example");
    EXPECT_EQ(present->token, "t");
    EXPECT_EQ(current_server_url(app), "https://old.example");
}

TEST_F(Session, SetServerKeepsTheAccountAndSaves)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    const auto answer = run_command([&](Reply reply) { set_server(app, " new.example/ ", reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.json()["server_url"], "http://new.example");
    EXPECT_EQ(answer.json()["logged_in"], true);
    EXPECT_EQ(load_settings(app.settings_path).server_url, "http://new.example");
    EXPECT_EQ(load_settings(app.settings_path).token, "tok-alice");
    EXPECT_TRUE(feed);
    EXPECT_NE(app.cache, nullptr);
}

TEST_F(Session, SetServerSaveFailureKeepsTheAddressInMemory)
{
    make_settings_unwritable();
    const auto answer = run_command([&](Reply reply) { set_server(app, "b.example", reply); });
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Is a directory (os error 21)");
    EXPECT_EQ(run_command([&](Reply reply) { get_session(app, reply); }).json()["server_url"], "http://b.example");
}

TEST_F(Session, LogoutStopsTheFeedClosesTheCacheAndKeepsPreferences)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    const auto answer = run_command([&](Reply reply) { logout(app, reply); });
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_EQ(answer.text, R"({"server_url":"https://old.example","logged_in":false,"username":"",)"
                           R"("display_name":null,"avatar_url":null,"role":""})");
    EXPECT_FALSE(feed);
    EXPECT_EQ(app.cache, nullptr);
    EXPECT_TRUE(std::filesystem::exists(cache_db_path(app.data_dir, "alice"))); // the file stays

    const Settings saved = load_settings(app.settings_path);
    EXPECT_EQ(saved, app.settings);
    EXPECT_EQ(saved.token, "");
    EXPECT_EQ(saved.theme, "gold");
    EXPECT_EQ(saved.channel_order, (std::vector<std::int64_t>{4, 2}));
}

TEST_F(Session, LogoutWhileSignedOutStillWritesTheFile)
{
    ASSERT_FALSE(std::filesystem::exists(app.settings_path));
    const auto answer = run_command([&](Reply reply) { logout(app, reply); });
    ASSERT_TRUE(answer.ok);
    EXPECT_EQ(answer.json()["logged_in"], false);
    EXPECT_EQ(read_file(app.settings_path), settings_to_text(app.settings));
}

TEST_F(Session, LogoutSaveFailureStillSignsOutInMemory)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    make_settings_unwritable();
    const auto answer = run_command([&](Reply reply) { logout(app, reply); });
    ASSERT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Is a directory (os error 21)");
    EXPECT_FALSE(feed);
    EXPECT_EQ(app.cache, nullptr);
    EXPECT_EQ(app.settings.token, "");
    EXPECT_EQ(app.settings.display_name, std::nullopt);
}

TEST_F(Session, ApplySessionSwitchesAccount)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    const auto view = apply_session(app, payload_for("bob"));
    ASSERT_TRUE(view.ok()) << view.error();
    EXPECT_TRUE(view->logged_in);
    EXPECT_EQ(view->username, "bob");
    EXPECT_EQ(view->display_name, std::nullopt);
    EXPECT_EQ(view->role, "publisher");

    EXPECT_FALSE(feed);
    ASSERT_NE(app.cache, nullptr);
    EXPECT_TRUE(std::filesystem::exists(cache_db_path(app.data_dir, "bob")));
    EXPECT_EQ(app.settings.token, "new-token");
    EXPECT_EQ(app.settings.theme, "gold");
    EXPECT_EQ(app.settings.server_url, "https://old.example");
    EXPECT_EQ(load_settings(app.settings_path), app.settings);
}

TEST_F(Session, ApplySessionWithoutTokenChangesNothing)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    const CacheConnection *before = app.cache.get();
    TokenPayload payload = payload_for("bob");
    payload.access_token.clear();
    const auto view = apply_session(app, payload);
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error(), "登录响应缺少令牌");
    EXPECT_TRUE(feed);
    EXPECT_EQ(app.cache.get(), before);
    EXPECT_EQ(app.settings.username, "alice");
}

TEST_F(Session, ApplySessionCacheFailureKeepsThePreviousAccount)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    const CacheConnection *before = app.cache.get();
    const Settings settings_before = app.settings;
    // Bob's cache file cannot be created: a folder already stands at its path.
    std::filesystem::create_directories(cache_db_path(app.data_dir, "bob"));

    const auto view = apply_session(app, payload_for("bob"));
    ASSERT_FALSE(view.ok());
    EXPECT_FALSE(view.error().empty());
    EXPECT_FALSE(feed);
    EXPECT_EQ(app.cache.get(), before);
    EXPECT_EQ(app.settings, settings_before);
    EXPECT_FALSE(std::filesystem::exists(app.settings_path));
}

TEST_F(Session, ApplySessionSaveFailureRestoresThePreviousCache)
{
    sign_in_as("alice");
    const CacheConnection *before = app.cache.get();
    const Settings settings_before = app.settings;
    make_settings_unwritable();

    const auto view = apply_session(app, payload_for("bob"));
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error(), "Is a directory (os error 21)");
    // Alice's session and Alice's cache still belong together.
    EXPECT_EQ(app.cache.get(), before);
    EXPECT_EQ(app.settings, settings_before);
}

TEST_F(Session, ApplySessionForTheSameAccountReopensItsCache)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    const auto view = apply_session(app, payload_for("alice"));
    ASSERT_TRUE(view.ok()) << view.error();
    EXPECT_FALSE(feed);
    EXPECT_NE(app.cache, nullptr);
    EXPECT_EQ(app.settings.token, "new-token");
}

TEST_F(Session, ProfileFieldsAreStoredAndAbsentNameIsNull)
{
    sign_in_as("alice");
    UserProfile profile;
    profile.username = "other";
    profile.display_name = std::nullopt;
    profile.avatar_url = "/avatars/9.png";
    profile.role = "publisher";
    ASSERT_TRUE(update_profile_fields(app, profile).ok());
    EXPECT_EQ(app.settings.username, "alice");
    EXPECT_EQ(app.settings.token, "tok-alice");
    const std::string text = read_file(app.settings_path);
    EXPECT_NE(text.find("\"display_name\": null"), std::string::npos);
    EXPECT_EQ(load_settings(app.settings_path), app.settings);

    make_settings_unwritable();
    profile.role = "user";
    const Status failed = update_profile_fields(app, profile);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.error(), "Is a directory (os error 21)");
    EXPECT_EQ(app.settings.role, "user");
}

} // namespace
} // namespace tesserin
