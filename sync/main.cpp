// Orlaine, the file synchronisation service: runs from the host's folder,
// hidden unless the developer word is given or "show.me" asks for it.
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "common/windows/CommonWindows.h"
#include "common/windows/ProgramApplication.h"
#include "platform/durability/Replacements.h"
#include "sync/Orlaine.h"
#include "sync/windows/frmOrlaine.h"

namespace {
constexpr char Usage[] = R"(Usage: Orlaine [QUORLT]

Orlaine, the file synchronisation service: keeps the ZEK1 host's data files
in step between PCs over FTP.

The program folder is ZEK1_HOME when it is set (it must name an existing
folder), else the folder of the executable. One Orlaine runs per folder.

  QUORLT    the developer word, as the only argument: the window shown,
            and its "OK" ends the program
  --help    shows this text and ends
  --version shows the package's version and the program's own
            (the one in its logs) and ends

Any other argument is refused (status 2) before anything is started or
made in the program folder.

Logs, in System/ below the program folder: Orlaine.log (the event log),
Orlaine.err (errors) and ZEKSftp.log (the FTP dialogue, while
[Options] FTPTraceLogging=1 in sync.ini).
)";

// Where the program's own version shows, for --version.
constexpr char VersionShownWhere[] =
    "written in System/Orlaine.log and System/Orlaine.err (Orlaine tells the host no version)";
} // namespace

int main(int argc, char* argv[])
{
    ProgramApplication app("Orlaine", Usage, {VersionText(OrlaineProgram(false), '.'), VersionShownWhere}, argc, argv);
    SubscribeCommonWindows();
    // Its loop serves the site's PCs: sync.ini, analog.ctl and the kept
    // queue are synced and renamed on the sync threads, never on the loop.
    rt::InFlightReplacements().SetInBackground(true);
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
        return RefusedStartStatus();
    frmOrlaine window(service);
    QObject::connect(&service, &Orlaine::finished, &app, EndEventLoop);
    if (service.DeveloperMode())
        window.show();
    const int code = RunEventLoop();
    service.CloseDown();
    return code;
}
