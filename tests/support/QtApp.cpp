#include "support/QtApp.h"

#include <QApplication>

QApplication& QtApp()
{
    static int argc = 1;
    static char name[] = "zek1-test";
    static char* argv[] = {name, nullptr};
    // Lives until the test program ends: destroying it among the static
    // objects at exit would come after some of Qt's own are gone.
    static QApplication* app = new QApplication(argc, argv);
    return *app;
}
