#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "app/window_commands.h"
#include "app/window_events.h"
#include "core/app_state.h"
#include "core/host.h"
#include "core/session.h"
#include "support/case_names.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::run_command;

// A host with windows that exist only as flags; it records what the core asked of it.
class FakeHost final : public Host {
  public:
    struct Event {
        std::string label; // empty: every page
        std::string name;
        std::string payload;
    };

    bool bubble = false;
    bool bubble_shown = false;
    std::string toast_creation_error;
    bool toast_shown = false;
    bool main_visible = true;

    std::vector<Event> events;
    std::vector<std::string> calls;
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> timers;
    std::vector<std::pair<std::string, std::string>> notifications;

    void emit_event(const std::string &name, const std::string &payload) override
    {
        events.push_back({"", name, payload});
    }
    void emit_event_to(const std::string &label, const std::string &name, const std::string &payload) override
    {
        events.push_back({label, name, payload});
    }
    void restore_main_window() override
    {
        calls.push_back("restore_main_window");
        bubble_shown = false;
        toast_shown = false;
        main_visible = true;
    }
    void quit_app() override { calls.push_back("quit_app"); }
    void hide_main_window() override
    {
        calls.push_back("hide_main_window");
        main_visible = false;
    }
    bool bubble_exists() override { return bubble; }
    bool bubble_visible() override { return bubble && bubble_shown; }
    void show_bubble_window() override
    {
        calls.push_back("show_bubble_window");
        bubble = true;
        bubble_shown = true;
    }
    void show_bubble_menu() override { calls.push_back("show_bubble_menu"); }
    Status prepare_toast_window() override
    {
        calls.push_back("prepare_toast_window");
        if (!toast_creation_error.empty())
            return fail(toast_creation_error);
        return {};
    }
    bool show_toast_window() override
    {
        calls.push_back("show_toast_window");
        toast_shown = true;
        return true;
    }
    void hide_bubble_toast() override
    {
        calls.push_back("hide_bubble_toast");
        toast_shown = false;
    }
    void run_later(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        timers.emplace_back(delay, std::move(task));
    }
    void show_notification(const std::string &title, const std::string &body) override
    {
        notifications.emplace_back(title, body);
    }
};

class WindowCommandsTest : public ::testing::Test {
  protected:
    WindowCommandsTest() { app.host = &host; }

    testing::Answer toast(std::int64_t id, const std::string &title, std::optional<std::string> channel = {},
                          std::optional<bool> urgent = {})
    {
        return run_command([&](Reply reply) { show_bubble_toast(app, id, title, channel, urgent, reply); });
    }

    FakeHost host;
    AppState app;
};

TEST_F(WindowCommandsTest, ToastWithoutVisibleBubbleAnswersFalseAndChangesNothing)
{
    host.bubble = true; // exists, but hidden
    const auto answer = toast(5, "标题");
    EXPECT_TRUE(answer.ok);
    EXPECT_EQ(answer.text, "false");
    EXPECT_FALSE(app.pending_toast.has_value());
    EXPECT_EQ(app.toast_generation, 0u);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(WindowCommandsTest, ToastIsStoredAnnouncedShownAndArmed)
{
    host.show_bubble_window();
    host.calls.clear();
    const auto answer = toast(42, "  快讯 ", std::nullopt, std::nullopt);
    EXPECT_EQ(answer.text, "true");

    const auto payload = run_command([&](Reply reply) { bubble_toast_payload(app, reply); });
    EXPECT_EQ(payload.text, R"({"id":42,"title":"  快讯 ","channel":"","urgent":false})");
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].label, "");
    EXPECT_EQ(host.events[0].name, "bubble:toast");
    EXPECT_EQ(host.events[0].payload, payload.text);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"prepare_toast_window", "show_toast_window"}));
    ASSERT_EQ(host.timers.size(), 1u);
    EXPECT_EQ(host.timers[0].first, std::chrono::milliseconds(4500));
}

TEST_F(WindowCommandsTest, OnlyTheLastToastsTimerHides)
{
    host.show_bubble_window();
    toast(1, "a", "频道", true);
    toast(2, "b");
    toast(3, "c");
    ASSERT_EQ(host.timers.size(), 3u);
    host.timers[0].second();
    host.timers[1].second();
    EXPECT_TRUE(host.toast_shown);
    host.timers[2].second();
    EXPECT_FALSE(host.toast_shown);
}

TEST_F(WindowCommandsTest, OpeningTheToastDisarmsItsTimerAndOpensTheMessage)
{
    host.show_bubble_window();
    toast(9, "t");
    host.calls.clear();
    const auto answer = run_command([&](Reply reply) { open_bubble_toast(app, 9, reply); });
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"hide_bubble_toast", "restore_main_window"}));
    EXPECT_EQ(host.events.back().name, "app:open-message");
    EXPECT_EQ(host.events.back().payload, "9");

    // A later toast must not be hidden by the timer armed before the click.
    host.show_bubble_window();
    host.toast_shown = true;
    host.timers[0].second();
    EXPECT_TRUE(host.toast_shown);
}

TEST_F(WindowCommandsTest, ToastOfAnAccountThatLeftOpensNothing)
{
    host.show_bubble_window();
    toast(9, "t");
    // Signed out, or another account signed in, while the toast was on screen: message 9 of the
    // next account is another message.
    note_session_change(app);
    host.calls.clear();
    host.events.clear();
    const auto answer = run_command([&](Reply reply) { open_bubble_toast(app, 9, reply); });
    EXPECT_EQ(answer.text, "null");
    EXPECT_EQ(host.calls, (std::vector<std::string>{"hide_bubble_toast", "restore_main_window"}));
    EXPECT_TRUE(host.events.empty());
}

TEST_F(WindowCommandsTest, ToastWindowFailureKeepsPayloadButShowsNothing)
{
    host.show_bubble_window();
    host.toast_creation_error = "无法创建窗口";
    const auto answer = toast(4, "x", "c", true);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "无法创建窗口");
    ASSERT_TRUE(app.pending_toast.has_value());
    EXPECT_EQ(app.pending_toast->id, 4);
    EXPECT_EQ(app.toast_generation, 0u);
    EXPECT_TRUE(host.events.empty());
    EXPECT_TRUE(host.timers.empty());
    EXPECT_FALSE(host.toast_shown);
}

TEST_F(WindowCommandsTest, PayloadIsNullBeforeAnyToast)
{
    EXPECT_EQ(run_command([&](Reply reply) { bubble_toast_payload(app, reply); }).text, "null");
}

TEST_F(WindowCommandsTest, BadgeGoesToTheBubbleOnlyAndIsKept)
{
    EXPECT_EQ(run_command([&](Reply reply) { set_bubble_badge(app, 4294967295u, reply); }).text, "null");
    ASSERT_EQ(host.events.size(), 1u);
    EXPECT_EQ(host.events[0].label, "bubble");
    EXPECT_EQ(host.events[0].name, "bubble:badge");
    EXPECT_EQ(host.events[0].payload, "4294967295");
    EXPECT_EQ(run_command([&](Reply reply) { bubble_badge(app, reply); }).text, "4294967295");
}

TEST_F(WindowCommandsTest, BubbleMenuNeedsTheBubble)
{
    const auto refused = run_command([&](Reply reply) { show_bubble_menu(app, reply); });
    EXPECT_FALSE(refused.ok);
    EXPECT_EQ(refused.text, "悬浮球窗口不存在");
    host.bubble = true;
    EXPECT_EQ(run_command([&](Reply reply) { show_bubble_menu(app, reply); }).text, "null");
    EXPECT_EQ(host.calls.back(), "show_bubble_menu");
}

TEST_F(WindowCommandsTest, CloseHidesIntoTheBubbleAndTellsOnce)
{
    EXPECT_FALSE(main_window_close_requested(app));
    EXPECT_FALSE(host.main_visible);
    EXPECT_TRUE(host.bubble_visible());
    ASSERT_EQ(host.notifications.size(), 1u);
    EXPECT_EQ(host.notifications[0].first, "Tesserin");
    EXPECT_EQ(host.notifications[0].second, "已最小化到桌面悬浮球，单击悬浮球或托盘图标可重新打开，右键托盘可退出。");

    host.restore_main_window();
    EXPECT_FALSE(main_window_close_requested(app));
    EXPECT_EQ(host.notifications.size(), 1u);
}

TEST_F(WindowCommandsTest, CloseGoesThroughWhileQuitting)
{
    run_command([&](Reply reply) { quit_app(app, reply); });
    EXPECT_EQ(host.calls, (std::vector<std::string>{"quit_app"}));
    EXPECT_TRUE(main_window_close_requested(app));
    EXPECT_TRUE(host.main_visible);
    EXPECT_FALSE(host.bubble);
    EXPECT_TRUE(host.notifications.empty());
}

struct MenuCase {
    std::string id;
    std::vector<std::string> calls;
    std::string event; // empty: none
    bool quitting;
};

std::string describe(const MenuCase &c)
{
    return c.id;
}

void PrintTo(const MenuCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class MenuEventTest : public WindowCommandsTest, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(MenuEventTest, ReactsToItsOwnIds)
{
    const MenuCase &c = GetParam();
    menu_event(app, c.id);
    EXPECT_EQ(host.calls, c.calls);
    if (c.event.empty()) {
        EXPECT_TRUE(host.events.empty());
    } else {
        ASSERT_EQ(host.events.size(), 1u);
        EXPECT_EQ(host.events[0].label, "");
        EXPECT_EQ(host.events[0].name, c.event);
        EXPECT_EQ(host.events[0].payload, "null");
    }
    EXPECT_EQ(app.quitting, c.quitting);
}

INSTANTIATE_TEST_SUITE_P(
    Ids, MenuEventTest,
    ::testing::Values(MenuCase{"show", {"restore_main_window"}, "", false},
                      MenuCase{"bubble-show", {"restore_main_window"}, "", false},
                      MenuCase{"account", {"restore_main_window"}, "app:open-account", false},
                      MenuCase{"bubble-account", {"restore_main_window"}, "app:open-account", false},
                      MenuCase{"logout", {"restore_main_window"}, "app:logout", false},
                      MenuCase{"bubble-logout", {"restore_main_window"}, "app:logout", false},
                      MenuCase{"quit", {"quit_app"}, "", true}, MenuCase{"bubble-quit", {"quit_app"}, "", true},
                      MenuCase{"Quit", {}, "", false}, MenuCase{"bubble-", {}, "", false},
                      MenuCase{"settings", {}, "", false}),
    testing::NamedByDescription{});

struct ProfileCase {
    std::string username;
    std::optional<std::string> display_name;
    std::string name;
    std::string initial;
};

std::string describe(const ProfileCase &c)
{
    return c.username + " shown as " + c.display_name.value_or("unset");
}

void PrintTo(const ProfileCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class BubbleProfileTest : public ::testing::TestWithParam<ProfileCase> {};

TEST_P(BubbleProfileTest, NameAndInitial)
{
    const ProfileCase &c = GetParam();
    Settings settings;
    settings.username = c.username;
    settings.display_name = c.display_name;
    settings.server_url = "http://127.0.0.1:8787";
    const Json json = bubble_profile_json(settings);
    EXPECT_EQ(json["name"], c.name);
    EXPECT_EQ(json["initial"], c.initial);
    EXPECT_EQ(to_compact(json).substr(0, 8), R"({"name":)");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BubbleProfileTest,
    ::testing::Values(ProfileCase{"reader", std::string("  "), "reader", "R"},
                      ProfileCase{"reader", std::string("张三"), "张三", "张"},
                      ProfileCase{"reader", std::string("émile"), "émile", "É"},
                      ProfileCase{"straße", std::nullopt, "straße", "S"},
                      ProfileCase{"reader", std::string("ßen"), "ßen", "SS"},
                      ProfileCase{"x", std::string(" a"), " a", " "}, ProfileCase{"", std::nullopt, "", "T"},
                      ProfileCase{"reader", std::string("\xF0\x9D\x90\x9A"), "\xF0\x9D\x90\x9A", "\xF0\x9D\x90\x9A"}),
    testing::NamedByDescription{});

TEST(BubbleProfileJson, KeysInOrderWithNullAvatar)
{
    Settings settings;
    settings.username = "demo";
    settings.server_url = "http://h";
    EXPECT_EQ(to_compact(bubble_profile_json(settings)),
              R"({"name":"demo","initial":"D","avatar_url":null,"server_url":"http://h"})");
    settings.avatar_url = "/avatars/1.png";
    EXPECT_EQ(bubble_profile_json(settings)["avatar_url"], "/avatars/1.png");
}

} // namespace
} // namespace tesserin
