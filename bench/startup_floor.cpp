// The floor the start-up benchmark compares against: bare web-engine windows, each showing one
// empty page (one window unless "--windows N" asks for more). Prints "[floor] page loaded" on
// standard error when the first page has loaded.
#include <cstdio>
#include <cstring>
#include <memory>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QWebEngineView>

int main(int argc, char **argv)
{
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    int window_count = 1;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--windows") == 0)
            window_count = std::max(1, std::atoi(argv[i + 1]));
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    std::vector<std::unique_ptr<QWebEngineView>> views;
    for (int i = 0; i < window_count; ++i) {
        auto view = std::make_unique<QWebEngineView>();
        if (i == 0)
            QObject::connect(view.get(), &QWebEngineView::loadFinished,
                             [](bool ok) { std::fprintf(stderr, "[floor] page loaded %d\n", ok ? 1 : 0); });
        view->resize(420, 680);
        view->move(40 * i, 40 * i);
        view->setHtml(QStringLiteral("<!doctype html><html><head><title>floor</title></head><body></body></html>"));
        view->show();
        views.push_back(std::move(view));
    }
    return QApplication::exec();
}
