#include <algorithm>
#include <cstdio>
#include <string_view>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QLoggingCategory>

#include "app/app_setup.h"
#include "context/config.h"
#include "desktop/quit_signals.h"
#include "desktop/render_path.h"
#include "desktop/scheme_handler.h"
#include "desktop/shell.h"
#include "desktop/start_trace.h"
#include "platform/single_instance.h"

namespace {

// Engine switches of our own:
// - every page of ours is one site, so one renderer process serves all windows instead of
//   one per window (the bubble and toast would otherwise each cost a full renderer);
// - the engine's own texts (file input and the like) in the pages' language.
const char *const kEngineSwitches[] = {"--process-per-site", "--lang=zh-CN"};
constexpr const char *kEngineFlagsVariable = "QTWEBENGINE_CHROMIUM_FLAGS";
constexpr std::string_view kEngineSeparator = "--webEngineArgs";

// Qt 6.4 takes the engine's switches either from QTWEBENGINE_CHROMIUM_FLAGS or, only when that
// is unset, from the arguments after --webEngineArgs. Set flags would hide arguments of ours, so
// ours join the flags then; otherwise they join the arguments and the caller's flags stay.
std::vector<char *> with_engine_switches(int argc, char **argv)
{
    std::vector<char *> arguments(argv, argv + argc);
    if (qEnvironmentVariableIsSet(kEngineFlagsVariable)) {
        QByteArray flags = qgetenv(kEngineFlagsVariable);
        const QList<QByteArray> present = flags.split(' ');
        for (const char *engine_switch : kEngineSwitches)
            if (!present.contains(QByteArray(engine_switch)))
                flags += ' ' + QByteArray(engine_switch);
        qputenv(kEngineFlagsVariable, flags);
    } else {
        if (std::find(arguments.begin(), arguments.end(), kEngineSeparator) == arguments.end())
            arguments.push_back(const_cast<char *>(kEngineSeparator.data()));
        for (const char *engine_switch : kEngineSwitches)
            arguments.push_back(const_cast<char *>(engine_switch));
    }
    arguments.push_back(nullptr);
    return arguments;
}

} // namespace

int main(int argc, char **argv)
{
    tesserin::trace_start("main entered");
    // The engine's sandbox refuses to start as root; nothing else would change that.
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");

    // The engine prints its graphics set-up as info lines at every start; warnings and errors still
    // show, and QT_LOGGING_RULES from the environment overrides this.
    QLoggingCategory::setFilterRules(QStringLiteral("qt.webenginecontext.info=false"));

    tesserin::register_page_scheme(); // before QApplication, or the pages get no origin
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    std::vector<char *> arguments = with_engine_switches(argc, argv);
    int argument_count = static_cast<int>(arguments.size()) - 1;

    QApplication application(argument_count, arguments.data());
    tesserin::trace_start("application created");
    tesserin::choose_render_path();
    tesserin::trace_start("render path chosen");
    const tesserin::ContextConfig &config = tesserin::context_config();
    QApplication::setApplicationName(QString::fromStdString(config.product_name));
    QApplication::setApplicationVersion(QString::fromStdString(config.version));
    QApplication::setDesktopFileName(QString::fromStdString(config.identifier));
    // Closing the main window hides it into the bubble; only the quit paths end the program.
    QApplication::setQuitOnLastWindowClosed(false);

    const auto directories = tesserin::resolve_app_directories(config.identifier);
    tesserin::SingleInstance instance(directories ? QString::fromStdString(directories->data_dir.string())
                                                  : QString::fromStdString(config.identifier));
    if (instance.hand_over_to_running())
        return 0;
    // Listening before the shell starts keeps the wait of a launch right behind this one short;
    // its request waits in the socket until the event loop runs, when the shell exists.
    tesserin::Shell *running_shell = nullptr;
    instance.listen([&running_shell] {
        if (running_shell != nullptr)
            running_shell->restore_main_window();
    });
    tesserin::trace_start("single instance checked");

    tesserin::quit_on_termination_signals();

    int exit_code = 0;
    {
        tesserin::Shell shell;
        if (const tesserin::Status started = shell.start(); !started) {
            std::fprintf(stderr, "[start] 应用启动失败：%s\n", started.error().c_str());
            return 1;
        }
        running_shell = &shell;
        tesserin::trace_start("event loop");
        exit_code = QApplication::exec();
        running_shell = nullptr;
    }
    return exit_code;
}
