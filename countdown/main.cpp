// Tickvane, the countdown display: shows the countdowns the host asks for
// in request files, and ends itself when none is left.
#include "common/Program.h"
#include "countdown/Tickvane.h"
#include "countdown/windows/frmElvoraCountdown.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    // Without a display the countdown still runs, and ends, unseen.
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")
        && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    SetProgram(Tickvane::Profile());
    Tickvane tickvane;
    frmElvoraCountdown window(tickvane.Countdown());
    QObject::connect(&tickvane, &Tickvane::finished, &app, &QCoreApplication::quit, Qt::QueuedConnection);
    if (!tickvane.Form_Load())
        return 0;
    return app.exec();
}
