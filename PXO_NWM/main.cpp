// Tandrel, the PXO network manager: runs beside the ZEK1 host. The
// application object does the work; the hidden main window is a view of
// it. Without a display it runs on the offscreen platform, as a service.
#include "PXO_NWM/PXONodeTable.h"
#include "PXO_NWM/Tandrel.h"
#include "PXO_NWM/windows/TandrelWindows.h"
#include "PXO_NWM/windows/frmPXONodes.h"
#include "PXO_NWM/windows/frmTandrel.h"
#include "common/ProgramStart.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/runtime/Clock.h"
#include "platform/sound/WindowBeep.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    SelectOffscreenWithoutDisplay("Tandrel");
    InstallEventDispatcher();
    rt::ReadTimeZoneOnce();
    QApplication app(argc, argv);
    // The application object decides when the program ends, not the
    // closing of a window the host opened.
    QApplication::setQuitOnLastWindowClosed(false);
    sound::UseWindowSound();
    InstallTandrelWindows();
    Tandrel tandrel;
    frmTandrel window(tandrel);
    QObject::connect(&tandrel, &Tandrel::ShowDeveloperWindows, &window, [&window] { window.show(); });
    // The node table's window: hidden until the host or developer mode
    // shows it, and kept for the whole run.
    frmPXONodes nodes(NodeTable(), tandrel.Supervision, tandrel.NodeReset, tandrel.Reverse);
    SubscribeTandrelWindows(tandrel, nodes);
    if (!tandrel.Start())
        return 0;
    // A termination signal ends the program as the main window's unload
    // does, so the shutdown steps run.
    CloseOnTerminationSignals(&tandrel, [&tandrel] {
        tandrel.Shutdown();
        EndEventLoop();
    });
    return app.exec();
}
