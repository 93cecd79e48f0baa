// Maivel, the e-mail network manager: runs beside the ZEK1 host. The
// application object does the whole start-up; the hidden main window and
// the shared windows are views of it. Without a display it runs on the
// offscreen platform, as a service.
#include "EML_NWM/Maivel.h"
#include "EML_NWM/windows/MaivelWindows.h"
#include "EML_NWM/windows/frmMaivel.h"
#include "common/ProgramStart.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/runtime/Clock.h"
#include "platform/sound/WindowBeep.h"

#include <QApplication>

int main(int argc, char* argv[])
{
    SelectOffscreenWithoutDisplay("Maivel");
    InstallEventDispatcher();
    rt::ReadTimeZoneOnce();
    QApplication app(argc, argv);
    // The application object decides when the program ends, not the
    // closing of a window the host opened.
    QApplication::setQuitOnLastWindowClosed(false);
    sound::UseWindowSound();
    InstallMaivelWindows();
    Maivel maivel;
    frmMaivel window(maivel);
    SubscribeMaivelWindows(maivel);
    if (!maivel.Form_Load())
        return 0;
    // The e-mail queue is on disk as soon as an event is queued, so a
    // termination signal ends the event loop at once.
    CloseOnTerminationSignals(&maivel, [] { EndEventLoop(); });
    return app.exec();
}
