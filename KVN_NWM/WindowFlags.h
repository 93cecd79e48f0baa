#pragma once
// Which of Brennor's configuration windows are loaded. Each window sets its
// flag when it loads and clears it when it unloads; the core reads them
// where its rules depend on a window being open (the command queue waits
// while discovery runs, the safety reader looks more often while a
// properties or discovery window is open). The windows themselves live in
// the window library above the core (KVN_NWM/windows/OpenWindows.h).
#include <QtGlobal>

struct KVNWindowFlags {
    bool AboutWindowOpen = false;
    bool SetupWindowOpen = false;
    bool NodesWindowOpen = false;
    bool PropertiesWindowOpen = false;
    bool DiscoveryWindowOpen = false;
    bool SetOptionWindowOpen = false;
};

inline KVNWindowFlags& WindowFlags()
{
    static KVNWindowFlags flags;
    return flags;
}
