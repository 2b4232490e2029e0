#include "context/permissions.h"

#include <algorithm>
#include <array>
#include <initializer_list>

#include <QString>
#include <QStringList>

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

constexpr std::array<std::string_view, 4> kOpenerSchemes = {"mailto:", "tel:", "http://", "https://"};

// Fields of a mail address that mail programs read as files to attach: a link in a message
// could otherwise put any file of the user's into a mail ready to send.
constexpr std::array<std::string_view, 2> kAttachmentFields = {"attach", "attachment"};

bool is_attachment_field(const QString &field)
{
    // The field name is compared as the mail program reads it: unescaped, in any case.
    const QString name = QUrl::fromPercentEncoding(field.section(QLatin1Char('='), 0, 0).toUtf8()).trimmed();
    return std::any_of(kAttachmentFields.begin(), kAttachmentFields.end(), [&](std::string_view attachment) {
        return name.compare(QLatin1String(attachment.data(), qsizetype(attachment.size())), Qt::CaseInsensitive) == 0;
    });
}

void drop_attachment_fields(QUrl &mail)
{
    QStringList kept = mail.query(QUrl::FullyEncoded).split(QLatin1Char('&'));
    kept.removeIf(is_attachment_field);
    kept.removeAll(QString());
    if (kept.isEmpty())
        mail.setQuery(QString());
    else
        mail.setQuery(kept.join(QLatin1Char('&')), QUrl::StrictMode);
}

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

std::optional<QUrl> opener_address(std::string_view url)
{
    const QString text = QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size()));
    // Compared on the text as given, so "HTTP://" or a scheme spelled with escapes does not
    // slip past the check while the system opener reads it another way.
    const auto scheme = std::find_if(kOpenerSchemes.begin(), kOpenerSchemes.end(),
                                     [&](std::string_view prefix) { return url.starts_with(prefix); });
    if (scheme == kOpenerSchemes.end())
        return std::nullopt;
    // Links in messages are written by people: tolerant parsing takes a space or a "|" as it
    // is meant, and the encoded form handed on carries no raw control character or line break.
    QUrl parsed(text, QUrl::TolerantMode);
    if (!parsed.isValid())
        return std::nullopt;
    if (parsed.scheme() == QLatin1String("http") || parsed.scheme() == QLatin1String("https")) {
        if (parsed.host().isEmpty())
            return std::nullopt;
    } else if (parsed.scheme() == QLatin1String("mailto") && parsed.hasQuery()) {
        drop_attachment_fields(parsed);
    }
    const QUrl handed = QUrl::fromEncoded(parsed.toEncoded(), QUrl::StrictMode);
    if (!handed.isValid())
        return std::nullopt;
    return handed;
}

bool opener_allows(std::string_view url)
{
    return opener_address(url).has_value();
}

std::string operation_refused_text(std::string_view operation)
{
    return "不允许的操作：" + std::string(operation);
}

} // namespace tesserin
