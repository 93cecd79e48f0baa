#include "platform/eventloop/EventLoop.h"

#include "platform/eventloop/EpollWindowEventDispatcher.h"

#include <QCoreApplication>

namespace {
bool hasDisplay()
{
    return !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
}
} // namespace

void InstallEventDispatcher()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") && !hasDisplay())
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (qgetenv("ZEK1_EVENT_LOOP") == "glib")
        return;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM").split(':').first();
    if (platform != "offscreen" && platform != "minimal")
        return;
    QCoreApplication::setEventDispatcher(new EpollWindowEventDispatcher);
}
