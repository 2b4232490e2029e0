#include "context/page_table.h"

#include <QRegularExpression>
#include <QStringList>

namespace tesserin {

const char *const kContentSecurityPolicy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
    "img-src 'self' data: blob: http: https:; media-src 'self' data: blob: http: https:; "
    "font-src 'self' data:; connect-src 'self'; object-src 'none'; frame-src 'none'; "
    "base-uri 'self'; form-action 'none'";

namespace {

const QString kIndexKey = QStringLiteral("/index.html");

// Joins the segments of a decoded path, resolving "." and ".." without ever climbing above
// the root; an encoded "/" is a separator like any other once decoded.
QString normalised_key(const QString &decoded)
{
    QStringList kept;
    for (const QString &segment : decoded.split(QLatin1Char('/'))) {
        if (segment.isEmpty() || segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(segment);
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

} // namespace

std::optional<QString> resolve_page_path(const QString &encoded_path,
                                         const std::function<bool(const QString &key)> &has_page)
{
    QString path = encoded_path;
    if (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    const QString decoded = QString::fromUtf8(QByteArray::fromPercentEncoding(path.toUtf8()));
    if (decoded.contains(QChar(0)))
        return has_page(kIndexKey) ? std::optional<QString>(kIndexKey) : std::nullopt;

    const QString key = normalised_key(decoded);
    QStringList candidates;
    if (key != QLatin1String("/")) {
        candidates << key << key + QStringLiteral(".html") << key + QStringLiteral("/index.html");
    }
    candidates << kIndexKey;
    for (const QString &candidate : candidates)
        if (has_page(candidate))
            return candidate;
    return std::nullopt;
}

QByteArray page_content_type(const QString &key)
{
    const QString lower = key.toLower();
    struct Kind {
        const char *suffix;
        const char *type;
    };
    static const Kind kinds[] = {
        {".html", "text/html"},        {".js", "text/javascript"}, {".mjs", "text/javascript"},
        {".css", "text/css"},          {".png", "image/png"},      {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},       {".svg", "image/svg+xml"},  {".gif", "image/gif"},
        {".webp", "image/webp"},       {".ico", "image/x-icon"},   {".mp3", "audio/mpeg"},
        {".json", "application/json"}, {".woff2", "font/woff2"},   {".woff", "font/woff"},
        {".wasm", "application/wasm"}, {".txt", "text/plain"},
    };
    for (const Kind &kind : kinds)
        if (lower.endsWith(QLatin1String(kind.suffix)))
            return kind.type;
    return "application/octet-stream";
}

QByteArray with_content_security_policy(const QByteArray &html)
{
    const QByteArray meta =
        QByteArray("<meta http-equiv=\"Content-Security-Policy\" content=\"") + kContentSecurityPolicy + "\">";
    static const QRegularExpression head(QStringLiteral("<head(\\s[^>]*)?>"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QString text = QString::fromUtf8(html);
    const QRegularExpressionMatch match = head.match(text);
    if (!match.hasMatch())
        return meta + html;
    QString result = text;
    result.insert(match.capturedEnd(), QString::fromUtf8(meta));
    return result.toUtf8();
}

} // namespace tesserin
