// Maivel, the e-mail network manager: runs beside the ZEK1 host. The
// application object does the whole start-up; the hidden main window and
// the shared windows are views of it. Without a display it runs on the
// offscreen platform, as a service.
#include "EML_NWM/Maivel.h"
#include "EML_NWM/clsEmailQ.h"
#include "EML_NWM/windows/MaivelWindows.h"
#include "EML_NWM/windows/frmMaivel.h"
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "common/windows/ProgramApplication.h"
#include "platform/durability/Replacements.h"

namespace {
constexpr char Usage[] = R"(Usage: Maivel [QUORLT]

Maivel, the e-mail network manager: turns the ZEK1 host's events into
e-mail for routing groups and mails history reports.

The program folder is ZEK1_HOME when it is set (it must name an existing
folder), else the folder of the executable. One Maivel runs per folder.

  QUORLT    the developer word, as the only argument: windows shown and a
            600 s host time-out
  --help    shows this text and ends
  --version shows the package's version and the program's own
            (the one in its logs) and ends

Any other argument is refused (status 2) before anything is started or
made in the program folder.

Logs, in System/ below the program folder: EMLNWM.Err (errors and the
start banner), EML.log and EMLTrace.Log (while Debug is on).
)";

// Where the program's own version shows, for --version.
constexpr char VersionShownWhere[] = "told to the host (its log, Temp/Current.Nwm) and written in System/EMLNWM.Err";
} // namespace

int main(int argc, char* argv[])
{
    ProgramApplication app("Maivel", Usage, {VersionText(MaivelProgram(false), '.'), VersionShownWhere}, argc, argv);
    // The loop serves the host and the mail server: it never waits for a
    // rewrite's sync. A start writes its settings key by key, hundreds of
    // them; made in place, each would hold the loop for a sync, a rename
    // and its folder's sync, and a termination signal with it.
    rt::InFlightReplacements().SetInBackground(true);
    InstallMaivelWindows();
    Maivel maivel;
    frmMaivel window(maivel);
    SubscribeMaivelWindows(maivel);
    // The e-mail queue is on disk as soon as an event is queued, so a
    // termination signal or the host's END ends the event loop at once; a
    // queue file still unwritten is tried once more as the loop ends, and
    // what it leaves is said.
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { EmailQ().File().SayAtStop(); });
    // Taken from before the start-up, so a signal that comes while it runs
    // is served once the loop runs, instead of killing the program midway.
    CloseOnTerminationSignals(&maivel, [] { EndEventLoop(); });
    if (!maivel.Form_Load())
        return RefusedStartStatus();
    return RunEventLoop();
}
