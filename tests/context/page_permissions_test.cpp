#include <string>

#include <gtest/gtest.h>

#include "context/config.h"
#include "context/permissions.h"
#include "support/case_names.h"

namespace tesserin {
namespace {

struct GrantCase {
    std::string label;
    std::string operation;
    bool allowed;
};

std::string describe(const GrantCase &c)
{
    return c.label + " " + c.operation;
}

void PrintTo(const GrantCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class HostOperationTest : public ::testing::TestWithParam<GrantCase> {};

TEST_P(HostOperationTest, GrantedPerWindow)
{
    const GrantCase &c = GetParam();
    EXPECT_EQ(host_operation_allowed(c.label, c.operation), c.allowed) << c.label << " " << c.operation;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HostOperationTest,
    ::testing::Values(
        // What the main page uses.
        GrantCase{"main", "host:app.version", true}, GrantCase{"main", "host:notification.permission_state", true},
        GrantCase{"main", "host:notification.request_permission", true},
        GrantCase{"main", "host:notification.notify", true}, GrantCase{"main", "host:opener.open_url", true},
        GrantCase{"main", "host:window.start_dragging", true}, GrantCase{"main", "host:updater.check", true},
        GrantCase{"main", "host:updater.download_and_install", true}, GrantCase{"main", "host:resources.close", true},
        // The bubble drags itself and nothing more.
        GrantCase{"bubble", "host:window.start_dragging", true}, GrantCase{"bubble", "host:opener.open_url", false},
        GrantCase{"bubble", "host:notification.notify", false},
        // The toast and the splash page get nothing.
        GrantCase{"bubble-toast", "host:opener.open_url", false},
        GrantCase{"bubble-toast", "host:updater.check", false}, GrantCase{"splash", "host:app.version", false},
        GrantCase{"splash", "host:window.start_dragging", false},
        // Unknown windows and operations; names compared exactly.
        GrantCase{"popup", "host:app.version", false}, GrantCase{"Main", "host:app.version", false},
        GrantCase{"main", "host:window.set_size", false}, GrantCase{"main", "host:app.Version", false},
        GrantCase{"main", "app.version", false}, GrantCase{"main", "", false}),
    testing::NamedByDescription{});

class CommandGrantTest : public ::testing::TestWithParam<GrantCase> {};

TEST_P(CommandGrantTest, GrantedPerWindow)
{
    const GrantCase &c = GetParam();
    EXPECT_EQ(command_allowed(c.label, c.operation), c.allowed) << c.label << " " << c.operation;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CommandGrantTest,
    ::testing::Values(
        // The main page invokes everything.
        GrantCase{"main", "logout", true}, GrantCase{"main", "quit_app", true}, GrantCase{"main", "set_server", true},
        GrantCase{"main", "bubble_profile", true}, GrantCase{"main", "open_bubble_toast", true},
        // The bubble: its profile, badge, menu and the way back to the main window.
        GrantCase{"bubble", "bubble_profile", true}, GrantCase{"bubble", "bubble_badge", true},
        GrantCase{"bubble", "show_main_window", true}, GrantCase{"bubble", "show_bubble_menu", true},
        GrantCase{"bubble", "logout", false}, GrantCase{"bubble", "quit_app", false},
        GrantCase{"bubble", "bubble_toast_payload", false}, GrantCase{"bubble", "get_session", false},
        // The toast: its payload and opening its message.
        GrantCase{"bubble-toast", "bubble_toast_payload", true}, GrantCase{"bubble-toast", "open_bubble_toast", true},
        GrantCase{"bubble-toast", "set_server", false}, GrantCase{"bubble-toast", "show_main_window", false},
        GrantCase{"bubble-toast", "start_stream", false},
        // The splash page and unknown windows: nothing; names compared exactly.
        GrantCase{"splash", "finish_splash", false}, GrantCase{"splash", "show_main_window", false},
        GrantCase{"popup", "bubble_profile", false}, GrantCase{"Bubble", "bubble_profile", false},
        GrantCase{"bubble", "Bubble_profile", false}, GrantCase{"bubble", "", false}),
    testing::NamedByDescription{});

struct OpenerCase {
    std::string url;
    bool allowed;
};

std::string describe(const OpenerCase &c)
{
    return c.url;
}

void PrintTo(const OpenerCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class OpenerTest : public ::testing::TestWithParam<OpenerCase> {};

TEST_P(OpenerTest, OnlyMailTelephoneAndWeb)
{
    EXPECT_EQ(opener_allows(GetParam().url), GetParam().allowed) << GetParam().url;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OpenerTest,
    ::testing::Values(OpenerCase{"https://example.com/a?b=1", true}, OpenerCase{"http://127.0.0.1:8787/x", true},
                      OpenerCase{"mailto:someone@example.com", true}, OpenerCase{"tel:+8613800000000", true},
                      OpenerCase{"file:///etc/passwd", false}, OpenerCase{"ftp://example.com/f", false},
                      OpenerCase{"javascript:alert(1)", false}, OpenerCase{"app://localhost/index.html", false},
                      OpenerCase{"smb://host/share", false}, OpenerCase{"https:///x", false},
                      OpenerCase{"HTTPS://example.com", false}, OpenerCase{"", false},
                      OpenerCase{" https://example.com", false}),
    testing::NamedByDescription{});

TEST(PagePermissions, RefusalText)
{
    EXPECT_EQ(operation_refused_text("host:opener.open_url"), "不允许的操作：host:opener.open_url");
}

TEST(ContextConfig, DeclaresMainThenSplash)
{
    const ContextConfig &config = context_config();
    EXPECT_EQ(config.product_name, "Tesserin");
    EXPECT_EQ(config.version, "0.9.0");
    ASSERT_EQ(config.windows.size(), 2u);
    const WindowSpec &main = config.windows[0];
    EXPECT_EQ(main.label, "main");
    EXPECT_EQ(main.page, "index.html");
    EXPECT_EQ(main.width, 420);
    EXPECT_EQ(main.height, 680);
    EXPECT_EQ(main.min_width, 420);
    EXPECT_EQ(main.min_height, 620);
    EXPECT_FALSE(main.visible);
    EXPECT_FALSE(main.resizable);
    EXPECT_FALSE(main.decorations);
    EXPECT_TRUE(main.transparent);
    const WindowSpec &splash = config.windows[1];
    EXPECT_EQ(splash.label, "splash");
    EXPECT_EQ(splash.page, "splash.html");
    EXPECT_TRUE(splash.visible);
    EXPECT_TRUE(splash.always_on_top);
    EXPECT_EQ(splash.background_rgba, 0xFDFBF6FFu);
    ASSERT_EQ(config.updater.manifest_urls.size(), 1u);
    EXPECT_EQ(config.updater.manifest_urls[0].rfind("https://", 0), 0u);
    EXPECT_EQ(declared_window("splash"), &splash);
    EXPECT_EQ(declared_window("bubble"), nullptr);
}

} // namespace
} // namespace tesserin
