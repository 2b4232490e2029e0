#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

namespace tesserin {

// The policy every page is served with. The pages load their own scripts and styles; they
// show pictures and play sounds from the service's addresses, data: and blob: URLs (the
// poster preview, QR codes), and talk to the service only through the bridge.
extern const char *const kContentSecurityPolicy;

// Resolves the path of a page request (as sent, percent-encoded; without query and
// fragment) to the key of a page file ("/index.html", "/assets/x.js"). Candidates, first
// hit wins: the path, the path + ".html", the path + "/index.html", "/index.html".
// Dot segments are resolved inside the table's root, so no request names a key outside it.
std::optional<QString> resolve_page_path(const QString &encoded_path,
                                         const std::function<bool(const QString &key)> &has_page);

// The content type of a page file, by its extension.
QByteArray page_content_type(const QString &key);

// The HTML with the content-security-policy meta element as the first child of its head,
// ahead of every script (the engine offers no response headers for custom schemes).
QByteArray with_content_security_policy(const QByteArray &html);

} // namespace tesserin
