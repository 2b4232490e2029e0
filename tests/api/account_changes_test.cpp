// A sign-out, a sign-in or a second login-name change asked while a login-name change waits for
// the service runs once that change has been answered, whatever its answer: the account that
// asked is still signed in when the answer comes, and its things are where its name says.

#include <chrono>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "api/http_client.h"
#include "api_fixture.h"
#include "app/dispatcher.h"
#include "cache/account_file.h"
#include "cache/account_home.h"
#include "core/renamed_session.h"
#include "renamed_account.h"
#include "support/recording_host.h"

namespace tesserin::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the service holds the first rename's answer in the answered and failed cases, long
// enough for the next command to be asked while it waits.
constexpr int kServiceAnswersLateMs = 800;
// Shorter than the held answer: the client gives up on it first.
constexpr auto kShortRequestLimit = 300ms;
// Longer than kShortRequestLimit, so the client stops waiting while the service still holds the
// answer.
constexpr int kHeldLongerMs = 2500;

// How the first rename ends: with a success answer, with a 500 from the service, or by the
// client's own request limit.
enum class RenameEnds { kAnswered, kFailed, kRequestLimit };
enum class Asked { kSignOut, kSignIn, kSecondRename };

std::string ends_name(RenameEnds ends)
{
    switch (ends) {
    case RenameEnds::kAnswered:
        return "answered";
    case RenameEnds::kFailed:
        return "failed";
    case RenameEnds::kRequestLimit:
        return "request_limit";
    }
    return {};
}

std::string asked_name(Asked asked)
{
    switch (asked) {
    case Asked::kSignOut:
        return "sign_out";
    case Asked::kSignIn:
        return "sign_in";
    case Asked::kSecondRename:
        return "second_rename";
    }
    return {};
}

// Runs every pair of a rename ending and a command asked while that rename waits. Events and
// answers are recorded in one list so that their interleaving can be checked.
class AccountChangeWaits : public AliceRenamed, public ::testing::WithParamInterface<std::tuple<RenameEnds, Asked>> {
  protected:
    void SetUp() override
    {
        AliceRenamed::SetUp();
        app.host = &host;
        // Events go into the same list as answers, prefixed with "event ", so the expected list
        // can place each rename event before or after an answer.
        host.on_event = [this](const std::string &name, const std::string &) { order.push_back("event " + name); };
    }

    // Invokes a command as the pages do; its answer is noted in `order` under `label`.
    void invoke(const std::string &label, const std::string &command, const Json &args)
    {
        // Counted before the call, so all_answered keeps waiting for this command even when its
        // answer comes at once.
        ++asked_;
        ASSERT_TRUE(invoke_handler(app, command, to_compact(args), Reply([this, label](bool ok, std::string text) {
                                       order.push_back(label + (ok ? " ok" : " failed"));
                                       texts.push_back(std::move(text));
                                   })));
    }

    bool all_answered() const { return texts.size() == asked_; }

    RecordingHost host;
    std::vector<std::string> order;
    std::vector<std::string> texts;

  private:
    std::size_t asked_ = 0;
};

TEST_P(AccountChangeWaits, UntilTheNameChangeIsAnswered)
{
    const auto [ends, asked] = GetParam();
    sign_in_with_messages();
    const std::string path = "/api/auth/change-password";
    switch (ends) {
    case RenameEnds::kAnswered:
        service().control("fault", {{"path", path}, {"hold_answer_ms", kServiceAnswersLateMs}, {"times", 1}});
        break;
    case RenameEnds::kFailed:
        service().control("fault",
                          {{"path", path}, {"stall_ms", kServiceAnswersLateMs}, {"status", 500}, {"times", 1}});
        break;
    case RenameEnds::kRequestLimit:
        // A new client with the short request limit replaces the app's, so only in this case does
        // the client itself end the rename.
        app.http = std::make_unique<HttpClient>(HttpLimits{10s, kShortRequestLimit}, nullptr);
        service().control("fault", {{"path", path}, {"hold_answer_ms", kHeldLongerMs}, {"times", 1}});
        break;
    }
    invoke("rename", "change_password",
           {{"oldPassword", "alice123"}, {"newPassword", "alice-password-2"}, {"username", "alice2"}});
    // Waits until the service holds the rename request, so the next command is asked while the
    // change is still unanswered.
    ASSERT_TRUE(wait_until([&] { return requests_of(path) == 1; }));

    // The service made the change unless it failed it.
    const bool service_renamed = ends != RenameEnds::kFailed;
    // The program learns the new name only from a success answer. At the request limit the service
    // did rename alice, but the program still knows her as alice.
    const std::string name_known = ends == RenameEnds::kAnswered ? "alice2" : "alice";
    std::string final_name = name_known;
    switch (asked) {
    case Asked::kSignOut:
        invoke("asked", "logout", Json::object());
        break;
    case Asked::kSignIn:
        invoke("asked", "login", {{"server", url()}, {"username", "demo"}, {"password", "demo123"}});
        break;
    case Asked::kSecondRename:
        // The old password follows what the service holds: at the request limit the first rename
        // took effect there, so the new password is needed.
        invoke("asked", "change_password",
               {{"oldPassword", service_renamed ? "alice-password-2" : "alice123"},
                {"newPassword", "alice-password-3"},
                {"username", "alice3"}});
        final_name = "alice3";
        break;
    }
    // 15000 leaves room for the held answers plus the commands queued behind them.
    ASSERT_TRUE(wait_until([&] { return all_answered(); }, 15000));

    // The rename's event, on success only, comes before its answer. A second rename adds its own
    // event, and the asked command's answer comes last, ok in every case.
    std::vector<std::string> expected;
    if (ends == RenameEnds::kAnswered)
        expected.push_back("event app:account-renamed");
    expected.push_back(ends == RenameEnds::kAnswered ? "rename ok" : "rename failed");
    if (asked == Asked::kSecondRename)
        expected.push_back("event app:account-renamed");
    expected.push_back("asked ok");
    EXPECT_EQ(order, expected) << "answers: " << ::testing::PrintToString(texts);

    // alice's messages are whole under the name the program last knew her by, and nothing of
    // hers was set aside or left under another name.
    EXPECT_EQ(rows_in(cache_db_path(app.data_dir, final_name)), kAliceMessages);
    // Every name but the final one must be left without a cache database.
    for (const std::string &name : {"alice", "alice2", "alice3"})
        if (name != final_name)
            EXPECT_FALSE(fs::exists(cache_db_path(app.data_dir, name))) << name;
    // No file in the cache directory may carry the set-aside marker, and the renamed-session file
    // must be gone.
    EXPECT_TRUE(files_with(app.data_dir / "cache", ".set-aside-").empty());
    EXPECT_FALSE(fs::exists(renamed_session_path(app.data_dir)));
    switch (asked) {
    case Asked::kSignOut:
        EXPECT_EQ(saved_settings().token, "");
        break;
    case Asked::kSignIn:
        EXPECT_EQ(saved_settings().username, "demo");
        ASSERT_NE(app.cache, nullptr);
        EXPECT_EQ(app.cache->path(), cache_db_path(app.data_dir, "demo"));
        break;
    case Asked::kSecondRename:
        EXPECT_EQ(saved_settings().username, "alice3");
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(Ends, AccountChangeWaits,
                         ::testing::Combine(::testing::Values(RenameEnds::kAnswered, RenameEnds::kFailed,
                                                              RenameEnds::kRequestLimit),
                                            ::testing::Values(Asked::kSignOut, Asked::kSignIn, Asked::kSecondRename)),
                         [](const auto &info) {
                             // Nine cases, each named from the two helpers, such as
                             // "request_limit_sign_in".
                             return ends_name(std::get<0>(info.param)) + "_" + asked_name(std::get<1>(info.param));
                         });

} // namespace
} // namespace tesserin::testing
