/*
 * Builds the program's two profiles for the shared library and installs them. The program profile
 * carries its identity, files, version and an error-count callback. The dispatch profile starts
 * from BrennorHostProfile and plugs in this program's command, tick, window and shutdown hooks.
 * The core reaches the configuration windows only through the WindowHooks table, which the window
 * library fills in. UnloadSecondaryForms reads the open-window flags and runs the matching unload
 * hooks, and QueueStartupCommands walks the node registry.
 */
#include "KVN_NWM/KVNNetManagerSubs.h"

#include "KVN_NWM/KVNEvents.h"
#include "KVN_NWM/KVNHostCommands.h"
#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/ErrorHandling.h"
#include "common/Hooks.h"
#include "common/HostStatusFiles.h"
#include "common/NwmSubs.h"

namespace {
// Statistic numbers bumped by the profile callbacks below, and the pause in milliseconds handed to
// Wait after closing a slow window.
constexpr int StatErrorsLogged = 29;
constexpr int StatUnknownHostCommands = 27;
constexpr int SecondaryWindowSettleMs = 1000;

} // namespace

ProgramProfile BrennorProgram(bool developerMode)
{
    ProgramProfile p;
    p.title = "Brennor";
    p.shortName = "KVNNWM";
    p.errorFile = "\\System\\KVNNWM.Err";
    p.hostLogPrefix = "KVN: ";
    p.transferExtension = "KVN";
    p.subsModule = "KVNNetManagerSubs";
    p.typeCode = 702;
    p.major = 3;
    p.minor = 2;
    p.revision = 41;
    // Every error line the library logs adds one to statistic 29; the text itself is ignored.
    p.onErrorLogged = [](const QByteArray&) { Stats().IncreaseStat(StatErrorsLogged); };
    p.developerMode = developerMode;
    return p;
}

HostDispatchProfile BrennorDispatchProfile()
{
    // Starting from the shared host profile means any hook not replaced here keeps its default.
    HostDispatchProfile p = BrennorHostProfile();
    p.OnCommandRecord = OnCommandRecord;
    p.OnProgramCommand = OnProgramCommand;
    p.OnAnalogueRequest = OnAnalogueRequest;
    p.OnTimeoutSet = OnTimeoutSet;
    p.OnUnknownCommand = [] { Stats().IncreaseStat(StatUnknownHostCommands); };
    p.ExtraTickStep = ZoneIsolationTick;
    p.ShowTestBox = [] { RunHook(WindowHooks().ShowTestBox); };
    p.UnloadTestBox = [] { RunHook(WindowHooks().UnloadTestBox); };
    p.ShowAbout = [] { RunHook(WindowHooks().ShowAbout); };
    p.CloseSecondaryWindows = UnloadSecondaryForms;
    // The END verb skips the main window's unload, but node changes made
    // since the last save pass must still reach the node files.
    p.EndProgram = [end = p.EndProgram] {
        // The lambda captured the previous END handler by value before p.EndProgram was
        // overwritten. So the wrapper saves changed nodes and then runs that earlier handler,
        // rather than calling itself.
        SilentStep([] { KVN().SaveChangedNodes(); });
        end();
    };
    return p;
}

void InstallBrennorProfiles(bool developerMode)
{
    SetProgram(BrennorProgram(developerMode));
    SetHostProfile(BrennorDispatchProfile());
}

void QueueStartupCommands()
{
    constexpr qint32 StartupCommandExpirySeconds = 120;
    clsKVN& kvn = KVN();
    // Node numbers run from 1 to MaxNodes inclusive. Each node in use gets the data "45" plus the
    // separator, which expires after 120 seconds if it is never sent; other nodes get nothing.
    for (qint32 node = 1; node <= kvn.MaxNodes(); ++node) {
        if (kvn.InUse(node))
            CommandQueue().Add("CMD", QByteArray("45") + kvn::Separator, node, StartupCommandExpirySeconds, false, false);
    }
}

KVNWindowHooks& WindowHooks()
{
    // One table lives for the whole program; its entries stay empty until the window library
    // assigns them.
    static KVNWindowHooks hooks;
    return hooks;
}

void UnloadSecondaryForms()
{
    const KVNWindowFlags& open = WindowFlags();
    const KVNWindowHooks& hooks = WindowHooks();
    // Each window gets its own SilentStep, and only windows whose flag is set are unloaded. Only
    // the discovery and properties windows are followed by the one-second Wait.
    SilentStep([&] {
        if (open.DiscoveryWindowOpen) {
            RunHook(hooks.UnloadDiscovery);
            Wait(SecondaryWindowSettleMs);
        }
    });
    SilentStep([&] {
        if (open.PropertiesWindowOpen) {
            RunHook(hooks.UnloadProperties);
            Wait(SecondaryWindowSettleMs);
        }
    });
    SilentStep([&] {
        if (open.AboutWindowOpen)
            RunHook(hooks.UnloadAbout);
    });
    SilentStep([&] {
        if (open.SetupWindowOpen)
            RunHook(hooks.UnloadSetup);
    });
    SilentStep([&] {
        if (open.NodesWindowOpen)
            RunHook(hooks.UnloadNodes);
    });
}
