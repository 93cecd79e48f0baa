/*
 * Connects this program's windows to the core's hook tables. InstallTandrelWindows fills in the
 * static show and unload routines of the setup, test box and about windows, plus the form
 * routines' titles and help page. SubscribeTandrelWindows runs later, once main has made the node
 * table window, and binds that window by reference.
 */
#include "PXO_NWM/windows/TandrelWindows.h"

#include "PXO_NWM/PXONetManager.h"
#include "PXO_NWM/Tandrel.h"
#include "PXO_NWM/windows/TandrelHelp.h"
#include "PXO_NWM/windows/frmPXOAbout.h"
#include "PXO_NWM/windows/frmPXONodes.h"
#include "PXO_NWM/windows/frmPXOSetUP.h"
#include "PXO_NWM/windows/frmPXOTestBox.h"
#include "common/Hooks.h"
#include "common/windows/CommonWindows.h"
#include "common/windows/FormRoutines.h"

namespace {
// Shown, made topmost, then raised, so a hidden or buried node table comes to the front.
void showNodes(frmPXONodes& nodes)
{
    nodes.show();
    MakeFormTopmost(&nodes);
    nodes.raise();
}
} // namespace

void InstallTandrelWindows()
{
    SubscribeCommonWindows();
    PXOWindowHooks& hooks = WindowHooks();
    hooks.ShowSetup = frmPXOSetUP::ShowModeless;
    hooks.UnloadSetup = frmPXOSetUP::Unload;
    hooks.ShowTestBox = frmPXOTestBox::ShowModeless;
    hooks.UnloadTestBox = frmPXOTestBox::Unload;
    hooks.ShowAbout = frmPXOAbout::ShowModeless;
    hooks.UnloadAbout = frmPXOAbout::Unload;
    FormRoutineHooks& form = FormHooks();
    form.setupTitle = "TCP v2 Setup";
    // These lambdas read WindowHooks() when they are called rather than copying the routine now,
    // so a later change to the hook is followed.
    form.unloadSetupWindow = [] { RunHook(WindowHooks().UnloadSetup); };
    form.unloadAboutWindow = [] { RunHook(WindowHooks().UnloadAbout); };
    form.helpTitle = TandrelHelpTitle();
    form.helpPage = TandrelHelpPage();
}

void SubscribeTandrelWindows(Tandrel& program, frmPXONodes& nodes)
{
    // Holds a reference to the window; it is valid only while that window lives, and main keeps it
    // for the whole run.
    WindowHooks().ShowNodes = [&nodes] { showNodes(nodes); };
    // With nodes as the context object, Qt drops this connection if the window is destroyed.
    // Developer mode opens all four windows at once.
    QObject::connect(&program, &Tandrel::ShowDeveloperWindows, &nodes, [&nodes] {
        frmPXOSetUP::ShowModeless();
        frmPXOTestBox::ShowModeless();
        frmPXOAbout::ShowModeless();
        showNodes(nodes);
    });
}
