#include <QApplication>

// Placeholder entry until the shell lands.
int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    return 0;
}
