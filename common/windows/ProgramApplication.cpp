#include "common/windows/ProgramApplication.h"

#include "platform/eventloop/EventLoop.h"
#include "platform/runtime/Clock.h"
#include "platform/sound/WindowBeep.h"

ProgramApplication::ProgramApplication(const QByteArray& title, const char* usage, int& argc, char** argv,
                                       ArgumentsTaken taken)
    : QApplication(beforeQt(title, usage, argc, argv, taken), argv)
{
    SayProgramFolderWhenUnset();
    setQuitOnLastWindowClosed(false);
    sound::UseWindowSound();
}

int& ProgramApplication::beforeQt(const QByteArray& title, const char* usage, int& argc, char** argv,
                                  ArgumentsTaken taken)
{
    CheckCommandLine(title, usage, argc, argv, taken);
    SelectOffscreenWithoutDisplay(title);
    DropPlatformNoise();
    InstallEventDispatcher();
    rt::ReadTimeZoneOnce();
    return argc;
}
