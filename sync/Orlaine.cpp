#include "sync/Orlaine.h"

#include "common/ErrorHandling.h"
#include "common/HostStatusFiles.h"
#include "common/NwmSubs.h"
#include "common/ProgramFolders.h"
#include "platform/runtime/Paths.h"
#include "sync/ControlFiles.h"

namespace {
constexpr char SubsModule[] = "OrlaineSubs";
constexpr char FormName[] = "frmOrlaine";

// The developer's own files that "+" queues; a site has none of them.
constexpr const char* DeveloperTestFiles[] = {"\\1.log", "\\2.log", "\\3.log"};

QByteArray versionText() { return "v" + VersionText('.'); }
} // namespace

ProgramProfile OrlaineProgram(bool developerMode)
{
    ProgramProfile p;
    p.title = "Orlaine";
    p.shortName = "Orlaine";
    p.errorFile = ErrorLogFile;
    p.errorTimeFormat = "hh:mm:ss dd/mm/yy";
    p.subsModule = SubsModule;
    p.errorFileLimit = OrlaineLog::ErrorFileLimit;
    p.errorSound = 0;
    p.major = 2;
    p.minor = 4;
    p.revision = 17;
    p.developerMode = developerMode;
    return p;
}

Orlaine::Orlaine(bool developerMode, QObject* parent) : QObject(parent), developerMode_(developerMode)
{
    ProgramProfile profile = OrlaineProgram(developerMode);
    profile.onErrorLogged = [this](const QByteArray& text) {
        const rt::HandledError& e = rt::Err();
        log_.LogEvent("Program error", QByteArray::number(e.number) + ' ' + e.description + " - " + text, false);
    };
    SetProgram(profile);
    tmrSync_.setInterval(SyncInterval);
    connect(&tmrSync_, &QTimer::timeout, this, &Orlaine::tmrSync_Timer);
    connect(&queue_, &TransferQueue::changed, this, &Orlaine::statusChanged);
}

Orlaine::~Orlaine() { Program().onErrorLogged = nullptr; }

bool Orlaine::Start()
{
    instanceLock_ = ClaimSingleInstance(InstanceLockFile);
    if (!instanceLock_) {
        log_.LogEvent("Sync Service Start", "Aborting - previous instance detected", true);
        return false;
    }
    const ReportingGuard step("Form_Load", Container::Form, FormName);
    log_.LogEvent("Sync Service Start", versionText(), true);
    step([&] { testAddress_ = ReadTestAddress(); });
    for (const char* folder : {"\\Sync", "\\Sync\\In", "\\Sync\\Out", "\\Sync\\Temp", "\\Sync\\Ctrl"})
        step([&] { MakeProgramFolder(folder); });
    log_.LogEvent("", "Folders created", false);
    checkBoxes_ = LoadCheckBoxes();
    LoadOptions();
    step([&] {
        credentials_ = ReadSiteCredentials();
        if (!credentials_.IsSet())
            rt::Raise(rt::ErrInvalidCall, "FtpUser or FtpPassword in [FTP] of sync.ini is empty: no file can be sent or received");
    });
    emit statusChanged();
    tmrSync_.start();
    return true;
}

void Orlaine::LoadOptions()
{
    options_ = ::LoadOptions();
    log_.SetVerbose(options_.VerboseLogging);
    emit optionsChanged();
}

void Orlaine::tmrSync_Timer()
{
    if (stopping_)
        return;
    if (rt::FileExists(rt::ResolvePath(HostShutdownFlag))) {
        stopping_ = true;
        CloseDown();
        // Time for the peers to see the connections close before the end.
        QTimer::singleShot(StopDelay, this, &Orlaine::finished);
        return;
    }
    SilentStep([&] { CheckForControlFiles(queue_); });
    SilentStep([&] {
        const QString showMe = rt::ResolvePath(ShowMeFile);
        if (!rt::FileExists(showMe))
            return;
        emit showRequested();
        rt::DeleteFileIfExists(showMe);
    });
}

void Orlaine::CloseDown()
{
    if (closedDown_)
        return;
    closedDown_ = true;
    const ReportingGuard step("CloseDown", Container::Module, SubsModule);
    step([&] { tmrSync_.stop(); });
    log_.LogEvent("Sync Service End", versionText(), true);
    step([&] { WriteTestAddress(testAddress_); });
}

bool Orlaine::cmdClose_Click()
{
    if (!developerMode_)
        return false;
    CloseDown();
    emit finished();
    return true;
}

void Orlaine::cmdClear_Click()
{
    ReportingGuard("cmdClear_Click", Container::Form, FormName)([&] { queue_.Clear(); });
}

void Orlaine::chkOption_Click(int box, bool ticked)
{
    WriteOption(box, ticked);
    checkBoxes_[box] = ticked;
    LoadOptions();
}

void Orlaine::cmdTest2_Click()
{
    ReportingGuard("cmdTest2_Click", Container::Form, FormName)([&] {
        for (const char* file : DeveloperTestFiles)
            queue_.AddTransfer(testAddress_, rt::ResolvePath(file).toLatin1());
    });
}

StatusInfo Orlaine::Status() const
{
    return {queue_.Count(), queue_.TransferKeyCounter(), completedTransfers_, failedTransfers_};
}
