#include "EML_NWM/windows/MaivelWindows.h"

#include "EML_NWM/Maivel.h"
#include "EML_NWM/windows/MaivelHelp.h"
#include "EML_NWM/windows/frmEMLAbout.h"
#include "EML_NWM/windows/frmEMLHistoryRender.h"
#include "EML_NWM/windows/frmEMLRender.h"
#include "EML_NWM/windows/frmEMLRoutingEditor.h"
#include "EML_NWM/windows/frmEMLRoutingList.h"
#include "EML_NWM/windows/frmEMLSetUP.h"
#include "common/ErrorHandling.h"
#include "common/windows/CommonWindows.h"
#include "common/windows/FormRoutines.h"

void InstallMaivelWindows()
{
    SubscribeCommonWindows();
    FormRoutineHooks& form = FormHooks();
    form.setupTitle = "Email Client Setup";
    form.unloadSetupWindow = [] { frmEMLSetUP::Unload(); };
    form.unloadAboutWindow = [] { frmEMLAbout::Unload(); };
    form.helpTitle = MaivelHelpTitle();
    form.helpPage = MaivelHelpPage();
}

void SubscribeMaivelWindows(Maivel& program)
{
    QObject::connect(&program, &Maivel::RoutingListRequested, &program, [] { frmEMLRoutingList::ShowModeless(); });
    QObject::connect(&program, &Maivel::SetupRequested, &program, [&program] { frmEMLSetUP::ShowModeless(program); });
    QObject::connect(&program, &Maivel::AboutRequested, &program, [] { frmEMLAbout::ShowModeless(); });
    // After the main window, which shows itself on the same request.
    QObject::connect(&program, &Maivel::DeveloperWindowsRequested, &program, [&program] {
        frmEMLSetUP::ShowModeless(program);
        frmEMLAbout::ShowModeless();
        frmEMLRoutingList::ShowModeless();
        frmEMLRender::ShowModeless();
        frmEMLHistoryRender::ShowModeless();
    });
    // The editor, modal over the routing list, goes before the list. A
    // modal window of the set-up window or the list goes with its owner.
    QObject::connect(&program, &Maivel::SecondaryWindowsCloseRequested, &program, [] {
        SilentStep(frmEMLAbout::Unload);
        SilentStep(frmEMLSetUP::Unload);
        SilentStep(frmEMLRoutingEditor::Unload);
        SilentStep(frmEMLRoutingList::Unload);
    });
}
