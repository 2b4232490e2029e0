#pragma once

#include <functional>

#include <QString>
#include <QWebEnginePage>
#include <QWebEngineView>

class QWebChannel;

namespace tesserin {

class Bridge;

// A page of ours: stays on app://localhost, opens no windows, hands allowed external
// addresses to the system opener.
class WebPage final : public QWebEnginePage {
    Q_OBJECT
  public:
    WebPage(QWebEngineProfile *profile, const QString &label, QObject *parent);

    const QString &label() const { return label_; }

  protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool is_main_frame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message, int line,
                                  const QString &source) override;

  private:
    QString label_;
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
