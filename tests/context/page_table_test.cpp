/*
 * Tests how page requests are mapped onto a table of packaged files, what content type each file
 * is served with, and how a Content-Security-Policy meta tag is added to served HTML.
 * resolve_page_path takes a request path and a lookup callback. It asks the callback whether
 * candidate keys exist and returns the key to serve, or nothing. The tests drive it through a
 * fixed set of keys, and one test records every key it asks about.
 */
#include <optional>
#include <string>

#include <QSet>
#include <gtest/gtest.h>

#include "context/page_table.h"
#include "support/case_names.h"

namespace tesserin {
namespace {

// Every key starts with "/", and "/index.html" is present, so in these cases a fallback always
// exists.
const QSet<QString> kPages = {"/index.html",
                              "/splash.html",
                              "/bubble.html",
                              "/toast.html",
                              "/assets/main-C-ENspS5.css",
                              "/assets/main-C-ENspS5.js",
                              "/docs/index.html"};

// Wraps resolve_page_path with a lookup into the given set, kPages unless a test passes its own.
std::optional<QString> resolve(const QString &path, const QSet<QString> &pages = kPages)
{
    return resolve_page_path(path, [&](const QString &key) { return pages.contains(key); });
}

struct PathCase {
    QString request;
    QString expected;
};

void PrintTo(const PathCase &c, std::ostream *os)
{
    *os << c.request.toStdString();
}

class ResolvePathTest : public ::testing::TestWithParam<PathCase> {};

// Asserts first because each case here must resolve, given that the table holds /index.html.
TEST_P(ResolvePathTest, ResolvesInsideTheTable)
{
    const std::optional<QString> key = resolve(GetParam().request);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(key->toStdString(), GetParam().expected.toStdString());
}

// Empty and "/" give the index, a missing ".html" is added, and a trailing slash is dropped. A
// directory gives its index.html. Escapes, including %2F, are decoded before segments are
// resolved, and ".." pops one segment but stops at the root. For example, "/../../etc/passwd"
// stays at the root as "/etc/passwd", is not in the table, and falls back to "/index.html". A NUL
// escape or invalid UTF-8 also falls back.
INSTANTIATE_TEST_SUITE_P(
    Cases, ResolvePathTest,
    ::testing::Values(PathCase{"/", "/index.html"}, PathCase{"", "/index.html"}, PathCase{"/splash", "/splash.html"},
                      PathCase{"/bubble/", "/bubble.html"}, PathCase{"/toast.html", "/toast.html"},
                      PathCase{"/docs", "/docs/index.html"},
                      PathCase{"/%61ssets/main-C-ENspS5.css", "/assets/main-C-ENspS5.css"},
                      // Missing files, below /assets/ too, get the main page.
                      PathCase{"/assets/missing-1234.js", "/index.html"}, PathCase{"/nothing/here", "/index.html"},
                      // Dot segments and encoded slashes never climb above the table's root.
                      PathCase{"/../../etc/passwd", "/index.html"}, PathCase{"/assets/../splash.html", "/splash.html"},
                      PathCase{"/assets/%2e%2e/%2e%2e/%2e%2e/bubble.html", "/bubble.html"},
                      PathCase{"/..%2F..%2F..%2Fetc%2Fpasswd", "/index.html"},
                      PathCase{"/assets%2Fmain-C-ENspS5.js", "/assets/main-C-ENspS5.js"},
                      PathCase{"/%2e%2e%2f%2e%2e%2fqtwebchannel%2fqwebchannel.js", "/index.html"},
                      PathCase{"//splash", "/splash.html"}, PathCase{"/./toast", "/toast.html"},
                      PathCase{"/splash.html%00.png", "/index.html"}, PathCase{"/%FF%FE", "/index.html"}));

// Without /index.html, a missing page resolves to nothing, while an existing page is still found.
TEST(ResolvePath, NothingWithoutAnIndex)
{
    EXPECT_FALSE(resolve("/missing", {"/splash.html"}).has_value());
    EXPECT_EQ(resolve("/splash", {"/splash.html"})->toStdString(), "/splash.html");
}

// The callback records every key asked and finds none, so all candidates are seen.
// "/a/%2e%2e/%2e%2e/..%2f../b" decodes to the segments a, .., .., .., .., b. The first ".." pops
// "a", the rest stop at the root, and the first key asked is "/b".
TEST(ResolvePath, NeverAsksForAKeyOutsideTheRoot)
{
    QStringList asked;
    resolve_page_path("/a/%2e%2e/%2e%2e/..%2f../b", [&](const QString &key) {
        asked << key;
        return false;
    });
    for (const QString &key : asked) {
        EXPECT_TRUE(key.startsWith('/')) << key.toStdString();
        EXPECT_FALSE(key.contains("..")) << key.toStdString();
        EXPECT_FALSE(key.contains("//")) << key.toStdString();
    }
    EXPECT_EQ(asked.first().toStdString(), "/b");
}

struct TypeCase {
    QString key;
    QByteArray type;
};

std::string describe(const TypeCase &c)
{
    return c.key.toStdString();
}

void PrintTo(const TypeCase &c, std::ostream *os)
{
    *os << testing::case_slug(describe(c));
}

class ContentTypeTest : public ::testing::TestWithParam<TypeCase> {};

// The type comes from the file extension alone, and an unknown one such as .bin gives
// application/octet-stream.
TEST_P(ContentTypeTest, ByExtension)
{
    EXPECT_EQ(page_content_type(GetParam().key), GetParam().type);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ContentTypeTest,
    ::testing::Values(TypeCase{"/index.html", "text/html"}, TypeCase{"/assets/a-1.js", "text/javascript"},
                      TypeCase{"/assets/a-1.css", "text/css"}, TypeCase{"/assets/icon-1.png", "image/png"},
                      TypeCase{"/assets/splash-1.jpg", "image/jpeg"}, TypeCase{"/assets/boy-1.mp3", "audio/mpeg"},
                      TypeCase{"/assets/logo-1.svg", "image/svg+xml"},
                      TypeCase{"/assets/x.bin", "application/octet-stream"}),
    testing::NamedByDescription{});

// The meta tag goes right after the opening head tag, found here in upper case and with an
// attribute, and before the first script. The doctype stays first, and the policy name appears
// only once.
TEST(ContentSecurityPolicy, FirstInTheHeadBeforeAnyScript)
{
    const QByteArray html = "<!doctype html>\n<html lang=\"zh-CN\">\n<HEAD data-x=\"1\">\n<script src=\"/a.js\">"
                            "</script><title>Tesserin</title></head><body></body></html>";
    const QByteArray served = with_content_security_policy(html);
    const qsizetype meta = served.indexOf("<meta http-equiv=\"Content-Security-Policy\"");
    ASSERT_GE(meta, 0);
    EXPECT_GT(meta, served.indexOf("<HEAD data-x=\"1\">"));
    EXPECT_LT(meta, served.indexOf("<script"));
    EXPECT_TRUE(served.startsWith("<!doctype html>"));
    EXPECT_TRUE(served.contains("script-src 'self';"));
    EXPECT_TRUE(served.contains("connect-src 'self';"));
    EXPECT_EQ(served.count("Content-Security-Policy"), 1);
}

// Non-ASCII text in the page must come through byte for byte after the tag is added.
TEST(ContentSecurityPolicy, KeepsNonAsciiText)
{
    const QByteArray html = "<html><head><title>资讯</title></head></html>";
    EXPECT_TRUE(with_content_security_policy(html).contains("<title>资讯</title>"));
}

} // namespace
} // namespace tesserin
