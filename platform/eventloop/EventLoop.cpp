#include "platform/eventloop/EventLoop.h"

#include "platform/eventloop/EpollWindowEventDispatcher.h"

#include <QCoreApplication>

void InstallEventDispatcher()
{
    if (qgetenv("ZEK1_EVENT_LOOP") == "glib")
        return;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").split(':').first();
    if (platform != "offscreen" && platform != "minimal")
        return;
    QCoreApplication::setEventDispatcher(new EpollWindowEventDispatcher);
}
