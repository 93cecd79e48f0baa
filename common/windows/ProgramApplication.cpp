#include "common/windows/ProgramApplication.h"

#include "common/ProgramStart.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/runtime/Clock.h"
#include "platform/sound/WindowBeep.h"

ProgramApplication::ProgramApplication(const QByteArray& title, const char* usage, int& argc, char** argv)
    : QApplication(beforeQt(title, usage, argc, argv), argv)
{
    setQuitOnLastWindowClosed(false);
    sound::UseWindowSound();
}

int& ProgramApplication::beforeQt(const QByteArray& title, const char* usage, int& argc, char** argv)
{
    CheckCommandLine(title, usage, argc, argv);
    SelectOffscreenWithoutDisplay(title);
    InstallEventDispatcher();
    rt::ReadTimeZoneOnce();
    return argc;
}
