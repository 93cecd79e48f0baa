// Tandrel, the PXO network manager: runs beside the ZEK1 host. The
// application object does the work; the hidden main window is a view of
// it. Without a display it runs on the offscreen platform, as a service.
#include "PXO_NWM/PXONodeTable.h"
#include "PXO_NWM/Tandrel.h"
#include "PXO_NWM/windows/TandrelWindows.h"
#include "PXO_NWM/windows/frmPXONodes.h"
#include "PXO_NWM/windows/frmTandrel.h"
#include "PXO_NWM/PXONetManager.h"
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "common/windows/ProgramApplication.h"
#include "platform/durability/Replacements.h"

namespace {
constexpr char Usage[] = R"(Usage: Tandrel [QUORLT]

Tandrel, the PXO network manager: links the ZEK1 host to PXO nodes.

The program folder is ZEK1_HOME when it is set (it must name an existing
folder), else the folder of the executable. One Tandrel runs per folder.

  QUORLT    the developer word, as the only argument: no host link at
            start and the main window shown
  --help    shows this text and ends
  --version shows the package's version and the program's own
            (the one in its logs) and ends

Any other argument is refused (status 2) before anything is started or
made in the program folder.

Logs, in System/ below the program folder: PXONWM.Err (errors, bad frames
and settings, expired commands) and PXO.log (while [Setup] Debug is set in
PXOMan.ini).
)";

// Where the program's own version shows, for --version.
constexpr char VersionShownWhere[] = "told to the host (its log, Temp/Current.Nwm) and written in System/PXONWM.Err";
} // namespace

int main(int argc, char* argv[])
{
    ProgramApplication app("Tandrel", Usage, {VersionText(TandrelProgram(false), '.'), VersionShownWhere}, argc, argv);
    // The loop serves the peers: it never waits for a rewrite's sync.
    rt::InFlightReplacements().SetInBackground(true);
    InstallTandrelWindows();
    Tandrel tandrel;
    frmTandrel window(tandrel);
    QObject::connect(&tandrel, &Tandrel::ShowDeveloperWindows, &window, [&window] { window.show(); });
    // The node table's window: hidden until the host or developer mode
    // shows it, and kept for the whole run.
    frmPXONodes nodes(NodeTable(), tandrel.Supervision, tandrel.NodeReset, tandrel.Reverse);
    SubscribeTandrelWindows(tandrel, nodes);
    // A termination signal ends the program as the main window's unload
    // does, so the shutdown steps run.
    // Taken from before the start-up, so a signal that comes while it runs
    // is served once the loop runs, instead of killing the program midway.
    CloseOnTerminationSignals(&tandrel, [&tandrel] {
        tandrel.Shutdown();
        EndEventLoop();
    });
    if (!tandrel.Start())
        return RefusedStartStatus();
    return RunEventLoop();
}
