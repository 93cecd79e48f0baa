#pragma once
// Brennor's program module: who the program is (its profiles for the
// shared library), the routines its start-up and shutdown use, and the
// way the core reaches the configuration windows, which live in a library
// above it (the window library fills in the hooks).
#include "common/HostDispatcher.h"
#include "common/Program.h"
#include "common/ProgramStart.h"

#include <QByteArray>
#include <QStringList>
#include <functional>


// Brennor's ProgramProfile (title "Brennor", short name "KVNNWM", its
// files and version); every error line counts statistic 29.
ProgramProfile BrennorProgram(bool developerMode);

// Brennor's row of the host dispatcher with its hooks: module commands
// from command files and the "KVN:" verbs, the analogue request, interim
// statistics after "TMO:", statistic 27 for unknown texts, the zone
// isolation step of the watchdog tick, its windows, and the END verb.
HostDispatchProfile BrennorDispatchProfile();

// Installs the two profiles.
void InstallBrennorProfiles(bool developerMode);

// One start-up command (module command 45) queued for every node in use;
// the command pump sends it once the node is online, or it expires.
void QueueStartupCommands();

// Opening and unloading Brennor's configuration windows. The windows
// library is linked above the core, so the program fills these in; an
// empty entry does nothing.
struct KVNWindowHooks {
    std::function<void()> ShowSetup, ShowAbout, ShowNodes, ShowTestBox;
    // The host's "KVN:TCPNODESTATUS": the node list shown and kept on top.
    std::function<void()> ShowNodesTopmost;
    std::function<void()> UnloadSetup, UnloadAbout, UnloadNodes, UnloadProperties, UnloadDiscovery, UnloadTestBox;
};
KVNWindowHooks& WindowHooks();

// Closes the open discovery, properties, about, set-up and node list
// windows (the test box, option and tweaks windows stay). Lets events run
// for a second after each of the first two.
void UnloadSecondaryForms();

// One Brennor per program folder (ClaimSingleInstance).
inline constexpr char InstanceLockFile[] = "\\Temp\\Brennor.lck";
