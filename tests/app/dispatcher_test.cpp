/*
 * Tests invoke_handler, which takes a command name and its JSON argument text, runs the matching
 * command body and answers through a Reply callback. Each test gets an AppState whose settings and
 * data sit in a temporary directory and whose Host records page events and window calls as
 * strings. The tests cover the command name table and show that unknown names are refused without
 * an answer. They also show that argument text is checked against each parameter's declared kind
 * before a body has effects, and that asynchronous answers come after the call returns and stay
 * apart per call. Two history requests to a local dev service each receive their own channel's
 * page.
 */
#include "app/dispatcher.h"

#include <set>

#include <QCoreApplication>

#include <gtest/gtest.h>

#include "api/http_client.h"
#include "core/app_state.h"
#include "core/host.h"
#include "support/helpers.h"

namespace tesserin {
namespace {

using testing::Answer;
using testing::TempDir;

// Records the page events and window calls that command bodies make.
class RecordingHost : public Host {
  public:
    // Name and payload are joined into one string so tests can compare the whole call list with a
    // single equality.
    void emit_event(const std::string &name, const std::string &payload_json) override
    {
        calls.push_back(name + " " + payload_json);
    }
    void restore_main_window() override { calls.push_back("restore_main_window"); }

    std::vector<std::string> calls;
};

class DispatcherTest : public ::testing::Test {
  protected:
    // Settings and data paths point inside the temporary directory, so a test can check whether
    // the settings file was written. Members are destroyed in reverse order, so app goes first
    // while host and dir still exist.
    DispatcherTest()
    {
        app.settings_path = dir / "settings.json";
        app.data_dir = dir / "data";
        app.host = &host;
    }

    // The lambda hands the Reply to invoke_handler and expects the name to be recognised. The
    // answer comes back as an Answer.
    Answer invoke(const std::string &command, const std::string &args)
    {
        return testing::run_command(
            [&](Reply reply) { EXPECT_TRUE(invoke_handler(app, command, args, std::move(reply))) << command; });
    }

    TempDir dir;
    RecordingHost host;
    AppState app;
};

// Rebuilds the exact argument message: for example argument_error("login", "password", reason)
// starts "命令 login 的参数 password 无效：" and ends with the reason.
std::string argument_error(const std::string &command, const std::string &key, const std::string &reason)
{
    return "命令 " + command + " 的参数 " + key + " 无效：" + reason;
}

// Matches only the shared prefix, for tests that just need the arguments refused, whatever key or
// reason.
bool is_argument_error(const Answer &answer, const std::string &command)
{
    return !answer.ok && answer.text.starts_with("命令 " + command + " 的参数");
}

// Positions 9 and 10 pin show_main_window directly before finish_splash. The set size proves there
// are no duplicate names, and every name must be 5 to 20 characters long.
TEST_F(DispatcherTest, KnowsExactlyTheFortySixNamesInTableOrder)
{
    const auto &names = command_names();
    ASSERT_EQ(names.size(), 46u);
    EXPECT_EQ(names.front(), "logout");
    EXPECT_EQ(names[9], "show_main_window");
    EXPECT_EQ(names[10], "finish_splash");
    EXPECT_EQ(names.back(), "upload_avatar");
    EXPECT_EQ(std::set<std::string_view>(names.begin(), names.end()).size(), 46u);
    for (auto name : names) {
        EXPECT_GE(name.size(), 5u);
        EXPECT_LE(name.size(), 20u);
    }
}

TEST_F(DispatcherTest, HandlesEveryNameAndChecksArgumentsBeforeAnyBody)
{
    // Arguments that are not an object stop every command before its body, so each name can
    // be called here without a service or windows.
    for (auto name : command_names()) {
        const std::string command(name);
        // "[]" is valid JSON but not an object. The message then names no key, only the command.
        Answer answer = invoke(command, "[]");
        EXPECT_FALSE(answer.ok) << command;
        EXPECT_EQ(answer.text, "命令 " + command + " 的参数无效：应为 JSON 对象");
    }
    // No command reached the host, which shows each was stopped before its body.
    EXPECT_TRUE(host.calls.empty());
}

TEST_F(DispatcherTest, UnknownNamesAreNotHandledAndTheReplyIsUntouched)
{
    // Near misses are listed: changed case, leading or trailing space or newline, a prefix, the
    // empty name and a colon-prefixed form. Each must be refused.
    for (const std::string name :
         {"Login", "get_me ", " get_me", "LOGOUT", "log", "", "get_me\n", "host:app.version"}) {
        bool answered = false;
        EXPECT_FALSE(invoke_handler(app, name, "{}", Reply([&](bool, const std::string &) { answered = true; })))
            << name;
        // Running queued events first means the missing answer is not just a deferred reply that
        // has not arrived yet.
        QCoreApplication::processEvents();
        EXPECT_FALSE(answered) << name;
    }
    // The text for an unknown name comes from a separate helper, since invoke_handler leaves such
    // replies unanswered.
    EXPECT_EQ(command_not_found_text("Login"), "未知命令：Login");
}

TEST_F(DispatcherTest, ArgumentTextThatIsNotAnObjectIsAnArgumentError)
{
    // Empty text, null, an array, a number, an unterminated object and a valid object followed by
    // extra text are all refused as argument errors.
    for (const std::string args : {"", "null", "[]", "5", "{", R"({"count":0} x)"})
        EXPECT_TRUE(is_argument_error(invoke("set_bubble_badge", args), "set_bubble_badge")) << args;
}

struct ArgCase {
    const char *name;
    const char *command;
    const char *args;
    const char *key; // empty: accepted
    const char *reason;
};

// Lets gtest print the case by its name in failure output instead of dumping the struct's raw
// bytes.
void PrintTo(const ArgCase &c, std::ostream *os)
{
    *os << c.name;
}

class ArgumentKindTest : public DispatcherTest, public ::testing::WithParamInterface<ArgCase> {};

TEST_P(ArgumentKindTest, AcceptsOnlyTheDeclaredKind)
{
    const auto &c = GetParam();
    Answer answer = invoke(c.command, c.args);
    // An empty key marks a case that must be accepted.
    if (std::string(c.key).empty()) {
        EXPECT_TRUE(answer.ok) << answer.text;
    } else {
        EXPECT_FALSE(answer.ok);
        EXPECT_EQ(answer.text, argument_error(c.command, c.key, c.reason));
    }
}

// Integer kinds refuse 30.0 and 1e3 even though they hold whole values. They also refuse numeric
// strings, booleans and values one past the type's range.
constexpr const char *kInt64 = "应为 -9223372036854775808 到 9223372036854775807 的整数";
constexpr const char *kUint32 = "应为 0 到 4294967295 的整数";

// Keys are case-sensitive and some are camelCase. A missing key and an explicit null give
// different reasons. Array items are counted from 1. A read key given twice is refused even when
// one value is null, but an unread duplicate is ignored. Errors follow read order, not text order:
// local_history reads before ahead of limit, so before is reported although limit comes first and
// is also wrong.
INSTANTIATE_TEST_SUITE_P(
    Kinds, ArgumentKindTest,
    ::testing::Values(
        ArgCase{"days_integer", "set_cache_retention", R"({"days":30})", "", ""},
        ArgCase{"days_float", "set_cache_retention", R"({"days":30.0})", "days", kInt64},
        ArgCase{"days_exponent", "set_cache_retention", R"({"days":1e3})", "days", kInt64},
        ArgCase{"days_string", "set_cache_retention", R"({"days":"30"})", "days", kInt64},
        ArgCase{"days_null", "set_cache_retention", R"({"days":null})", "days", "不能为 null"},
        ArgCase{"days_missing", "set_cache_retention", R"({})", "days", "缺少该参数"},
        ArgCase{"days_wrong_case", "set_cache_retention", R"({"Days":30})", "days", "缺少该参数"},
        ArgCase{"days_beyond_int64", "set_cache_retention", R"({"days":9223372036854775808})", "days", kInt64},
        ArgCase{"order_empty", "set_channel_order", R"({"order":[]})", "", ""},
        ArgCase{"order_extremes", "set_channel_order", R"({"order":[-9223372036854775808,9223372036854775807]})", "",
                ""},
        ArgCase{"order_string_item", "set_channel_order", R"({"order":[1,"2"]})", "order", "第 2 项应为 64 位整数"},
        ArgCase{"order_fraction_item", "set_channel_order", R"({"order":[1.5]})", "order", "第 1 项应为 64 位整数"},
        ArgCase{"order_item_beyond_int64", "set_channel_order", R"({"order":[9223372036854775808]})", "order",
                "第 1 项应为 64 位整数"},
        ArgCase{"order_null_item", "set_channel_order", R"({"order":[null]})", "order", "第 1 项应为 64 位整数"},
        ArgCase{"order_not_array", "set_channel_order", R"({"order":5})", "order", "应为由 64 位整数组成的数组"},
        ArgCase{"order_null", "set_channel_order", R"({"order":null})", "order", "不能为 null"},
        ArgCase{"count_zero", "set_bubble_badge", R"({"count":0})", "", ""},
        ArgCase{"count_max", "set_bubble_badge", R"({"count":4294967295})", "", ""},
        ArgCase{"count_extra_keys", "set_bubble_badge", R"({"count":1,"extra":{"a":[1]}})", "", ""},
        ArgCase{"count_negative", "set_bubble_badge", R"({"count":-1})", "count", kUint32},
        ArgCase{"count_too_large", "set_bubble_badge", R"({"count":4294967296})", "count", kUint32},
        ArgCase{"count_boolean", "set_bubble_badge", R"({"count":true})", "count", kUint32},
        ArgCase{"server_null", "set_server", R"({"server":null})", "server", "不能为 null"},
        ArgCase{"server_missing", "set_server", R"({})", "server", "缺少该参数"},
        ArgCase{"server_number", "set_server", R"({"server":1})", "server", "应为字符串"},
        ArgCase{"server_twice", "set_server", R"({"server":"a","server":"a"})", "server", "该参数出现了不止一次"},
        ArgCase{"optional_twice", "login", R"({"server":"a","server":null})", "server", "该参数出现了不止一次"},
        ArgCase{"unread_key_twice", "set_bubble_badge", R"({"count":1,"x":1,"x":2})", "", ""},
        ArgCase{"cancel_ticket_unknown", "cancel_wechat_ticket", R"({"ticket":"never-opened"})", "", ""},
        ArgCase{"cancel_ticket_missing", "cancel_wechat_ticket", R"({})", "ticket", "缺少该参数"},
        ArgCase{"toast_id_fraction", "open_bubble_toast", R"({"id":1.0})", "id", kInt64},
        ArgCase{"history_all_optional", "local_history", R"({})", "", ""},
        ArgCase{"history_nulls", "local_history", R"({"channel":null,"before":null,"limit":null})", "", ""},
        ArgCase{"history_channel_string", "local_history", R"({"channel":"1"})", "channel", kInt64},
        ArgCase{"history_limit_negative", "local_history", R"({"limit":-1})", "limit", kUint32},
        ArgCase{"history_first_error_wins", "local_history", R"({"limit":-1,"before":"x"})", "before", kInt64},
        ArgCase{"share_bytes_out_of_range", "save_share_image", R"({"bytes":[0,256],"filename":"a.png"})", "bytes",
                "第 2 项应为 0 到 255 的整数"},
        ArgCase{"share_bytes_negative", "save_share_image", R"({"bytes":[-1],"filename":"a.png"})", "bytes",
                "第 1 项应为 0 到 255 的整数"},
        ArgCase{"share_bytes_not_base64", "save_share_image", R"({"bytes":"AAE","filename":"a.png"})", "bytes",
                "不是有效的 Base64 文本"},
        ArgCase{"share_bytes_number", "save_share_image", R"({"bytes":5,"filename":"a.png"})", "bytes",
                "应为由 0 到 255 的整数组成的数组"},
        ArgCase{"share_filename_missing", "save_share_image", R"({"bytes":[1,2]})", "filename", "缺少该参数"},
        ArgCase{"login_server_null_password_missing", "login", R"({"server":null,"username":"u"})", "password",
                "缺少该参数"},
        ArgCase{"login_server_number_first", "login", R"({"server":5})", "server", "应为字符串"},
        ArgCase{"toast_urgent_not_boolean", "show_bubble_toast", R"({"id":1,"title":"t","urgent":"yes"})", "urgent",
                "应为 true 或 false"},
        ArgCase{"toast_title_after_id", "show_bubble_toast", R"({"id":1,"urgent":null})", "title", "缺少该参数"},
        ArgCase{"register_camel_case_keys", "register_account", R"({"username":"u","password":"p","smsCode":1})",
                "smsCode", "应为字符串"},
        ArgCase{"avatar_mime_missing", "upload_avatar", R"({"bytes":[],"filename":"a.png"})", "mime", "缺少该参数"},
        ArgCase{"reset_new_password_missing", "reset_password", R"({"phone":"1","smsCode":"2"})", "newPassword",
                "缺少该参数"}),
    [](const auto &info) { return std::string(info.param.name); });

// None of the three rejected values may change the setting, and the settings file must not even be
// created.
TEST_F(DispatcherTest, RejectedRetentionSavesNothing)
{
    const auto before = app.settings.cache_retention_days;
    for (const std::string args : {R"({"days":7.0})", R"({"days":"7"})", R"({"days":null})"})
        EXPECT_TRUE(is_argument_error(invoke("set_cache_retention", args), "set_cache_retention")) << args;
    EXPECT_EQ(app.settings.cache_retention_days, before);
    EXPECT_FALSE(std::filesystem::exists(app.settings_path));
}

TEST_F(DispatcherTest, AsynchronousArgumentErrorArrivesAfterTheInvocationReturns)
{
    bool answered = false;
    Answer answer;
    // With password missing, login reports the argument error asynchronously. invoke_handler
    // returns true before any answer, and wait_until runs the event loop until the Reply fires.
    ASSERT_TRUE(invoke_handler(app, "login", R"({"username":"u"})", Reply([&](bool ok, const std::string &text) {
                                   answer = {ok, text};
                                   answered = true;
                               })));
    EXPECT_FALSE(answered) << "answered before the event loop ran";
    ASSERT_TRUE(testing::wait_until([&] { return answered; }));
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, argument_error("login", "password", "缺少该参数"));
}

TEST_F(DispatcherTest, TwoAsynchronousCallsAreAnsweredIndependently)
{
    std::vector<Answer> first, second;
    // Both calls are in flight at once. Each vector must receive exactly one answer, and it must
    // be for its own arguments, which catches doubled or swapped replies.
    invoke_handler(app, "fetch_history", R"({"limit":-1})", Reply([&](bool ok, const std::string &text) {
                       first.push_back({ok, text});
                   }));
    invoke_handler(app, "fetch_history", R"({"channel":"x"})", Reply([&](bool ok, const std::string &text) {
                       second.push_back({ok, text});
                   }));
    ASSERT_TRUE(testing::wait_until([&] { return !first.empty() && !second.empty(); }));
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(first[0].text, argument_error("fetch_history", "limit", kUint32));
    EXPECT_EQ(second[0].text, argument_error("fetch_history", "channel", kInt64));
}

TEST_F(DispatcherTest, TwoHistoryRequestsIssuedTogetherGetTheirOwnPages)
{
    // A local dev service with a client, server URL and token lets fetch_history complete a real
    // request.
    testing::DevService service;
    ASSERT_TRUE(service.running());
    app.http = std::make_unique<HttpClient>();
    app.settings.server_url = service.url_string();
    app.settings.token = "demo-token";
    app.settings.username = "demo";

    std::vector<Answer> answers(2);
    int answered = 0;
    for (int channel : {1, 2}) {
        // channel is captured by value because the Reply runs after this loop iteration ends. Each
        // reply writes only its own slot.
        ASSERT_TRUE(invoke_handler(app, "fetch_history", R"({"channel":)" + std::to_string(channel) + R"(,"limit":5})",
                                   Reply([&, channel](bool ok, const std::string &text) {
                                       answers[channel - 1] = {ok, text};
                                       ++answered;
                                   })));
    }
    ASSERT_TRUE(testing::wait_until([&] { return answered == 2; }));
    for (int channel : {1, 2}) {
        const Answer &answer = answers[channel - 1];
        ASSERT_TRUE(answer.ok) << answer.text;
        const Json page = answer.json();
        ASSERT_FALSE(page.empty());
        // Every message carrying the requested channel_id shows the two concurrent pages were not
        // crossed.
        for (const auto &message : page)
            EXPECT_EQ(message["channel_id"], channel);
    }
}

TEST_F(DispatcherTest, FinishSplashAndShowMainWindowHaveTheSameEffect)
{
    // Host calls are recorded per command so both commands can be shown to answer the same way and
    // make only the one restore_main_window call.
    Answer shown = invoke("show_main_window", "{}");
    auto shown_calls = host.calls;
    host.calls.clear();
    Answer finished = invoke("finish_splash", "{}");
    EXPECT_EQ(finished.ok, shown.ok);
    EXPECT_EQ(finished.text, shown.text);
    EXPECT_EQ(host.calls, shown_calls);
    EXPECT_EQ(shown_calls, std::vector<std::string>{"restore_main_window"});
    EXPECT_TRUE(shown.ok);
}

} // namespace
} // namespace tesserin
