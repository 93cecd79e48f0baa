// Tandrel, the PXO network manager: runs beside the ZEK1 host with a
// hidden main window; the application object does the work.
#include "PXO_NWM/Tandrel.h"
#include "PXO_NWM/windows/frmTandrel.h"
#include "common/ProgramStart.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    SelectOffscreenWithoutDisplay();
    QApplication app(argc, argv);
    // The hidden main window decides when the program ends, not the
    // closing of a window the host opened.
    QApplication::setQuitOnLastWindowClosed(false);
    Tandrel tandrel;
    frmTandrel window(tandrel);
    QObject::connect(&tandrel, &Tandrel::ShowDeveloperWindows, &window, [&window] { window.show(); });
    if (!tandrel.Start())
        return 0;
    CloseOnTerminationSignals(&tandrel, [&tandrel] {
        tandrel.Shutdown();
        QCoreApplication::quit();
    });
    return app.exec();
}
