// The floor the start-up benchmark compares against: a bare web-engine window showing one
// empty page. Prints "[floor] page loaded" on standard error when the page has loaded.
#include <cstdio>
#include <unistd.h>

#include <QApplication>
#include <QWebEngineView>

int main(int argc, char **argv)
{
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QWebEngineView view;
    QObject::connect(&view, &QWebEngineView::loadFinished,
                     [](bool ok) { std::fprintf(stderr, "[floor] page loaded %d\n", ok ? 1 : 0); });
    view.resize(420, 680);
    view.setHtml(QStringLiteral("<!doctype html><html><head><title>floor</title></head><body></body></html>"));
    view.show();
    return QApplication::exec();
}
