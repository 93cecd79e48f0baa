#pragma once
// What the host link tells the windows above it. The watchdog emits
// contactLost and the dispatcher contactRegained helpRequested and
// helpCloseRequested, at once
// (direct connections) in the place of the step they stand for, so the
// order of the steps around them holds; the common window library shows
// and unloads the fault window and the help window. Without a window
// library nothing shows and the rest runs the same.
#include <QObject>

class HostLinkEvents : public QObject {
    Q_OBJECT
signals:
    void contactLost();
    void contactRegained();
    void helpRequested();      // "NWM:SHOWHELP"
    void helpCloseRequested(); // "NWM:END", a program's closing of its windows
};

// The program's one instance.
HostLinkEvents& HostEvents();
