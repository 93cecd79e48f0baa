// Tickvane, the countdown display: shows the countdowns the host asks for
// in request files, and ends itself when none is left. Without a display
// the countdown still runs, and ends, unseen.
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "common/windows/CommonWindows.h"
#include "common/windows/ProgramApplication.h"
#include "countdown/Tickvane.h"
#include "countdown/windows/frmElvoraCountdown.h"

namespace {
constexpr char Usage[] = R"(Usage: Tickvane

Tickvane, the countdown display: counts down what the ZEK1 host's request
files in Temp/ ask for, and ends when no countdown is left.

The program folder is ZEK1_HOME when it is set (it must name an existing
folder), else the folder of the executable. One Tickvane runs per folder.
Tickvane has no developer word.

  --help    shows this text and ends
  --version shows the package's version and the program's own
            (the one in its logs) and ends

Any other argument is refused (status 2) before anything is started or
made in the program folder.

Log, in System/ below the program folder: Tickvane.err (failures and every
bad request or setting, naming the file, section and key).
)";

// Where the program's own version shows, for --version.
constexpr char VersionShownWhere[] = "written in System/Tickvane.err (Tickvane tells the host no version)";
} // namespace

int main(int argc, char* argv[])
{
    ProgramApplication app("Tickvane", Usage, {VersionText(Tickvane::Profile(), '.'), VersionShownWhere}, argc, argv,
                           ArgumentsTaken::None);
    SetProgram(Tickvane::Profile());
    SubscribeCommonWindows();
    Tickvane tickvane;
    frmElvoraCountdown window(tickvane.Countdown());
    QObject::connect(&tickvane, &Tickvane::finished, &app, EndEventLoop, Qt::QueuedConnection);
    // A termination signal ends the program as closing it in the session
    // would: at once, without the shutdown that saves the place (only the
    // countdown's own end does that), but with the lock released.
    // Taken from before the start-up, so a signal that comes while it runs
    // is served once the loop runs, instead of killing the program midway.
    CloseOnTerminationSignals(&tickvane, [] { EndEventLoop(); });
    if (!tickvane.Form_Load())
        return RefusedStartStatus();
    return RunEventLoop();
}
