#include "EML_NWM/windows/MaivelWindows.h"

#include "EML_NWM/windows/MaivelHelp.h"
#include "common/windows/CommonWindows.h"
#include "common/windows/FormRoutines.h"

void InstallMaivelWindows()
{
    SubscribeCommonWindows();
    FormRoutineHooks& form = FormHooks();
    form.setupTitle = "Maivel Setup";
    form.helpTitle = MaivelHelpTitle();
    form.helpPage = MaivelHelpPage();
}
