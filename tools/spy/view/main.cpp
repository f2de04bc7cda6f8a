// w32spy-view: the spy in a window.
#include "spy_window.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    SpyWindow window(true);
    window.show();
    return app.exec();
}
