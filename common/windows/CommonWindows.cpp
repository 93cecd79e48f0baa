/*
 * Wires the host link's contact and help events to the shared fault and help windows, once per
 * process.
 */
#include "common/windows/CommonWindows.h"

#include "common/HostLink.h"
#include "common/HostLinkEvents.h"
#include "common/windows/FormRoutines.h"
#include "common/windows/frmNWMZEK1Fault.h"

void SubscribeCommonWindows()
{
    // The static flag makes a second call do nothing, so no handler is ever connected twice.
    static bool subscribed = false;
    if (subscribed)
        return;
    subscribed = true;
    HostLinkEvents& events = HostEvents();
    QObject::connect(&events, &HostLinkEvents::contactLost, &events, [] { ShowFaultWindow(); });
    QObject::connect(&events, &HostLinkEvents::contactRegained, &events, [] { UnloadFaultWindow(); });
    QObject::connect(&events, &HostLinkEvents::helpRequested, &events, [] { ShowHelpContents(); });
    QObject::connect(&events, &HostLinkEvents::helpCloseRequested, &events, [] { CloseHelp(); });
}
