// tesserin-probe: the real dispatcher and core behind a recording shell, driven line by line.
//
// Input, one JSON object per line on stdin:
//   {"cmd": NAME, "args": ARGS}   invokes a command; ARGS is the argument object (default {}),
//                                 or a JSON string holding the raw argument text to send as is
//   {"wait_ms": N}                lets the event loop run N ms before the next line
// Output, one JSON object per line on stdout:
//   {"reply": {"ok": true, "value": V}} / {"reply": {"ok": false, "error": TEXT}}
//                                 one per command, in the order of the commands
//   {"event": NAME, "payload": P} each page event as it is emitted; window operations of the
//                                 shell appear as events named "host:<operation>"
// The probe ends at the end of its input once every command has answered. It uses the
// program's folders, so HOME and XDG_* pointing at a temporary folder isolate a run.
#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <QCoreApplication>
#include <QTimer>

#include "app/app_setup.h"
#include "app/dispatcher.h"
#include "core/app_state.h"
#include "core/host.h"
#include "models/json.h"

namespace tesserin {
namespace {

void write_line(const Json &line)
{
    std::cout << to_compact(line) << '\n' << std::flush;
}

// JSON text from the core, as a value; text that is not JSON stays a string.
Json value_of(const std::string &json_text)
{
    auto value = parse_strict(json_text);
    return value ? std::move(*value) : Json(json_text);
}

Json event_line(const std::string &name, Json payload)
{
    Json line = Json::object();
    line["event"] = name;
    line["payload"] = std::move(payload);
    return line;
}

// The shell without windows: page events and window operations become output lines, and the
// windows' visibility is kept just far enough for the commands that ask about it.
class RecordingHost : public Host {
  public:
    void emit_event(const std::string &name, const std::string &payload_json) override
    {
        write_line(event_line(name, value_of(payload_json)));
    }
    void restore_main_window() override
    {
        record("restore_main_window");
        bubble_visible_ = false;
        main_visible_ = true;
    }
    void enter_workspace() override { record("enter_workspace"); }
    void leave_workspace() override { record("leave_workspace"); }
    bool main_window_active() override { return main_visible_; }
    void quit_app() override { record("quit_app"); }
    void hide_main_window() override
    {
        record("hide_main_window");
        main_visible_ = false;
    }
    bool bubble_exists() override { return bubble_exists_; }
    bool bubble_visible() override { return bubble_visible_; }
    void show_bubble_window() override
    {
        record("show_bubble_window");
        bubble_exists_ = bubble_visible_ = true;
    }
    void show_bubble_menu() override { record("show_bubble_menu"); }
    Status prepare_toast_window() override
    {
        record("prepare_toast_window");
        return {};
    }
    bool show_toast_window() override
    {
        record("show_toast_window");
        return true;
    }
    void hide_bubble_toast() override { record("hide_bubble_toast"); }
    void run_later(std::chrono::milliseconds delay, std::function<void()> task) override
    {
        QTimer::singleShot(delay, &timers_, std::move(task));
    }
    void show_notification(const std::string &title, const std::string &body) override
    {
        Json payload = Json::object();
        payload["title"] = title;
        payload["body"] = body;
        write_line(event_line("host:show_notification", std::move(payload)));
    }

  private:
    static void record(const char *operation) { write_line(event_line(std::string("host:") + operation, nullptr)); }

    QObject timers_; // timers not yet run die with the host
    bool main_visible_ = false;
    bool bubble_exists_ = false;
    bool bubble_visible_ = false;
};

class Probe {
  public:
    explicit Probe(AppState &app) : app_(app) {}

    void add_line(std::string line)
    {
        lines_.push_back(std::move(line));
        run_lines();
    }

    void end_input()
    {
        input_ended_ = true;
        finish_when_done();
    }

  private:
    struct Slot {
        bool answered = false;
        Json line;
    };

    void run_lines()
    {
        while (!waiting_ && !lines_.empty()) {
            std::string line = std::move(lines_.front());
            lines_.pop_front();
            run_line(line);
        }
        finish_when_done();
    }

    void run_line(const std::string &text)
    {
        if (text.find_first_not_of(" \t\r") == std::string::npos)
            return;
        auto input = parse_strict(text);
        if (input && input->is_object() && input->contains("wait_ms")) {
            const auto ms = as_int64((*input)["wait_ms"]).value_or(0);
            waiting_ = true;
            QTimer::singleShot(std::chrono::milliseconds(std::max<std::int64_t>(ms, 0)), [this] {
                waiting_ = false;
                run_lines();
            });
            return;
        }

        Reply reply = next_reply();
        if (!input || !input->is_object() || !input->contains("cmd") || !(*input)["cmd"].is_string()) {
            reply.fail("probe: not a command line: " + text);
            return;
        }
        const std::string command = (*input)["cmd"].get<std::string>();
        std::string args = "{}";
        if (auto it = input->find("args"); it != input->end())
            args = it->is_string() ? it->get<std::string>() : to_compact(*it);
        if (!invoke_handler(app_, command, args, reply))
            reply.fail(command_not_found_text(command));
    }

    // A reply whose answer is written once every earlier command's answer has been written.
    Reply next_reply()
    {
        auto slot = std::make_shared<Slot>();
        slots_.push_back(slot);
        return Reply([this, slot](bool ok, const std::string &text) {
            Json reply = Json::object();
            reply["ok"] = ok;
            if (ok)
                reply["value"] = value_of(text);
            else
                reply["error"] = text;
            slot->line = Json::object();
            slot->line["reply"] = std::move(reply);
            slot->answered = true;
            flush_replies();
            finish_when_done();
        });
    }

    void flush_replies()
    {
        while (!slots_.empty() && slots_.front()->answered) {
            write_line(slots_.front()->line);
            slots_.pop_front();
        }
    }

    void finish_when_done()
    {
        if (input_ended_ && lines_.empty() && !waiting_ && slots_.empty())
            QCoreApplication::exit(0);
    }

    AppState &app_;
    std::deque<std::string> lines_;
    std::deque<std::shared_ptr<Slot>> slots_;
    bool waiting_ = false;
    bool input_ended_ = false;
};

} // namespace
} // namespace tesserin

int main(int argc, char **argv)
{
    using namespace tesserin;
    QCoreApplication application(argc, argv);

    RecordingHost host;
    AppState app;
    if (Status prepared = prepare_app_state(app); !prepared) {
        std::cerr << "[probe] 启动失败：" << prepared.error() << std::endl;
        return 1;
    }
    app.host = &host;

    Probe probe(app);
    // std::getline blocks, so stdin is read on its own thread and each line is handed to the
    // event loop, which keeps running timers and network replies in the meantime.
    QObject receiver;
    std::thread reader([&receiver, &probe] {
        std::string line;
        while (std::getline(std::cin, line))
            QMetaObject::invokeMethod(
                &receiver, [&probe, line] { probe.add_line(line); }, Qt::QueuedConnection);
        QMetaObject::invokeMethod(
            &receiver, [&probe] { probe.end_input(); }, Qt::QueuedConnection);
    });

    const int code = QCoreApplication::exec();
    reader.join();
    return code;
}
