#include "context/permissions.h"

#include <array>
#include <initializer_list>

#include <QString>
#include <QUrl>

namespace tesserin {

namespace {

struct Grant {
    std::string_view operation;
    std::initializer_list<std::string_view> windows;
};

// The main page uses notifications, the opener, the version, the updater and its drag
// regions; the bubble drags itself; the toast only clicks through to the main window.
const std::array kGrants = {
    Grant{"host:app.version", {"main"}},
    Grant{"host:notification.permission_state", {"main"}},
    Grant{"host:notification.request_permission", {"main"}},
    Grant{"host:notification.notify", {"main"}},
    Grant{"host:opener.open_url", {"main"}},
    Grant{"host:window.start_dragging", {"main", "bubble"}},
    Grant{"host:updater.check", {"main"}},
    Grant{"host:updater.download_and_install", {"main"}},
    Grant{"host:resources.close", {"main"}},
};

// The client's commands that windows other than the main one call; the main window calls all.
const std::array kCommandGrants = {
    Grant{"bubble_profile", {"main", "bubble"}},
    Grant{"bubble_badge", {"main", "bubble"}},
    Grant{"show_main_window", {"main", "bubble"}},
    Grant{"show_bubble_menu", {"main", "bubble"}},
    Grant{"bubble_toast_payload", {"main", "bubble-toast"}},
    Grant{"open_bubble_toast", {"main", "bubble-toast"}},
};

constexpr std::string_view kMainWindow = "main";

template <std::size_t N>
bool granted(const std::array<Grant, N> &grants, std::string_view window_label, std::string_view operation)
{
    for (const Grant &grant : grants) {
        if (grant.operation != operation)
            continue;
        for (std::string_view window : grant.windows)
            if (window == window_label)
                return true;
        return false;
    }
    return false;
}

} // namespace

bool host_operation_allowed(std::string_view window_label, std::string_view operation)
{
    return granted(kGrants, window_label, operation);
}

bool command_allowed(std::string_view window_label, std::string_view command)
{
    return window_label == kMainWindow || granted(kCommandGrants, window_label, command);
}

bool opener_allows(std::string_view url)
{
    const QString text = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
    const QUrl parsed(text, QUrl::StrictMode);
    if (!parsed.isValid())
        return false;
    // Compared on the text as given, so "HTTP://" or a scheme spelled with escapes does not
    // slip past the check while the system opener reads it another way.
    if (text.startsWith(QLatin1String("mailto:")) || text.startsWith(QLatin1String("tel:")))
        return true;
    if (text.startsWith(QLatin1String("http://")) || text.startsWith(QLatin1String("https://")))
        return !parsed.host().isEmpty();
    return false;
}

std::string operation_refused_text(std::string_view operation)
{
    return "不允许的操作：" + std::string(operation);
}

} // namespace tesserin
