#pragma once
// The application of a window program (Brennor, Tandrel, Maivel, Tickvane,
// Orlaine). Before Qt starts it answers --help and --version, refuses an
// argument the program does not take and a ZEK1_HOME that names no folder,
// chooses the platform (offscreen without a display), the event loop and
// reads the time zone once, and keeps the platform's noise off standard
// error; then it names the program folder when ZEK1_HOME is unset. The program's own
// object, never the closing of a window the host opened, decides when the
// program ends, and sounds use the window system's beep.
#include "common/ProgramStart.h"

#include <QApplication>
#include <QByteArray>

class ProgramApplication : public QApplication {
public:
    // title heads the lines on standard error (offscreen, a program folder
    // that can't be used); usage is what --help shows, own the program's
    // version that --version names beside the package's.
    ProgramApplication(const QByteArray& title, const char* usage, const ProgramVersion& own, int& argc, char** argv,
                       ArgumentsTaken taken = ArgumentsTaken::DeveloperWord);

private:
    // The steps that must come before QApplication is made; argc passed on.
    static int& beforeQt(const QByteArray& title, const char* usage, const ProgramVersion& own, int& argc, char** argv,
                         ArgumentsTaken taken);
};
