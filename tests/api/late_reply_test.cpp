// Replies that arrive after the user signed out or another account signed in: what they were
// asked for belongs to the account that asked, and nothing of it reaches another account.

#include <filesystem>
#include <optional>
#include <string>
#include <tuple>

#include <QPointer>

#include <sqlite3.h>

#include <gtest/gtest.h>

#include "api/account_switch.h"
#include "api/history.h"
#include "api/profile.h"
#include "api/sign_in.h"
#include "api/wechat.h"
#include "api_fixture.h"
#include "cache/account_file.h"
#include "core/session.h"
#include "stream/stream_task.h"

namespace tesserin::testing {
namespace {

// Long enough for the test to act while the service holds the reply back.
constexpr int kStallMs = 1500;
// Long enough for a page that arrived to be decoded and to reach its store, which then waits for
// the write lock the test holds.
constexpr int kUntilTheStoreWaitsMs = 1000;
constexpr const char *kOtherService = "http://other.example:8080";

// What the user does while a reply is on its way.
enum class Switch {
    kSignOut,
    kOtherAccountOnAnotherService,
    kSameAccountAgain, // signed out, then in again on the same service with the same token
};

std::string switch_name(Switch what)
{
    switch (what) {
    case Switch::kSignOut:
        return "sign_out";
    case Switch::kOtherAccountOnAnotherService:
        return "other_account_on_another_service";
    case Switch::kSameAccountAgain:
        return "same_account_again";
    }
    return "";
}

// When it happens.
enum class Moment {
    kBeforeTheReply,
    kDuringTheStore, // the page arrived and is being written on a worker
    kAfterTheAnswer,
};

std::string moment_name(Moment moment)
{
    switch (moment) {
    case Moment::kBeforeTheReply:
        return "before_the_reply";
    case Moment::kDuringTheStore:
        return "during_the_store";
    case Moment::kAfterTheAnswer:
        return "after_the_answer";
    }
    return "";
}

// Holds the write lock of a cache file, as another writer would, until it is released.
class WriteLock {
  public:
    explicit WriteLock(const std::filesystem::path &path)
    {
        EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db_, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~WriteLock() { release(); }
    WriteLock(const WriteLock &) = delete;
    WriteLock &operator=(const WriteLock &) = delete;

    void release()
    {
        if (!db_)
            return;
        sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(db_);
        db_ = nullptr;
    }

  private:
    sqlite3 *db_ = nullptr;
};

// Signed in as alice, with her cache open; a command is started, the user does something, and
// the command's answer is awaited.
class LateReply : public ApiTest {
  protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        store_session(kAliceToken, "alice");
        alice_cache = app.cache->path();
    }

    void start(const std::function<void(AppState &, Reply)> &command)
    {
        command(app, Reply([this](bool ok, std::string text) {
                    answer = Answer{ok, std::move(text)};
                    answered = true;
                }));
    }

    Answer finish()
    {
        EXPECT_TRUE(wait_until([&] { return answered; }));
        return answer;
    }

    void stall(const std::string &path) { service().control("fault", {{"path", path}, {"stall_ms", kStallMs}}); }

    void wait_for_request(const std::string &path)
    {
        ASSERT_TRUE(wait_until([&] { return requests_of(path) > 0; }));
    }

    void sign_in(const std::string &server_url, const std::string &token, const std::string &username)
    {
        app.settings.server_url = server_url;
        TokenPayload payload;
        payload.access_token = token;
        payload.username = username;
        payload.display_name = username + " 的名字";
        payload.role = "reader";
        auto signed_in = apply_session(app, payload, session_identity(app));
        ASSERT_TRUE(signed_in.ok()) << signed_in.error();
    }

    // `between` runs once alice is signed out, before anyone signs in (or at once, when nobody
    // signs out first).
    void switch_account(
        Switch what, const std::function<void()> &between = [] {})
    {
        const auto sign_out = [&] { logout(app, Reply([](bool, std::string) {})); };
        switch (what) {
        case Switch::kSignOut:
            sign_out();
            between();
            break;
        case Switch::kOtherAccountOnAnotherService:
            between();
            sign_in(kOtherService, "bob-token", "bob");
            break;
        case Switch::kSameAccountAgain:
            sign_out();
            between();
            sign_in(url(), kAliceToken, "alice");
            break;
        }
    }

    // A feed for whoever is signed in now: a late reply must leave it running.
    QPointer<StreamTask> start_feed()
    {
        app.stream_task = std::make_unique<StreamTask>();
        return QPointer<StreamTask>(app.stream_task.get());
    }

    std::filesystem::path alice_cache;
    Answer answer;
    bool answered = false;
};

// History pages (also search pages and the page's hole-filling pages).

class LateHistory : public LateReply, public ::testing::WithParamInterface<std::tuple<Moment, Switch>> {};

TEST_P(LateHistory, PageGoesOnlyIntoTheCacheOfTheAccountThatAsked)
{
    const auto [moment, what] = GetParam();
    const bool same_account = what == Switch::kSameAccountAgain;
    if (moment == Moment::kBeforeTheReply)
        stall("/api/messages");
    std::optional<WriteLock> lock;
    if (moment == Moment::kDuringTheStore)
        lock.emplace(alice_cache);

    start([](AppState &a, Reply r) { fetch_history(a, std::nullopt, std::nullopt, std::nullopt, std::nullopt, r); });
    if (moment == Moment::kAfterTheAnswer) {
        ASSERT_TRUE(finish().ok) << answer.text;
        switch_account(what);
    } else {
        wait_for_request("/api/messages");
        if (moment == Moment::kDuringTheStore)
            (void)wait_until([] { return false; }, kUntilTheStoreWaitsMs);
        switch_account(what, [&] {
            if (lock)
                lock->release();
        });
    }
    const Answer late = finish();

    const bool answered_page = moment == Moment::kAfterTheAnswer || same_account;
    EXPECT_EQ(late.ok, answered_page) << late.text;
    if (!answered_page)
        EXPECT_EQ(late.text, kAccountChanged);
    // A page that reached its store went into alice's own file; one that came later went nowhere.
    const bool stored_for_alice = moment != Moment::kBeforeTheReply || same_account;
    EXPECT_EQ(rows_in(alice_cache) > 0, stored_for_alice) << rows_in(alice_cache);
    if (what == Switch::kOtherAccountOnAnotherService) {
        ASSERT_NE(app.cache, nullptr);
        EXPECT_NE(app.cache->path(), alice_cache);
        EXPECT_EQ(cached_count(*app.cache), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Moments, LateHistory,
    ::testing::Combine(::testing::Values(Moment::kBeforeTheReply, Moment::kDuringTheStore, Moment::kAfterTheAnswer),
                       ::testing::Values(Switch::kSignOut, Switch::kOtherAccountOnAnotherService,
                                         Switch::kSameAccountAgain)),
    [](const auto &info) { return moment_name(std::get<0>(info.param)) + "_" + switch_name(std::get<1>(info.param)); });

TEST_F(LateReply, ChannelsOfAnAccountThatSignedOutAreNotAnswered)
{
    stall("/api/channels");
    start([](AppState &a, Reply r) { fetch_channels(a, r); });
    wait_for_request("/api/channels");
    switch_account(Switch::kOtherAccountOnAnotherService);
    const Answer late = finish();
    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.text, kAccountChanged);
}

// A rename (a password change with a new login name) keeps the account: what it asked before
// finishes for it, and its pages go into its cache under the new name.

struct RenameCase {
    const char *name;
    const char *path;
    Moment moment;
    std::function<void(AppState &, Reply)> run;
    bool stores_page;
};

void PrintTo(const RenameCase &c, std::ostream *out)
{
    *out << c.name;
}

const RenameCase kRenameCases[] = {
    {"history_before_the_reply", "/api/messages", Moment::kBeforeTheReply,
     [](AppState &a, Reply r) { fetch_history(a, std::nullopt, std::nullopt, std::nullopt, std::nullopt, r); }, true},
    {"history_during_the_store", "/api/messages", Moment::kDuringTheStore,
     [](AppState &a, Reply r) { fetch_history(a, std::nullopt, std::nullopt, std::nullopt, std::nullopt, r); }, true},
    {"channels_before_the_reply", "/api/channels", Moment::kBeforeTheReply,
     [](AppState &a, Reply r) { fetch_channels(a, r); }, false},
    {"get_me_before_the_reply", "/api/auth/me", Moment::kBeforeTheReply, [](AppState &a, Reply r) { get_me(a, r); },
     false},
};

class RenameOnTheWay : public LateReply, public ::testing::WithParamInterface<RenameCase> {};

TEST_P(RenameOnTheWay, FinishesForTheRenamedAccount)
{
    const RenameCase &c = GetParam();
    if (c.moment == Moment::kBeforeTheReply)
        stall(c.path);
    std::optional<WriteLock> lock;
    if (c.moment == Moment::kDuringTheStore)
        lock.emplace(alice_cache);
    start(c.run);
    wait_for_request(c.path);
    if (lock)
        (void)wait_until([] { return false; }, kUntilTheStoreWaitsMs);

    const Answer renamed =
        run([](AppState &a, Reply r) { change_password(a, std::string("alice123"), "alice456", "alice2", r); });
    ASSERT_TRUE(renamed.ok) << renamed.text;
    if (lock)
        lock->release();
    const Answer late = finish();

    EXPECT_TRUE(late.ok) << late.text;
    EXPECT_EQ(app.settings.username, "alice2");
    ASSERT_NE(app.cache, nullptr);
    EXPECT_EQ(app.cache->path(), cache_db_path(app.data_dir, "alice2"));
    EXPECT_FALSE(std::filesystem::exists(alice_cache));
    if (c.stores_page)
        EXPECT_GT(rows_in(app.cache->path()), 0);
}

INSTANTIATE_TEST_SUITE_P(Commands, RenameOnTheWay, ::testing::ValuesIn(kRenameCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Password sign-in: asked for whoever was signed in then.

class LateSignIn : public LateReply, public ::testing::WithParamInterface<Switch> {};

TEST_P(LateSignIn, OvertakenSignInSwitchesNothing)
{
    stall("/api/auth/login");
    start([this](AppState &a, Reply r) { login(a, url(), "demo", "demo123", r); });
    wait_for_request("/api/auth/login");
    switch_account(GetParam());
    const QPointer<StreamTask> feed = start_feed();
    const Settings now = app.settings;
    const CacheConnection *cache_now = app.cache.get();

    const Answer late = finish();

    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.text, kSignInOvertaken);
    EXPECT_EQ(app.settings, now);
    EXPECT_EQ(saved_settings(), now);
    EXPECT_EQ(app.cache.get(), cache_now);
    EXPECT_FALSE(feed.isNull());
    EXPECT_FALSE(std::filesystem::exists(cache_db_path(app.data_dir, "demo")));
}

INSTANTIATE_TEST_SUITE_P(Switches, LateSignIn,
                         ::testing::Values(Switch::kSignOut, Switch::kOtherAccountOnAnotherService,
                                           Switch::kSameAccountAgain),
                         [](const auto &info) { return switch_name(info.param); });

// Profile and account changes: applied to the account that asked, or to nobody.

struct ProfileCommandCase {
    const char *name;
    const char *path;
    std::function<void(AppState &, Reply)> run;
    std::function<void(const Settings &)> applied; // checks the change on alice's record
};

void PrintTo(const ProfileCommandCase &c, std::ostream *out)
{
    *out << c.name;
}

const ProfileCommandCase kProfileCommands[] = {
    {"get_me", "/api/auth/me", [](AppState &a, Reply r) { get_me(a, r); },
     [](const Settings &s) { EXPECT_EQ(s.display_name, "爱丽丝"); }},
    {"update_profile", "/api/auth/me", [](AppState &a, Reply r) { update_profile(a, std::string("新名字"), r); },
     [](const Settings &s) { EXPECT_EQ(s.display_name, "新名字"); }},
    {"rename_with_password_change", "/api/auth/change-password",
     [](AppState &a, Reply r) { change_password(a, std::string("alice123"), "alice456", std::string("alice2"), r); },
     [](const Settings &s) { EXPECT_EQ(s.username, "alice2"); }},
};

class LateProfile : public LateReply, public ::testing::WithParamInterface<std::tuple<ProfileCommandCase, Switch>> {};

TEST_P(LateProfile, ChangeReachesOnlyTheAccountThatAsked)
{
    const auto &[command, what] = GetParam();
    stall(command.path);
    start(command.run);
    wait_for_request(command.path);
    switch_account(what);
    const Settings now = app.settings;

    const Answer late = finish();

    if (what == Switch::kSameAccountAgain) {
        EXPECT_TRUE(late.ok) << late.text;
        command.applied(app.settings);
        EXPECT_EQ(app.settings.token, kAliceToken);
    } else {
        EXPECT_FALSE(late.ok);
        EXPECT_EQ(late.text, kAccountChanged);
        EXPECT_EQ(app.settings, now);
    }
    EXPECT_EQ(saved_settings(), app.settings);
}

INSTANTIATE_TEST_SUITE_P(Switches, LateProfile,
                         ::testing::Combine(::testing::ValuesIn(kProfileCommands),
                                            ::testing::Values(Switch::kSignOut, Switch::kOtherAccountOnAnotherService,
                                                              Switch::kSameAccountAgain)),
                         [](const auto &info) {
                             return std::string(std::get<0>(info.param).name) + "_" +
                                    switch_name(std::get<1>(info.param));
                         });

// QR sign-in: a ticket signs in only within the session it was opened in, and only once.

class QrTicket : public LateReply {
  protected:
    // A ticket opened now and confirmed at the service: its next status carries a token.
    std::string confirmed_ticket()
    {
        const Answer opened = run([](AppState &a, Reply r) { create_wechat_ticket(a, r); });
        EXPECT_TRUE(opened.ok) << opened.text;
        const std::string ticket = opened.ok ? opened.json()["ticket"].get<std::string>() : "";
        EXPECT_TRUE(run([&](AppState &a, Reply r) { wechat_mock_confirm(a, ticket, std::string("扫码人"), r); }).ok);
        return ticket;
    }

    static std::string status_path(const std::string &ticket) { return "/api/auth/wechat/ticket/" + ticket; }
};

enum class Poll {
    kOnItsWay, // the status was asked before the switch and answers after it
    kAfter,    // the ticket was opened before the switch and polled after it
};

class LateQrStatus : public QrTicket, public ::testing::WithParamInterface<std::tuple<Poll, Switch>> {};

TEST_P(LateQrStatus, OvertakenTicketNeverSwitches)
{
    const auto [poll, what] = GetParam();
    const std::string ticket = confirmed_ticket();
    if (poll == Poll::kOnItsWay) {
        stall(status_path(ticket));
        start([&](AppState &a, Reply r) { wechat_status(a, ticket, r); });
        wait_for_request(status_path(ticket));
        switch_account(what);
    } else {
        switch_account(what);
        start([&](AppState &a, Reply r) { wechat_status(a, ticket, r); });
    }
    const QPointer<StreamTask> feed = start_feed();
    const Settings now = app.settings;

    const Answer late = finish();

    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.text, kSignInOvertaken);
    EXPECT_EQ(app.settings, now);
    EXPECT_EQ(saved_settings(), now);
    EXPECT_FALSE(feed.isNull());
}

// A ticket polled after a switch to another service is asked of that service, which never opened it.
const std::tuple<Poll, Switch> kQrMoments[] = {
    {Poll::kOnItsWay, Switch::kSignOut},          {Poll::kOnItsWay, Switch::kOtherAccountOnAnotherService},
    {Poll::kOnItsWay, Switch::kSameAccountAgain}, {Poll::kAfter, Switch::kSignOut},
    {Poll::kAfter, Switch::kSameAccountAgain},
};

INSTANTIATE_TEST_SUITE_P(Moments, LateQrStatus, ::testing::ValuesIn(kQrMoments), [](const auto &info) {
    return std::string(std::get<0>(info.param) == Poll::kOnItsWay ? "on_its_way_" : "polled_after_") +
           switch_name(std::get<1>(info.param));
});

// When the page closes a ticket (the user closed the panel, or it was replaced by a new one).
enum class Close {
    kWhileItsPollIsOnItsWay, // a confirmed status is on its way and arrives after the close
    kBeforeItsPoll,          // polled after the close
    kAfterItSignedIn,        // nothing is undone; later polls are refused
};

class ClosedQrTicket : public QrTicket, public ::testing::WithParamInterface<Close> {};

TEST_P(ClosedQrTicket, NeverSwitchesOnceClosed)
{
    const Close when = GetParam();
    logout(app, Reply([](bool, std::string) {})); // the panel shows on the sign-in screen
    const std::string ticket = confirmed_ticket();
    if (when == Close::kAfterItSignedIn)
        ASSERT_TRUE(run([&](AppState &a, Reply r) { wechat_status(a, ticket, r); }).ok);
    const Settings before = app.settings;
    const auto close = [&] {
        // Closing twice is no error.
        for (int i = 0; i < 2; ++i) {
            const Answer closed = run([&](AppState &a, Reply r) { cancel_wechat_ticket(a, ticket, r); });
            EXPECT_TRUE(closed.ok) << closed.text;
            EXPECT_EQ(closed.text, "null");
        }
    };
    if (when == Close::kWhileItsPollIsOnItsWay) {
        stall(status_path(ticket));
        start([&](AppState &a, Reply r) { wechat_status(a, ticket, r); });
        wait_for_request(status_path(ticket));
        close();
    } else {
        close();
        start([&](AppState &a, Reply r) { wechat_status(a, ticket, r); });
    }

    const Answer late = finish();

    EXPECT_FALSE(late.ok);
    EXPECT_EQ(late.text, kWechatTicketClosed);
    EXPECT_EQ(app.settings, before);
    EXPECT_EQ(saved_settings(), before);
    EXPECT_EQ(app.settings.token.empty(), when != Close::kAfterItSignedIn);
    EXPECT_EQ(requests_of(status_path(ticket)), when == Close::kBeforeItsPoll ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Moments, ClosedQrTicket,
                         ::testing::Values(Close::kWhileItsPollIsOnItsWay, Close::kBeforeItsPoll,
                                           Close::kAfterItSignedIn),
                         [](const auto &info) {
                             switch (info.param) {
                             case Close::kWhileItsPollIsOnItsWay:
                                 return std::string("while_its_poll_is_on_its_way");
                             case Close::kBeforeItsPoll:
                                 return std::string("before_its_poll");
                             case Close::kAfterItSignedIn:
                                 return std::string("after_it_signed_in");
                             }
                             return std::string();
                         });

TEST_F(QrTicket, PollsOfOneTicketShareOneRequest)
{
    const std::string ticket = confirmed_ticket();
    stall(status_path(ticket));
    const std::uint64_t generation = app.session_generation;
    Answer second;
    bool second_answered = false;
    start([&](AppState &a, Reply r) { wechat_status(a, ticket, r); });
    wechat_status(app, ticket, Reply([&](bool ok, std::string text) {
                      second = Answer{ok, std::move(text)};
                      second_answered = true;
                  }));

    const Answer first = finish();
    ASSERT_TRUE(wait_until([&] { return second_answered; }));

    ASSERT_TRUE(first.ok) << first.text;
    EXPECT_EQ(second.ok, first.ok);
    EXPECT_EQ(second.text, first.text);
    EXPECT_EQ(requests_of(status_path(ticket)), 1u);
    EXPECT_EQ(app.session_generation, generation + 1);
    EXPECT_TRUE(app.settings.username.starts_with("wx_")) << app.settings.username;
}

TEST_F(QrTicket, ConfirmedTicketSwitchesOnce)
{
    const std::string ticket = confirmed_ticket();
    const Answer first = run([&](AppState &a, Reply r) { wechat_status(a, ticket, r); });
    ASSERT_TRUE(first.ok) << first.text;
    const QPointer<StreamTask> feed = start_feed();
    const CacheConnection *cache = app.cache.get();
    const Settings signed_in = app.settings;

    const Answer again = run([&](AppState &a, Reply r) { wechat_status(a, ticket, r); });

    ASSERT_TRUE(again.ok) << again.text;
    EXPECT_EQ(again.json()["session"], first.json()["session"]);
    EXPECT_FALSE(feed.isNull());
    EXPECT_EQ(app.cache.get(), cache);
    EXPECT_EQ(app.settings, signed_in);
}

} // namespace
} // namespace tesserin::testing
