// Orlaine, the file synchronisation service: runs from the host's folder,
// hidden unless the developer word is given or "show.me" asks for it.
#include "common/ProgramStart.h"
#include "common/windows/CommonWindows.h"
#include "common/windows/ProgramApplication.h"
#include "sync/Orlaine.h"
#include "sync/windows/frmOrlaine.h"

int main(int argc, char* argv[])
{
    ProgramApplication app("Orlaine", argc, argv);
    SubscribeCommonWindows();
    Orlaine service(IsDeveloperWord(QCoreApplication::arguments()));
    // A termination signal (system shutdown, logging off) closes the service
    // as Windows does, so the orderly stop runs.
    // Taken from before the start-up, so a signal that comes while it runs
    // is served once the loop runs, instead of killing the program midway.
    CloseOnTerminationSignals(&service, [&service] {
        service.CloseDown();
        EndEventLoop();
    });
    if (!service.Start())
        return 0;
    frmOrlaine window(service);
    QObject::connect(&service, &Orlaine::finished, &app, EndEventLoop);
    if (service.DeveloperMode())
        window.show();
    const int code = app.exec();
    service.CloseDown();
    return code;
}
