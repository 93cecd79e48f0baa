#include "PXO_NWM/windows/TandrelWindows.h"

#include "PXO_NWM/PXONetManager.h"
#include "PXO_NWM/windows/TandrelHelp.h"
#include "common/windows/CommonWindows.h"
#include "common/windows/FormRoutines.h"

namespace {
void run(const std::function<void()>& hook)
{
    if (hook)
        hook();
}
} // namespace

void InstallTandrelWindows()
{
    SubscribeCommonWindows();
    FormRoutineHooks& form = FormHooks();
    form.setupTitle = "PXO Setup";
    form.unloadSetupWindow = [] { run(WindowHooks().UnloadSetup); };
    form.unloadAboutWindow = [] { run(WindowHooks().UnloadAbout); };
    form.helpTitle = TandrelHelpTitle();
    form.helpPage = TandrelHelpPage();
}
