/*
 * Maps command names from the pages to handler bodies through a fixed table and runs each body
 * with a reader over the parsed argument object. invoke_handler finds the name by a linear scan.
 * Synchronous commands run at once; asynchronous ones are queued on the Qt event loop with their
 * own copy of the argument text. run_command parses the text strictly, requires an object, lets
 * the body read its arguments and call its handler, and afterwards answers the reader's error if
 * one was recorded. command_names lists the table's names in table order.
 */
#include "app/dispatcher.h"

#include <array>

#include <QTimer>

#include "api/history.h"
#include "api/profile.h"
#include "api/registration.h"
#include "api/sign_in.h"
#include "api/wechat.h"
#include "app/app_setup.h"
#include "app/arg_reader.h"
#include "app/preferences.h"
#include "app/share_image.h"
#include "app/window_commands.h"
#include "cache/account_home.h"
#include "cache/cache_commands.h"
#include "core/app_state.h"
#include "core/session.h"
#include "models/json.h"
#include "stream/stream_commands.h"

namespace tesserin {

namespace {

// Sync runs inside invoke_handler; Async defers the run to a later turn of the event loop.
enum class Mode { Sync, Async };

// A body runner reads the arguments in the listed order and calls the body only when all
// of them were read; the dispatcher answers the argument error otherwise.
struct Command {
    // Matched exactly by find_command, and the first match wins, so each name must appear once in
    // the table.
    std::string_view name;
    Mode mode;
    // A plain function pointer, so the table's lambdas capture nothing; all state arrives through
    // app, args and reply.
    void (*run)(AppState &app, ArgReader &args, const Reply &reply);
};

// The commands, in table order.
const auto kCommands = std::to_array<Command>({
    {"logout", Mode::Sync,
     [](AppState &app, ArgReader &, const Reply &r) {
         // Asked while the account's name change waits for the service, it goes once that is answered.
         app.account_changes.run([&app, r](AccountChanges::Turn) { leave_account(app, [&] { logout(app, r); }); });
     }},
    {"get_session", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { get_session(app, r); }},
    {"set_server", Mode::Sync,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // On a read error text gives "", and the ok() test keeps set_server from running with it;
         // run_command then fails the reply with the reader's error.
         auto server = a.text("server");
         if (a.ok())
             set_server(app, server, r);
     }},
    {"get_preferences", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { get_preferences(app, r); }},
    {"set_theme", Mode::Sync,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // Any string is accepted here; set_theme normalizes the value it gets.
         auto theme = a.text("theme");
         if (a.ok())
             set_theme(app, theme, r);
     }},
    {"set_sound_choice", Mode::Sync,
     [](AppState &app, ArgReader &a, const Reply &r) {
         auto choice = a.text("choice");
         if (a.ok())
             set_sound_choice(app, choice, r);
     }},
    {"set_custom_color", Mode::Sync,
     [](AppState &app, ArgReader &a, const Reply &r) {
         auto color = a.text("color");
         if (a.ok())
             set_custom_color(app, color, r);
     }},
    {"set_channel_order", Mode::Sync,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // Duplicate ids are passed through; set_channel_order removes them and enforces the
         // length limit.
         auto order = a.int64_list("order");
         if (a.ok())
             set_channel_order(app, order, r);
     }},
    {"save_share_image", Mode::Sync,
     [](AppState &, ArgReader &a, const Reply &r) {
         // Both are read before the ok() test. If bytes fails, the filename read records nothing,
         // so the error names bytes.
         auto bytes = a.bytes("bytes");
         auto filename = a.text("filename");
         if (a.ok())
             save_share_image(bytes, filename, r);
     }},
    {"show_main_window", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { show_main_window(app, r); }},
    {"finish_splash", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { show_main_window(app, r); }},
    {"enter_workspace", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { enter_workspace(app, r); }},
    {"leave_workspace", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { leave_workspace(app, r); }},
    {"main_window_active", Mode::Sync,
     [](AppState &app, ArgReader &, const Reply &r) { main_window_active(app, r); }},
    {"quit_app", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { quit_app(app, r); }},
    {"bubble_profile", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { bubble_profile(app, r); }},
    {"bubble_badge", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { bubble_badge(app, r); }},
    {"set_bubble_badge", Mode::Sync,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // uint32 rejects negative numbers and anything above 4294967295.
         auto count = a.uint32("count");
         if (a.ok())
             set_bubble_badge(app, count, r);
     }},
    {"show_bubble_menu", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { show_bubble_menu(app, r); }},
    {"show_bubble_toast", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // id and title are required; channel and urgent may be absent and then reach
         // show_bubble_toast as nullopt.
         auto id = a.int64("id");
         auto title = a.text("title");
         auto channel = a.optional_text("channel");
         auto urgent = a.optional_bool("urgent");
         if (a.ok())
             show_bubble_toast(app, id, title, channel, urgent, r);
     }},
    {"open_bubble_toast", Mode::Sync,
     [](AppState &app, ArgReader &a, const Reply &r) {
         auto id = a.int64("id");
         if (a.ok())
             open_bubble_toast(app, id, r);
     }},
    {"bubble_toast_payload", Mode::Sync,
     [](AppState &app, ArgReader &, const Reply &r) { bubble_toast_payload(app, r); }},
    {"local_history", Mode::Sync,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // Every argument is optional, so an empty object still runs local_history, with brief
         // defaulting to false.
         auto channel = a.optional_int64("channel");
         auto before = a.optional_int64("before");
         auto limit = a.optional_uint32("limit");
         auto brief = a.optional_bool("brief");
         if (a.ok())
             local_history(app, channel, before, limit, r, brief.value_or(false));
     }},
    {"local_bodies", Mode::Sync,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // ids is required; plain defaults to false when absent or null.
         auto ids = a.int64_list("ids");
         auto plain = a.optional_bool("plain");
         if (a.ok())
             local_bodies(app, ids, plain.value_or(false), r);
     }},
    {"cache_info", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { cache_info(app, r); }},
    {"set_cache_retention", Mode::Sync,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // Any 64-bit integer passes here; the range is left to set_cache_retention.
         auto days = a.int64("days");
         if (a.ok())
             set_cache_retention(app, days, r);
     }},
    {"clear_cache", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { clear_cache(app, r); }},
    {"start_stream", Mode::Async, [](AppState &app, ArgReader &, const Reply &r) { start_stream(app, r); }},
    {"stop_stream", Mode::Sync, [](AppState &app, ArgReader &, const Reply &r) { stop_stream(app, r); }},
    {"login", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // Reading order decides which error is reported: a malformed server is named before a
         // missing username.
         auto server = a.optional_text("server");
         auto username = a.text("username");
         auto password = a.text("password");
         if (a.ok())
             login(app, server, username, password, r);
     }},
    {"fetch_channels", Mode::Async, [](AppState &app, ArgReader &, const Reply &r) { fetch_channels(app, r); }},
    {"fetch_history", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // q is passed on as given; only its kind is checked here.
         auto channel = a.optional_int64("channel");
         auto before = a.optional_int64("before");
         auto q = a.optional_text("q");
         auto limit = a.optional_uint32("limit");
         auto brief = a.optional_bool("brief");
         if (a.ok())
             fetch_history(app, channel, before, q, limit, r, brief.value_or(false));
     }},
    {"wechat_config", Mode::Async, [](AppState &app, ArgReader &, const Reply &r) { wechat_config(app, r); }},
    {"create_wechat_ticket", Mode::Async,
     [](AppState &app, ArgReader &, const Reply &r) { create_wechat_ticket(app, r); }},
    {"wechat_status", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // The ticket is required; a missing or non-string ticket fails before wechat_status runs.
         auto ticket = a.text("ticket");
         if (a.ok())
             wechat_status(app, ticket, r);
     }},
    {"cancel_wechat_ticket", Mode::Sync,
     [](AppState &app, ArgReader &a, const Reply &r) {
         auto ticket = a.text("ticket");
         if (a.ok())
             cancel_wechat_ticket(app, ticket, r);
     }},
    {"wechat_mock_confirm", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         auto ticket = a.text("ticket");
         auto nickname = a.optional_text("nickname");
         if (a.ok())
             wechat_mock_confirm(app, ticket, nickname, r);
     }},
    {"public_config", Mode::Async, [](AppState &app, ArgReader &, const Reply &r) { public_config(app, r); }},
    {"send_sms", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         auto phone = a.text("phone");
         auto purpose = a.optional_text("purpose");
         if (a.ok())
             send_sms(app, phone, purpose, r);
     }},
    {"register_account", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // The JSON keys are camelCase while the struct fields are snake_case; register_account
         // sees the struct only when every field read succeeded.
         RegisterArgs args;
         args.username = a.text("username");
         args.password = a.text("password");
         args.phone = a.optional_text("phone");
         args.sms_code = a.optional_text("smsCode");
         args.invite_code = a.optional_text("inviteCode");
         args.display_name = a.optional_text("displayName");
         if (a.ok())
             register_account(app, args, r);
     }},
    {"reset_password", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // All three are required strings, checked in the order shown.
         auto phone = a.text("phone");
         auto sms_code = a.text("smsCode");
         auto new_password = a.text("newPassword");
         if (a.ok())
             reset_password(app, phone, sms_code, new_password, r);
     }},
    {"get_me", Mode::Async, [](AppState &app, ArgReader &, const Reply &r) { get_me(app, r); }},
    {"update_profile", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // displayName is optional, so update_profile also runs with nothing to change.
         auto display_name = a.optional_text("displayName");
         if (a.ok())
             update_profile(app, display_name, r);
     }},
    {"change_password", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // Only the new password is required; the old password and username may be absent.
         auto old_password = a.optional_text("oldPassword");
         auto new_password = a.text("newPassword");
         auto username = a.optional_text("username");
         if (a.ok())
             change_password(app, old_password, new_password, username, r);
     }},
    {"bind_phone", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         auto phone = a.text("phone");
         auto sms_code = a.text("smsCode");
         if (a.ok())
             bind_phone(app, phone, sms_code, r);
     }},
    {"upload_avatar", Mode::Async,
     [](AppState &app, ArgReader &a, const Reply &r) {
         // bytes accepts base64 text or an array of 0 to 255.
         auto bytes = a.bytes("bytes");
         auto filename = a.text("filename");
         auto mime = a.text("mime");
         if (a.ok())
             upload_avatar(app, bytes, filename, mime, r);
     }},
});

// A linear scan of the table; nullptr tells invoke_handler the name is unknown.
const Command *find_command(std::string_view name)
{
    for (const auto &command : kCommands) {
        if (command.name == name)
            return &command;
    }
    return nullptr;
}

// Reads the arguments and runs the body, or answers the argument error.
void run_command(AppState &app, const Command &command, std::string_view args_json, const Reply &reply)
{
    // Text that fails to parse and JSON that is not an object are both refused; for example "[]"
    // parses but fails is_object.
    auto object = parse_strict(args_json);
    if (!object || !object->is_object()) {
        reply.fail("命令 " + std::string(command.name) + " 的参数无效：应为 JSON 对象");
        return;
    }
    // The reader refers to the local object and to the table's name, and both outlive it within
    // this call.
    ArgReader args(command.name, *object);
    // A body calls its handler only when every read succeeded, so when the reader has an error the
    // fail below is the only answer.
    command.run(app, args, reply);
    if (!args.ok())
        reply.fail(args.error());
}

} // namespace

// Unknown names return false before the reply is used.
bool invoke_handler(AppState &app, const std::string &command, std::string_view args_json, Reply reply)
{
    const Command *entry = find_command(command);
    if (!entry)
        return false;
    // A synchronous command has answered, or failed with its argument error, before this returns.
    if (entry->mode == Mode::Sync) {
        run_command(app, *entry, args_json, reply);
        return true;
    }
    // Asynchronous commands start from the event loop, so their answer (argument errors
    // included) always arrives after the invocation has returned.
    QTimer::singleShot(0, [&app, entry, args = std::string(args_json), reply = std::move(reply)] {
        // The argument text is copied into the closure because args_json is only a view. entry
        // points into the static table, and app is captured by reference, so it must outlive the
        // queued call.
        run_command(app, *entry, args, reply);
    });
    return true;
}

std::string command_not_found_text(const std::string &command)
{
    // The unknown name is appended after a fixed prefix.
    return "未知命令：" + command;
}

const std::vector<std::string_view> &command_names()
{
    // Built once on first use, which C++ makes safe across threads; the views point at the table's
    // string literals, so they stay valid.
    static const std::vector<std::string_view> names = [] {
        std::vector<std::string_view> list;
        for (const auto &command : kCommands)
            list.push_back(command.name);
        return list;
    }();
    return names;
}

} // namespace tesserin
