#include "KVN_NWM/KVNNetManagerSubs.h"

#include "KVN_NWM/KVNEvents.h"
#include "KVN_NWM/KVNHostCommands.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/registry/clsStats.h"
#include "KVN_NWM/windows/WindowFlags.h"
#include "common/ErrorHandling.h"
#include "common/FormRoutines.h"
#include "common/HostStatusFiles.h"
#include "common/NwmSubs.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QDir>
#include <QFileInfo>
#include <QLockFile>

namespace {
constexpr int StatErrorsLogged = 29;
constexpr int StatUnknownHostCommands = 27;
constexpr int SecondaryWindowSettleMs = 1000;

void run(const std::function<void()>& hook)
{
    if (hook)
        hook();
}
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
    p.onErrorLogged = [] { Stats().IncreaseStat(StatErrorsLogged); };
    p.developerMode = developerMode;
    return p;
}

HostDispatchProfile BrennorDispatchProfile()
{
    HostDispatchProfile p = BrennorHostProfile();
    p.OnCommandRecord = OnCommandRecord;
    p.OnProgramCommand = OnProgramCommand;
    p.OnAnalogueRequest = OnAnalogueRequest;
    p.OnTimeoutSet = OnTimeoutSet;
    p.OnUnknownCommand = [] { Stats().IncreaseStat(StatUnknownHostCommands); };
    p.ExtraTickStep = ZoneIsolationTick;
    p.ShowTestBox = [] { run(WindowHooks().ShowTestBox); };
    p.UnloadTestBox = [] { run(WindowHooks().UnloadTestBox); };
    p.ShowAbout = [] { run(WindowHooks().ShowAbout); };
    p.CloseSecondaryWindows = UnloadSecondaryForms;
    // The END verb skips the main window's unload, but node changes made
    // since the last save pass must still reach the node files.
    p.EndProgram = [end = p.EndProgram] {
        SilentStep([] { KVN().SaveChangedNodes(); });
        end();
    };
    return p;
}

void InstallBrennorProfiles(bool developerMode)
{
    SetProgram(BrennorProgram(developerMode));
    SetHostProfile(BrennorDispatchProfile());
    FormRoutineHooks& form = FormHooks();
    form.setupTitle = "KVN Setup";
    form.unloadSetupWindow = [] { run(WindowHooks().UnloadSetup); };
    form.unloadAboutWindow = [] { run(WindowHooks().UnloadAbout); };
    form.helpFile = "Brennor.hlp";
}

KVNWindowHooks& WindowHooks()
{
    static KVNWindowHooks hooks;
    return hooks;
}

void UnloadSecondaryForms()
{
    const KVNWindowFlags& open = WindowFlags();
    const KVNWindowHooks& hooks = WindowHooks();
    SilentStep([&] {
        if (open.DiscoveryWindowOpen) {
            run(hooks.UnloadDiscovery);
            Wait(SecondaryWindowSettleMs);
        }
    });
    SilentStep([&] {
        if (open.PropertiesWindowOpen) {
            run(hooks.UnloadProperties);
            Wait(SecondaryWindowSettleMs);
        }
    });
    SilentStep(CloseHelp);
    SilentStep([] { CloseNamedWindow(""); });
    SilentStep([&] {
        if (open.AboutWindowOpen)
            run(hooks.UnloadAbout);
    });
    SilentStep([&] {
        if (open.SetupWindowOpen)
            run(hooks.UnloadSetup);
    });
    SilentStep([&] {
        if (open.NodesWindowOpen)
            run(hooks.UnloadNodes);
    });
}

void SafeCreateFolder(const QByteArray& folder)
{
    ReportingGuard("SafeCreateFolder", Container::Module, "KVNNetManagerSubs", true)([&] {
        const QString path = rt::ResolvePath(folder);
        if (QFileInfo::exists(path))
            return;
        if (!QFileInfo(QFileInfo(path).absolutePath()).isDir())
            rt::Raise(rt::ErrPathNotFound);
        if (!QDir().mkdir(path))
            rt::Raise(rt::ErrPermissionDenied);
    });
}
