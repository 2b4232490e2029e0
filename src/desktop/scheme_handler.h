#pragma once

#include <QSet>
#include <QString>
#include <QWebEngineUrlSchemeHandler>

namespace tesserin {

inline constexpr const char *kPageScheme = "app";
inline constexpr const char *kPageHost = "localhost";

// Registers the page scheme with the engine; must run before QApplication exists.
void register_page_scheme();

// Serves the embedded pages (resources below ":/ui") at app://localhost/…, and the web
// channel's client script at /qwebchannel.js.
class PageSchemeHandler final : public QWebEngineUrlSchemeHandler {
  public:
    explicit PageSchemeHandler(QObject *parent = nullptr);

    void requestStarted(QWebEngineUrlRequestJob *job) override;

  private:
    QSet<QString> pages_; // keys such as "/index.html"
};

} // namespace tesserin
