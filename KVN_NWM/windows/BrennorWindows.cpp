/*
 * Wires Brennor's own windows into the hook tables that the core and the shared form routines
 * call, so those callers can show or unload a window without knowing its class.
 * InstallBrennorWindows subscribes the shared windows first and then fills each show or unload
 * hook. A hook either points at a window's static routine or is a small lambda that finds the
 * window through OpenNodesWindow or OpenPropertiesWindow and skips it when it is closed.
 */
#include "KVN_NWM/windows/BrennorWindows.h"

#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/windows/BrennorHelp.h"
#include "KVN_NWM/windows/OpenWindows.h"
#include "KVN_NWM/windows/frmKVNAbout.h"
#include "KVN_NWM/windows/frmKVNDiscovery.h"
#include "KVN_NWM/windows/frmKVNNodes.h"
#include "KVN_NWM/windows/frmKVNProperties.h"
#include "KVN_NWM/windows/frmKVNSetUP.h"
#include "KVN_NWM/windows/frmKVNTestBox.h"
#include "common/Hooks.h"
#include "common/windows/CommonWindows.h"
#include "common/windows/FormRoutines.h"

namespace {

// Showing the open node list brings it forward.
void showNodes() { ShowSingleForm(OpenNodesWindow(), [] { return new frmKVNNodes; }, FormFocus::Take); }

} // namespace

void InstallBrennorWindows()
{
    SubscribeCommonWindows();
    KVNWindowHooks& hooks = WindowHooks();
    hooks.ShowSetup = frmKVNSetUP::ShowModeless;
    hooks.UnloadSetup = frmKVNSetUP::Unload;
    hooks.ShowAbout = frmKVNAbout::ShowModeless;
    hooks.UnloadAbout = frmKVNAbout::Unload;
    hooks.ShowTestBox = frmKVNTestBox::ShowModeless;
    hooks.UnloadTestBox = frmKVNTestBox::Unload;
    hooks.UnloadDiscovery = frmKVNDiscovery::Unload;
    // The node list opens discovery modally through its own slot rather than through a window
    // hook.
    frmKVNNodes::DiscoveryWindow() = frmKVNDiscovery::ShowModal;
    hooks.ShowNodes = showNodes;
    hooks.ShowNodesTopmost = [] {
        // Runs whatever ShowNodes hook is installed, then pins the list on top only if that left
        // it open, so a failed load leaves nothing to pin.
        RunHook(WindowHooks().ShowNodes);
        if (frmKVNNodes* nodes = OpenNodesWindow())
            MakeFormTopmost(nodes);
    };
    hooks.UnloadNodes = [] {
        if (frmKVNNodes* nodes = OpenNodesWindow())
            nodes->close();
    };
    // The option dialog, modal over the properties window, goes with it.
    hooks.UnloadProperties = [] { UnloadForm(OpenPropertiesWindow()); };

    FormRoutineHooks& form = FormHooks();
    form.setupTitle = "KVN Setup";
    // These read WindowHooks() when called rather than capturing the routines now, so a later
    // change to the setup or about hook is followed.
    form.unloadSetupWindow = [] { RunHook(WindowHooks().UnloadSetup); };
    form.unloadAboutWindow = [] { RunHook(WindowHooks().UnloadAbout); };
    form.helpTitle = BrennorHelpTitle();
    form.helpPage = BrennorHelpPage();
}
