// A rename (a password change with a new login name) takes the account's message cache along at
// once: nothing stays under the old name for whoever takes it next, and nothing of another
// holder of the new name is merged in or read.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "api/profile.h"
#include "api_fixture.h"
#include "cache/account_file.h"
#include "cache/cache_store.h"
#include "core/service_address.h"

namespace tesserin::testing {
namespace {

constexpr const char *kOtherService = "http://other.example:8080";
constexpr std::int64_t kAliceMessages = 3;

Message message(std::int64_t id)
{
    Message m;
    m.id = id;
    m.title = "消息 " + std::to_string(id);
    m.created_at = "2026-01-01T00:00:00Z";
    return m;
}

// A cache file of another holder of a name, with one message, closed again.
void other_holders_file(const std::filesystem::path &data_dir, const std::string &server_url,
                        const std::string &account)
{
    auto cache = open_cache(data_dir, server_url, account);
    ASSERT_TRUE(cache.ok()) << cache.error();
    ASSERT_TRUE(upsert_messages(**cache, {message(900)}).ok());
}

std::vector<std::filesystem::path> files_with(const std::filesystem::path &folder, const std::string &part)
{
    std::vector<std::filesystem::path> found;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().find(part) != std::string::npos)
            found.push_back(entry.path());
    return found;
}

struct RenameCase {
    const char *name;
    std::string new_name;
    // Prepares the folder and the settings before the rename.
    std::function<void(AppState &app, const std::string &url)> before;
    bool answered;
    // Where alice's messages are afterwards.
    std::function<std::filesystem::path(const AppState &app, const std::string &url)> moved_to;
    // Further checks of the folder.
    std::function<void(const AppState &app, const std::string &url)> after;
};

void PrintTo(const RenameCase &c, std::ostream *out)
{
    *out << c.name;
}

const auto kNothingBefore = [](AppState &, const std::string &) {};
const auto kNothingAfter = [](const AppState &, const std::string &) {};
const auto kSharedName = [](const AppState &app, const std::string &) { return cache_db_path(app.data_dir, "alice2"); };

const RenameCase kRenames[] = {
    {"plain", "alice2", kNothingBefore, true, kSharedName, kNothingAfter},
    {"name_that_cleans_like_the_old_one", "alice_", kNothingBefore, true,
     [](const AppState &app, const std::string &) { return cache_db_path(app.data_dir, "alice_"); },
     [](const AppState &app, const std::string &) {
         EXPECT_NE(cache_db_path(app.data_dir, "alice_"), cache_db_path(app.data_dir, "alice"));
     }},
    {"file_already_under_the_new_name_is_set_aside", "alice2",
     [](AppState &app, const std::string &url) { other_holders_file(app.data_dir, url, "alice2"); }, true, kSharedName,
     [](const AppState &app, const std::string &) {
         const auto aside = files_with(app.data_dir / "cache", ".set-aside-");
         ASSERT_EQ(aside.size(), 1u);
         EXPECT_TRUE(aside[0].filename().string().starts_with("lorvex_alice2.set-aside-"));
         EXPECT_EQ(rows_in(aside[0]), 1);
     }},
    {"new_name_in_use_on_another_service_stays_its_own", "alice2",
     [](AppState &app, const std::string &) { other_holders_file(app.data_dir, kOtherService, "alice2"); }, true,
     [](const AppState &app, const std::string &url) {
         return service_cache_path(app.data_dir, cache_service_of(url), "alice2");
     },
     [](const AppState &app, const std::string &) {
         EXPECT_EQ(rows_in(cache_db_path(app.data_dir, "alice2")), 1);
         EXPECT_TRUE(files_with(app.data_dir / "cache", ".set-aside-").empty());
     }},
    // The service has renamed the account: the run goes on as alice2 with its cache, and only
    // the settings file lags behind.
    {"settings_save_fails", "alice2",
     [](AppState &app, const std::string &) { block_settings_writes(app.settings_path); }, false, kSharedName,
     kNothingAfter},
};

class RenameCache : public ApiTest, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameCache, TheAccountsFileGoesWithIt)
{
    const RenameCase &c = GetParam();
    store_session(kAliceToken, "alice");
    const std::filesystem::path old_file = app.cache->path();
    std::vector<Message> messages;
    for (std::int64_t id = 1; id <= kAliceMessages; ++id)
        messages.push_back(message(id));
    ASSERT_TRUE(upsert_messages(*app.cache, messages).ok());
    c.before(app, url());

    const Answer answer =
        run([&c](AppState &a, Reply r) { change_password(a, std::string("alice123"), "alice456", c.new_name, r); });

    EXPECT_EQ(answer.ok, c.answered) << answer.text;
    EXPECT_EQ(app.settings.username, c.new_name);
    const std::filesystem::path moved = c.moved_to(app, url());
    ASSERT_NE(app.cache, nullptr);
    EXPECT_EQ(app.cache->path(), moved);
    EXPECT_EQ(cached_count(*app.cache), kAliceMessages); // nothing merged in
    for (const char *suffix : {"", "-wal", "-shm"})
        EXPECT_FALSE(std::filesystem::exists(old_file.string() + suffix)) << suffix;
    c.after(app, url());

    // The next start, or the next sign-in, of the renamed account finds the same file.
    app.cache.reset();
    auto reopened = open_cache(app.data_dir, url(), c.new_name);
    ASSERT_TRUE(reopened.ok()) << reopened.error();
    EXPECT_EQ((*reopened)->path(), moved);
    EXPECT_EQ(cached_count(**reopened), kAliceMessages);
    // Whoever takes the old name next starts empty.
    auto next_holder = open_cache(app.data_dir, url(), "alice");
    ASSERT_TRUE(next_holder.ok()) << next_holder.error();
    EXPECT_EQ(cached_count(**next_holder), 0);
}

INSTANTIATE_TEST_SUITE_P(Renames, RenameCache, ::testing::ValuesIn(kRenames),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tesserin::testing
