#pragma once

#include <QImage>
#include <QWidget>

class QWebEngineView;

namespace tesserin {

// A web view's window shown for the first time is blank until the display server, then the
// toolkit, then the engine have each drawn once. The cover shows a picture through all three:
// as the native window's own background (before the first paint), then as a widget above the
// page, until the page has drawn and that frame has reached the window. Then it goes.
class FirstFrameCover final : public QWidget {
    Q_OBJECT
  public:
    static void attach(QWebEngineView *view, const QImage &picture);

  protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

  private:
    FirstFrameCover(QWebEngineView *view, const QImage &picture);
    void uncover_when_ready();
    void uncover();

    QWebEngineView *view_;
    QImage picture_;
    bool page_loaded_ = false;
    bool uncovering_ = false;
};

} // namespace tesserin
