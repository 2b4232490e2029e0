#pragma once

#include <functional>

#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>

class QWebChannel;

namespace tesserin {

class Bridge;

// A page of ours: stays on its own page, opens no windows and hands nothing to the system. An
// outside address leaves only through the opener, which the pages call on the user's click; a
// navigation that gets past the refusal (about:blank commits without asking) is brought back.
class WebPage final : public QWebEnginePage {
    Q_OBJECT
  public:
    WebPage(QWebEngineProfile *profile, const QString &label, QObject *parent);

    const QString &label() const { return label_; }
    // The page this window shows; the only one its main frame may be at.
    void set_home(const QUrl &home) { home_ = home; }

  protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool is_main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override;

  private:
    void return_home_if_away(const QUrl &url);

    QString label_;
    QUrl home_;
};

// One top-level window showing one of our pages. The label is the key by which the shell
// finds it; the close and focus handlers are the shell's.
class WebWindow final : public QWebEngineView {
    Q_OBJECT
  public:
    WebWindow(QWebEngineProfile *profile, const QString &label);

    const QString &label() const { return label_; }
    WebPage *web_page() const { return page_; }
    Bridge *bridge() const { return bridge_; }

    // Answers whether a close request may go ahead; without a handler it may.
    std::function<bool()> on_close_request;
    std::function<void(bool focused)> on_focus_change;

    void load_page(const QString &page_path);

  protected:
    void closeEvent(QCloseEvent *event) override;
    bool event(QEvent *event) override;

  private:
    QString label_;
    WebPage *page_ = nullptr;
    QWebChannel *channel_ = nullptr;
    Bridge *bridge_ = nullptr;
};

} // namespace tesserin
