// A large read of the cache goes to a worker; when the account changes before it comes back, the
// page that asked for the old account's messages is not handed them.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cache/cache_commands.h"
#include "cache/cache_fixtures.h"
#include "cache/cache_open.h"
#include "cache/cache_store.h"
#include "core/app_state.h"
#include "core/session.h"
#include "support/helpers.h"

namespace tesserin::testing {
namespace {

// Bodies together larger than what is read on the event loop, so the read goes to a worker.
constexpr std::size_t kBodyBytes = 256 * 1024;
// Four messages of 256 KiB each make 1 MiB of bodies in one read of ids 1 to 4.
constexpr std::int64_t kMessages = 4;

// One way of changing the account while the read is still on the worker, with the answer the page
// must then get.
struct SwitchCase {
    const char *name;
    std::function<void(AppState &)> switch_account;
    bool answered; // the same account: its read still counts
};

// Lets gtest print a case by its name instead of its bytes, since the member is a std::function.
void PrintTo(const SwitchCase &c, std::ostream *out)
{
    *out << c.name;
}

// The cache is opened for the data directory, server and user in app.settings, so those must be
// set first. ASSERT_TRUE in a void function only returns early on failure, leaving app.cache as it
// was.
void open_cache_of(AppState &app)
{
    auto opened = open_cache(app.data_dir, app.settings.server_url, app.settings.username);
    ASSERT_TRUE(opened) << opened.error();
    app.cache = std::move(*opened);
}

// The reply ignores the outcome, so a failed logout does not stop the test here.
void sign_out(AppState &app)
{
    logout(app, Reply([](bool, std::string) {}));
}

// Settings go in before the cache is opened because open_cache_of reads them, and
// note_session_change runs only once the new cache is in place. The token is made from the user
// name: "alice" gives "alice-token".
void sign_in(AppState &app, const std::string &server_url, const std::string &username)
{
    app.settings.server_url = server_url;
    app.settings.username = username;
    app.settings.token = username + "-token";
    open_cache_of(app);
    note_session_change(app);
}

// Only the last case expects the read to be answered. The other two leave the old account's read
// unanswered.
const SwitchCase kSwitches[] = {
    {"sign_out", sign_out, false},
    {"other_account_on_another_service",
     [](AppState &app) {
         // Signs out first, so the old account is gone before another one signs in.
         sign_out(app);
         sign_in(app, "https://other.example", "bob");
     },
     false},
    {"same_account_again",
     [](AppState &app) {
         // The same service and user as SetUp, so after signing out and back in the account
         // matches the one the read was for.
         sign_out(app);
         sign_in(app, kCacheService, "alice");
     },
     true},
};

class LateRead : public ::testing::TestWithParam<SwitchCase> {
  protected:
    // Signs in as alice on kCacheService, then stores messages 1 to 4 with large bodies in her
    // cache.
    void SetUp() override
    {
        app.data_dir = dir.path();
        app.settings_path = dir / "settings.json";
        sign_in(app, kCacheService, "alice");
        std::vector<Message> messages;
        for (std::int64_t id = 1; id <= kMessages; ++id) {
            Message message = cached_message(id);
            message.body = std::string(kBodyBytes, 'a');
            messages.push_back(std::move(message));
        }
        ASSERT_TRUE(upsert_messages(*app.cache, messages));
    }

    TempDir dir;
    AppState app;
};

TEST_P(LateRead, BodiesOfAnAccountThatIsGoneAreNotAnswered)
{
    const std::vector<std::int64_t> ids{1, 2, 3, 4};
    // Runs both commands in one test, one pass each, under a trace naming the pass.
    for (bool history : {false, true}) {
        SCOPED_TRACE(history ? "local_history" : "local_bodies");
        // The first pass may leave the app signed out or signed in as bob. This puts alice back
        // before the second pass. It is skipped when alice is still signed in with a cache.
        if (app.settings.username != "alice" || !app.cache) {
            sign_out(app);
            sign_in(app, kCacheService, "alice");
        }
        // The switch is made in the same call that started the command, right after it. The
        // account therefore changes before the worker's read comes back.
        const Answer answer = run_command([&](Reply reply) {
            if (history)
                local_history(app, std::nullopt, std::nullopt, std::nullopt, reply);
            else
                local_bodies(app, ids, false, reply);
            GetParam().switch_account(app);
        });
        // The text is cut to 100 characters because an answered read carries the full bodies.
        EXPECT_EQ(answer.ok, GetParam().answered) << answer.text.substr(0, 100);
        if (!GetParam().answered)
            EXPECT_EQ(answer.text, kAccountChanged);
        else
            EXPECT_EQ(answer.json().size(), ids.size());
    }
}

// Names each instantiation after the switch case, e.g.
// Switches/LateRead.BodiesOfAnAccountThatIsGoneAreNotAnswered/sign_out.
INSTANTIATE_TEST_SUITE_P(Switches, LateRead, ::testing::ValuesIn(kSwitches),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
} // namespace tesserin::testing
