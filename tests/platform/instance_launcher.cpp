// A launch of the program reduced to its one-instance guard, for the tests that race several
// launches of one profile. It waits for a line on stdin before it decides, so that a test can
// let all launches go at the same moment, then says on stdout what it became:
//   "first" when it runs, "handed over" when it asked a running one and ends (exit code 0).
// A running one writes "reopened" for every later launch and ends when stdin ends. Started with
// --listen-on-request it takes the profile but listens only once it reads the line "listen",
// as a program that is still starting.
#include <cstdio>
#include <string>
#include <string_view>

#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include "platform/single_instance.h"

namespace {

constexpr std::string_view kListenOnRequest = "--listen-on-request";
constexpr std::size_t kStdinBuffer = 256;

// One byte at a time, so that nothing after the line is taken from the notifier below.
bool read_line()
{
    char c = 0;
    while (::read(STDIN_FILENO, &c, 1) == 1)
        if (c == '\n')
            return true;
    return false;
}

void say(const char *line)
{
    std::printf("%s\n", line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s PROFILE [%s]\n", argv[0], kListenOnRequest.data());
        return 2;
    }
    const bool listen_on_request = argc > 2 && argv[2] == kListenOnRequest;
    if (!read_line())
        return 2;

    tesserin::SingleInstance instance{QString::fromLocal8Bit(argv[1])};
    if (instance.hand_over_to_running()) {
        say("handed over");
        return 0;
    }
    say("first");
    const auto listen = [&instance] { instance.listen([] { say("reopened"); }); };
    if (!listen_on_request)
        listen();

    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    std::string pending;
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[kStdinBuffer];
        const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(count));
        for (std::size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            if (pending.compare(0, end, "listen") == 0)
                listen();
            pending.erase(0, end + 1);
        }
    });
    return QCoreApplication::exec();
}
