/*
 * Installs the epoll window dispatcher only when it is chosen and the platform name, before any
 * ':' options, is offscreen or minimal.
 */
#include "platform/eventloop/EventLoop.h"

#include "platform/eventloop/EpollWindowEventDispatcher.h"

#include <QCoreApplication>

void InstallEventDispatcher()
{
    if (!EpollEventDispatcher::Chosen())
        return;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").split(':').first();
    if (platform != "offscreen" && platform != "minimal")
        return;
    QCoreApplication::setEventDispatcher(new EpollWindowEventDispatcher);
}
