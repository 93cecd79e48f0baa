// Brennor, the KVN network manager: runs beside the ZEK1 host. The
// application object does the work; the hidden main window and the
// configuration windows are views of it. Without a display it runs on the
// offscreen platform, as a service.
#include "KVN_NWM/Brennor.h"
#include "KVN_NWM/windows/BrennorWindows.h"
#include "KVN_NWM/windows/frmBrennor.h"
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "common/windows/ProgramApplication.h"
#include "platform/durability/Replacements.h"

namespace {
constexpr char Usage[] = R"(Usage: Brennor [QUORLT]

Brennor, the KVN network manager: links the ZEK1 host to KVN field modules.

The program folder is ZEK1_HOME when it is set (it must name an existing
folder), else the folder of the executable. One Brennor runs per folder.

  QUORLT    the developer word, as the only argument: no host link at
            start, a 600 s host time-out, and the main window shown with
            the set-up, about and node list windows
  --help    shows this text and ends
  --version shows the package's version and the program's own
            (the one in its logs) and ends

Any other argument is refused (status 2) before anything is started or
made in the program folder.

Logs, in System/ below the program folder: KVNNWM.Err (errors and the
start banner), KVN.log (while [SetUp] Debug=1 in KVNMan.ini), KvnTrfc.log
(traffic, while switched on) and KvnStats.log (daily traffic counters).
)";

// Where the program's own version shows, for --version.
constexpr char VersionShownWhere[] =
    "told to the host (its log, Temp/Current.Nwm), sent in the banner a module asks for and "
    "written in System/KVNNWM.Err";
} // namespace

int main(int argc, char* argv[])
{
    ProgramApplication app("Brennor", Usage, {VersionText(BrennorProgram(false), '.'), VersionShownWhere}, argc, argv);
    // The loop serves the peers: it never waits for a rewrite's sync.
    rt::InFlightReplacements().SetInBackground(true);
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
        return RefusedStartStatus();
    return RunEventLoop();
}
