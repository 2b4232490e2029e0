/*
 * Serves the embedded pages and the web channel's client script to the web engine under the page
 * scheme. The constructor lists every file below ":/ui" once. For each GET request to the page
 * host, requestStarted maps the still-encoded URL path to a listed key and reads that resource. It
 * replies with the key's content type and adds a content security policy to HTML.
 */
#include "desktop/scheme_handler.h"

#include <QBuffer>
#include <QDirIterator>
#include <QFile>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlScheme>

#include "context/page_table.h"

namespace tesserin {

namespace {

const QString kPageRoot = QStringLiteral(":/ui");
const QString kChannelScriptKey = QStringLiteral("/qwebchannel.js");
const QString kChannelScriptResource = QStringLiteral(":/qtwebchannel/qwebchannel.js");

} // namespace

void register_page_scheme()
{
    QWebEngineUrlScheme scheme(kPageScheme);
    // Host syntax gives these URLs a host part, which requestStarted then requires to equal
    // kPageHost.
    scheme.setSyntax(QWebEngineUrlScheme::Syntax::Host);
    scheme.setFlags(QWebEngineUrlScheme::SecureScheme | QWebEngineUrlScheme::CorsEnabled);
    QWebEngineUrlScheme::registerScheme(scheme);
}

PageSchemeHandler::PageSchemeHandler(QObject *parent) : QWebEngineUrlSchemeHandler(parent)
{
    // The table is fixed at build time; listing it once makes every lookup an exact match
    // against known keys, never a path handed to the resource system.
    QDirIterator it(kPageRoot, QDir::Files, QDirIterator::Subdirectories);
    // Keys keep the leading slash: ":/ui/index.html" is stored as "/index.html", so kPageRoot +
    // key rebuilds the resource path.
    while (it.hasNext())
        pages_.insert(it.next().mid(kPageRoot.size()));
}

void PageSchemeHandler::requestStarted(QWebEngineUrlRequestJob *job)
{
    const QUrl url = job->requestUrl();
    if (url.host() != QLatin1String(kPageHost)) {
        job->fail(QWebEngineUrlRequestJob::UrlInvalid);
        return;
    }
    if (job->requestMethod() != "GET") {
        job->fail(QWebEngineUrlRequestJob::RequestDenied);
        return;
    }

    // The channel script is checked before the page table because it lives outside ":/ui" and so
    // is never listed.
    const QString encoded_path = url.path(QUrl::FullyEncoded);
    QString resource;
    QString key;
    if (encoded_path == kChannelScriptKey) {
        resource = kChannelScriptResource;
        key = kChannelScriptKey;
    } else {
        const auto resolved = resolve_page_path(encoded_path, [this](const QString &k) { return pages_.contains(k); });
        if (!resolved) {
            job->fail(QWebEngineUrlRequestJob::UrlNotFound);
            return;
        }
        key = *resolved;
        resource = kPageRoot + key;
    }

    QFile file(resource);
    // A key that cannot be opened is answered like an unknown one, as not found.
    if (!file.open(QIODevice::ReadOnly)) {
        job->fail(QWebEngineUrlRequestJob::UrlNotFound);
        return;
    }
    QByteArray data = file.readAll();
    const QByteArray type = page_content_type(key);
    if (type == "text/html")
        data = with_content_security_policy(data);

    auto *buffer = new QBuffer(job); // the job owns the body until the engine has read it
    buffer->setData(data);
    job->reply(type, buffer);
}

} // namespace tesserin
