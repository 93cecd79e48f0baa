/*
 * Each round also delivers the window system's queued events, reporting whether any ran.
 */
#include "platform/eventloop/EpollWindowEventDispatcher.h"

#include <qpa/qwindowsysteminterface.h>

bool EpollWindowEventDispatcher::processMoreEvents(QEventLoop::ProcessEventsFlags flags)
{
    return QWindowSystemInterface::sendWindowSystemEvents(flags);
}
