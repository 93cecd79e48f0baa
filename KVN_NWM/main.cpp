// Brennor, the KVN network manager: runs beside the ZEK1 host. The
// application object does the work; the hidden main window and the
// configuration windows are views of it. Without a display it runs on the
// offscreen platform, as a service.
#include "KVN_NWM/Brennor.h"
#include "KVN_NWM/windows/BrennorWindows.h"
#include "KVN_NWM/windows/frmBrennor.h"
#include "common/ProgramStart.h"
#include "common/windows/ProgramApplication.h"

int main(int argc, char* argv[])
{
    ProgramApplication app("Brennor", argc, argv);
    InstallBrennorWindows();
    Brennor brennor;
    frmBrennor window(brennor);
    // Taken from before the start-up, so a signal that comes while it runs
    // is served once the loop runs, instead of killing the program midway.
    CloseOnTerminationSignals(&window, [&window] {
        window.close();
        EndEventLoop();
    });
    if (!window.Form_Load())
        return 0;
    return app.exec();
}
