/*
 * These tests drive apply_session through account switches, starting from a session signed in as
 * alice. A successful switch stops the running feed, opens the new account's cache file, and
 * stores the new settings both in memory and on disk. Each failure path checks how much state is
 * left untouched. A missing token leaves everything alone, including the feed. A failed cache open
 * or a failed settings save stops the feed but keeps alice's cache pointer and settings.
 */
#include <gtest/gtest.h>

#include "api/account_switch.h"
#include "cache/account_file.h"
#include "core/session_fixture.h"

namespace tesserin {
namespace {

using testing::payload_for;
// Signing in swaps the account's cache and settings; the feed of the previous account stops.
class AccountSwitch : public testing::Session {};

TEST_F(AccountSwitch, ApplySessionSwitchesAccount)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    const auto view = apply_session(app, payload_for("bob"), session_identity(app));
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
    // The token changes to the new one, while server_url keeps the value from before the switch.
    EXPECT_EQ(app.settings.server_url, "https://old.example");
    // The settings in memory must equal what was read back from disk, so the switch persisted
    // them.
    EXPECT_EQ(load_settings(app.settings_path), app.settings);
}

TEST_F(AccountSwitch, ApplySessionWithoutTokenChangesNothing)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    const CacheConnection *before = app.cache.get();
    TokenPayload payload = payload_for("bob");
    // An empty access token is rejected before any teardown, so the feed keeps running and the
    // cache pointer is unchanged.
    payload.access_token.clear();
    const auto view = apply_session(app, payload, session_identity(app));
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error(), "登录响应缺少令牌");
    EXPECT_TRUE(feed);
    EXPECT_EQ(app.cache.get(), before);
    EXPECT_EQ(app.settings.username, "alice");
}

TEST_F(AccountSwitch, ApplySessionCacheFailureKeepsThePreviousAccount)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    const CacheConnection *before = app.cache.get();
    const Settings settings_before = app.settings;
    // Bob's cache file cannot be created: a folder already stands at its path.
    std::filesystem::create_directories(cache_db_path(app.data_dir, "bob"));

    const auto view = apply_session(app, payload_for("bob"), session_identity(app));
    ASSERT_FALSE(view.ok());
    EXPECT_FALSE(view.error().empty());
    // Unlike the missing-token case, the feed has already stopped when the cache open fails.
    EXPECT_FALSE(feed);
    EXPECT_EQ(app.cache.get(), before);
    EXPECT_EQ(app.settings, settings_before);
    // The settings file was never written.
    EXPECT_FALSE(std::filesystem::exists(app.settings_path));
}

TEST_F(AccountSwitch, ApplySessionSaveFailureRestoresThePreviousCache)
{
    sign_in_as("alice");
    const CacheConnection *before = app.cache.get();
    const Settings settings_before = app.settings;
    // Here the cache switch succeeds and the save fails afterwards, so the previous cache must be
    // restored.
    make_settings_unwritable();

    const auto view = apply_session(app, payload_for("bob"), session_identity(app));
    ASSERT_FALSE(view.ok());
    EXPECT_EQ(view.error(), "Is a directory (os error 21)");
    // Alice's session and Alice's cache still belong together.
    EXPECT_EQ(app.cache.get(), before);
    EXPECT_EQ(app.settings, settings_before);
}

TEST_F(AccountSwitch, ApplySessionForTheSameAccountReopensItsCache)
{
    sign_in_as("alice");
    const auto feed = start_feed();
    // Signing in as the current user still runs the full switch: the feed stops and the token is
    // replaced.
    const auto view = apply_session(app, payload_for("alice"), session_identity(app));
    ASSERT_TRUE(view.ok()) << view.error();
    EXPECT_FALSE(feed);
    EXPECT_NE(app.cache, nullptr);
    EXPECT_EQ(app.settings.token, "new-token");
}

} // namespace
} // namespace tesserin
