// Maivel, the e-mail network manager: runs beside the ZEK1 host. The
// application object does the whole start-up; the hidden main window and
// the shared windows are views of it. Without a display it runs on the
// offscreen platform, as a service.
#include "EML_NWM/Maivel.h"
#include "EML_NWM/windows/MaivelWindows.h"
#include "EML_NWM/windows/frmMaivel.h"
#include "common/ProgramStart.h"
#include "common/windows/ProgramApplication.h"

int main(int argc, char* argv[])
{
    ProgramApplication app("Maivel", argc, argv);
    InstallMaivelWindows();
    Maivel maivel;
    frmMaivel window(maivel);
    SubscribeMaivelWindows(maivel);
    // The e-mail queue is on disk as soon as an event is queued, so a
    // termination signal ends the event loop at once.
    // Taken from before the start-up, so a signal that comes while it runs
    // is served once the loop runs, instead of killing the program midway.
    CloseOnTerminationSignals(&maivel, [] { EndEventLoop(); });
    if (!maivel.Form_Load())
        return 0;
    return app.exec();
}
