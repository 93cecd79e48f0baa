#pragma once
// The host contact watchdog: a one-second tick that counts the seconds since
// the last host text, declares contact lost at the time-out (contactLost,
// which shows the fault window; host log line, link dropped, loss noted for
// the host) and, while the silence lasts, starts the host program again at
// regular periods.
#include <QByteArray>

inline constexpr char HostProgramName[] = "ZEK1 Alarm Manager";

// Start of host contact supervision: count 0, contact not lost, 60 s.
void ResetHostContact();

// The tick of the main window's one-second timer tmrZEK1.
void tmrZEK1_Timer();

// Starts the host program: the fixed file "ZEK1 Alarm Manager" in the
// program folder, directly, never through a shell. Fails the step when the
// file is missing or can't be started.
void StartHostProgram();
