// Brennor, the KVN network manager: runs beside the ZEK1 host. The
// application object does the work; the hidden main window and the
// configuration windows are views of it. Without a display it runs on the
// offscreen platform, as a service.
#include "KVN_NWM/Brennor.h"
#include "KVN_NWM/windows/BrennorWindows.h"
#include "KVN_NWM/windows/frmBrennor.h"
#include "common/ProgramStart.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/runtime/Clock.h"
#include "platform/sound/WindowBeep.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    SelectOffscreenWithoutDisplay("Brennor");
    InstallEventDispatcher();
    rt::ReadTimeZoneOnce();
    QApplication app(argc, argv);
    // The application object decides when the program ends, not the
    // closing of a window the host opened.
    QApplication::setQuitOnLastWindowClosed(false);
    sound::UseWindowSound();
    InstallBrennorWindows();
    Brennor brennor;
    frmBrennor window(brennor);
    if (!window.Form_Load())
        return 0;
    CloseOnTerminationSignals(&window, [&window] {
        window.close();
        EndEventLoop();
    });
    return app.exec();
}
