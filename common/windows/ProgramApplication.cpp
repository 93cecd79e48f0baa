#include "common/windows/ProgramApplication.h"

#include "common/ProtectedSetting.h"
#include "platform/eventloop/EventLoop.h"
#include "platform/runtime/Clock.h"
#include "platform/durability/Replacements.h"
#include "platform/durability/FolderLock.h"
#include "platform/sound/WindowBeep.h"

ProgramApplication::ProgramApplication(const QByteArray& title, const char* usage, const ProgramVersion& own, int& argc,
                                       char** argv, ArgumentsTaken taken)
    : QApplication(beforeQt(title, usage, own, argc, argv, taken), argv)
{
    SayProgramFolderWhenUnset();
    // The program's files in flight are kept from here, on the loop's
    // thread (FilesInFlight.h).
    rt::InFlightReplacements();
    setQuitOnLastWindowClosed(false);
    sound::UseWindowSound();
    // The files the shut-down rewrote, and those still waiting for their
    // folder's turn, are put in place on a sound disk; a hanging one holds
    // the end no longer than this, and leaves them unfinished for the next
    // start to remove.
    connect(this, &QCoreApplication::aboutToQuit, [] {
        rt::FolderLock::RunWaiting();
        rt::InFlightReplacements().SettleAtEnd(std::chrono::milliseconds(500));
        SayProtectedSettingsNotStored();
    });
}

int& ProgramApplication::beforeQt(const QByteArray& title, const char* usage, const ProgramVersion& own, int& argc,
                                  char** argv, ArgumentsTaken taken)
{
    CheckCommandLine(title, usage, own, argc, argv, taken);
    SelectOffscreenWithoutDisplay(title);
    DropPlatformNoise();
    InstallEventDispatcher();
    rt::ReadTimeZoneOnce();
    return argc;
}
