// showwindow: shows one of the windows that no program of the system opens
// by itself, as its owner would, so that scripts/screenshots can picture
// it beside the others. It runs in the program folder ZEK1_HOME.
//
//   showwindow warning          the shared warning dialog
//   showwindow critical-error   Maivel's critical-error window, raised by
//                               its alarm as an owner asking for it would
//
// It ends when its window closes or on SIGTERM.
#include "EML_NWM/Maivel.h"
#include "EML_NWM/NWMCriticalError.h"
#include "EML_NWM/windows/frmNWMCriticalError.h"
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "common/windows/frmElvoraWarning.h"

#include <QApplication>
#include <QTextEdit>
#include <cstdio>

namespace {

int showWarning(QApplication& app)
{
    frmElvoraWarning dialog;
    dialog.WarningTag = "Example";
    dialog.rtfWarning->setPlainText("A warning for the operator: its opener sets this text. No program of this system "
                                    "opens this window.");
    dialog.show();
    QObject::connect(&dialog, &QDialog::finished, &app, EndEventLoop);
    return RunEventLoop();
}

int showCriticalError()
{
    SetProgram(MaivelProgram(false));
    NWMCriticalError alarm;
    frmNWMCriticalError window(alarm);
    alarm.bNCEErrorRequired = true;
    alarm.tmrNCECheck_Timer();
    return RunEventLoop();
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    CloseOnTerminationSignals(&app, EndEventLoop);
    const QStringList arguments = QApplication::arguments();
    const QString which = arguments.size() == 2 ? arguments[1] : QString();
    if (which == "warning")
        return showWarning(app);
    if (which == "critical-error")
        return showCriticalError();
    std::fputs("usage: showwindow warning | critical-error\n", stderr);
    return 2;
}
