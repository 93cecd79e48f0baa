#include "common/windows/ProgramApplication.h"

#include "common/ProgramStart.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/runtime/Clock.h"
#include "platform/sound/WindowBeep.h"

ProgramApplication::ProgramApplication(const QByteArray& title, int& argc, char** argv)
    : QApplication(beforeQt(title, argc), argv)
{
    setQuitOnLastWindowClosed(false);
    sound::UseWindowSound();
}

int& ProgramApplication::beforeQt(const QByteArray& title, int& argc)
{
    SelectOffscreenWithoutDisplay(title);
    InstallEventDispatcher();
    rt::ReadTimeZoneOnce();
    return argc;
}
