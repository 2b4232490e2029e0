/*
 * Checks four things: which window may use which host operation or command, which addresses the
 * system opener takes and in what encoded form, the refusal text, and the declared windows. Each
 * parameter struct has a describe function, and case_slug turns its result into the printed case
 * name. NamedByDescription is the name generator for every suite. Host operations and commands
 * share GrantCase but go through separate functions, host_operation_allowed and command_allowed.
 * The opener test checks two calls at once: opener_allows and opener_address.
 */
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "context/config.h"
#include "context/permissions.h"
#include "support/case_names.h"

namespace tesserin {
namespace {

// A window label, an operation or command name, and whether that pair is granted.
struct GrantCase {
    std::string label;
    std::string operation;
    bool allowed;
};

// Label and operation joined by a space, e.g. "bubble host:opener.open_url".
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

// Host operations keep their "host:" prefix. Dropping it ("app.version") is refused, and so are an
// unlisted operation such as host:window.set_size and an empty name. Labels and names must match
// exactly, so "Main" and "host:app.Version" are refused. The bubble gets only dragging, and the
// toast and splash get no host operation.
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

// Commands carry no "host:" prefix and are checked by command_allowed, apart from host operations.
class CommandGrantTest : public ::testing::TestWithParam<GrantCase> {};

TEST_P(CommandGrantTest, GrantedPerWindow)
{
    const GrantCase &c = GetParam();
    EXPECT_EQ(command_allowed(c.label, c.operation), c.allowed) << c.label << " " << c.operation;
}

// Each window gets only its own commands. The bubble may not read the toast payload, the toast may
// not show the main window, and the splash page may not even call finish_splash. As with host
// operations, an unknown label, a case change in the label or name, or an empty command are all
// refused.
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

// A raw address and, when it is accepted, the exact encoded form expected.
struct OpenerCase {
    std::string url;
    std::optional<std::string> handed; // the encoded address the system opener gets; none: refused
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

// opener_allows and opener_address must agree. Whenever an address is refused by one, the other
// gives no address.
TEST_P(OpenerTest, HandsOnMailTelephoneAndWebAddressesEncoded)
{
    const OpenerCase &c = GetParam();
    const std::optional<QUrl> address = opener_address(c.url);
    EXPECT_EQ(opener_allows(c.url), c.handed.has_value()) << c.url;
    // ASSERT stops the test here when only one side has a value, so *c.handed below is never read
    // when empty.
    ASSERT_EQ(address.has_value(), c.handed.has_value()) << c.url;
    if (address) {
        // Compares the encoded bytes the opener would receive and checks that the result is a
        // valid QUrl.
        EXPECT_EQ(address->toEncoded().toStdString(), *c.handed) << c.url;
        EXPECT_TRUE(address->isValid());
    }
}

// Existing escapes are kept, so %E4%B8%AD is not escaped twice, but a bare "%" becomes %25.
// Spaces, "|", braces, "^", non-ASCII text, tabs and line breaks are escaped. A mailto query loses
// every attach or attachment key, whatever its case, spelling with escapes or missing value.
// "attachments" stays, so whole keys are compared, and an emptied query drops its "?". Refused:
// other schemes, an upper-case scheme, no host or a space in it, and leading whitespace.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenerTest,
    ::testing::Values(
        // Already escaped addresses go on unchanged.
        OpenerCase{"https://example.com/a?b=1", "https://example.com/a?b=1"},
        OpenerCase{"http://127.0.0.1:8787/x", "http://127.0.0.1:8787/x"},
        OpenerCase{"https://example.com/a?b=1&c=%E4%B8%AD", "https://example.com/a?b=1&c=%E4%B8%AD"},
        OpenerCase{"mailto:someone@example.com", "mailto:someone@example.com"},
        OpenerCase{"tel:+8613800000000", "tel:+8613800000000"},
        // Any rest after an allowed scheme: what is not escaped is escaped on the way out.
        OpenerCase{"https://example.com/a b", "https://example.com/a%20b"},
        OpenerCase{"https://example.com/?q=a|b", "https://example.com/?q=a%7Cb"},
        OpenerCase{"https://example.com/{1}", "https://example.com/%7B1%7D"},
        OpenerCase{"https://example.com/^", "https://example.com/%5E"},
        OpenerCase{"https://example.com/中文?q=资讯", "https://example.com/%E4%B8%AD%E6%96%87?q=%E8%B5%84%E8%AE%AF"},
        OpenerCase{"https://example.com/100%", "https://example.com/100%25"},
        OpenerCase{"tel:+86 138 0013 8000", "tel:+86%20138%200013%208000"},
        // No control character or line break reaches the opener as it is.
        OpenerCase{"https://example.com/a\nb\tc", "https://example.com/a%0Ab%09c"},
        OpenerCase{"mailto:a@example.com?subject=x\r\nBcc: b@example.com",
                   "mailto:a@example.com?subject=x%0D%0ABcc:%20b@example.com"},
        // A mail address never asks the mail program to attach a file.
        OpenerCase{"mailto:?attach=/etc/passwd", "mailto:"},
        OpenerCase{"mailto:a@example.com?subject=hi&ATTACHMENT=~/.ssh/id_rsa&body=x",
                   "mailto:a@example.com?subject=hi&body=x"},
        OpenerCase{"mailto:a@example.com?%61ttach=/etc/shadow&Attach&cc=b@example.com",
                   "mailto:a@example.com?cc=b@example.com"},
        OpenerCase{"mailto:a@example.com?attachments=x", "mailto:a@example.com?attachments=x"},
        // Other schemes, a web address without a host, a scheme not spelled as allowed.
        OpenerCase{"file:///etc/passwd", std::nullopt}, OpenerCase{"ftp://example.com/f", std::nullopt},
        OpenerCase{"javascript:alert(1)", std::nullopt}, OpenerCase{"app://localhost/index.html", std::nullopt},
        OpenerCase{"smb://host/share", std::nullopt}, OpenerCase{"https:///x", std::nullopt},
        OpenerCase{"https://exa mple.com/", std::nullopt}, OpenerCase{"HTTPS://example.com", std::nullopt},
        OpenerCase{"", std::nullopt}, OpenerCase{" https://example.com", std::nullopt},
        OpenerCase{"\nhttps://example.com", std::nullopt}),
    testing::NamedByDescription{});

// The refusal is a fixed text followed by the operation name as given.
TEST(PagePermissions, RefusalText)
{
    EXPECT_EQ(operation_refused_text("host:opener.open_url"), "不允许的操作：host:opener.open_url");
}

// The config declares exactly two windows: main first, then splash. The main window starts hidden,
// not resizable, undecorated and transparent, with a minimum height of 620 below its height of
// 680. The splash window is visible and always on top.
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
    // declared_window returns a pointer to the entry held in the config, not a copy. The bubble
    // has grants but is not a declared window, so it gets nullptr.
    EXPECT_EQ(declared_window("splash"), &splash);
    EXPECT_EQ(declared_window("bubble"), nullptr);
}

} // namespace
} // namespace tesserin
