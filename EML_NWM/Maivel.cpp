/*
 * Builds Maivel, the e-mail network manager: its program profile, its timers, its start-up and the
 * fixed test event. The constructor only connects the timers. Form_Load installs the profiles,
 * claims the single-instance lock, attaches the host labels, and then runs each start-up action as
 * a step of one ReportingGuard. announceOnChannel and linkOnChannel are the two callbacks of the
 * channel wait. The destructor detaches the labels from the shared host link state, but only while
 * that state still points at them.
 */
#include "EML_NWM/Maivel.h"

#include "EML_NWM/EMLHostCommands.h"
#include "EML_NWM/EMLLogs.h"
#include "EML_NWM/EMLRender.h"
#include "EML_NWM/EMLSettings.h"
#include "EML_NWM/clsEmailGroup.h"
#include "EML_NWM/clsEmailQ.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/HostLinkEvents.h"
#include "common/HostStatusFiles.h"
#include "common/HostWatchdog.h"
#include "common/Program.h"
#include "common/ProgramStart.h"
#include "common/Settings.h"
#include "common/SingleInstanceLock.h"
#include "platform/halvex/Halvex.h"
#include "platform/halvex/OwnRecords.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Paths.h"


namespace {
constexpr qint16 DeveloperHostTimeout = 600;

// Used twice by Form_Load, once with the host profile's short name and once with "EML", so the
// host log gets two start lines.
QByteArray startedText(const QByteArray& name) { return name + " NWM started [v" + VersionText('.') + "]"; }

// Host log line of the program's own status (operator 3), then hand-over.
void logStartToHost(const ReportingGuard& step, const QByteArray& text)
{
    step([&] {
        const halvex::OwnRecord own("the start-up record \"" + text + "\"");
        halvex::LogMessageToZEK1(9, 0, text, GetTransferFile(), 3);
    });
    step([] { SendTransferFile(); });
}

// The program profile is set before the host dispatch profile. The window callbacks capture maivel
// by reference, so the object must outlive the installed host profile.
void installProfiles(Maivel& maivel)
{
    SetProgram(MaivelProgram(maivel.DeveloperMode()));
    EMLWindowRequests windows;
    windows.ShowRoutingList = [&maivel] { emit maivel.RoutingListRequested(); };
    windows.ShowSetup = [&maivel] { emit maivel.SetupRequested(); };
    windows.ShowAbout = [&maivel] { emit maivel.AboutRequested(); };
    windows.CloseSecondaryWindows = [&maivel] { maivel.UnloadSecondaryForms(); };
    SetHostProfile(MaivelDispatchProfile(windows));
}

// An existing list file is left as it is. A missing one is built by clearing every group from 1 to
// EmailGroupCount.
void createEmailListWhenMissing()
{
    if (rt::FileExists(rt::ResolvePath(EmailListFile)))
        return;
    for (qint16 group = 1; group <= EmailGroupCount; ++group)
        ClearEmailListItem(group);
}
} // namespace

ProgramProfile MaivelProgram(bool developerMode)
{
    ProgramProfile p;
    p.title = "Maivel";
    p.shortName = "EMLNWM";
    p.errorFile = "\\System\\EMLNWM.Err";
    p.errorTimeFormat = "hh:mm:ss dd:mm:yy";
    p.hostLogPrefix = "EML: ";
    p.transferExtension = "EML";
    p.subsModule = "EMLNetManagerSubs";
    p.typeCode = Maivel::TypeCode;
    p.major = 2;
    p.minor = 0;
    p.revision = 7;
    p.developerMode = developerMode;
    return p;
}

// The log-size check starts here, before start-up. tmrZEK1 is only connected here and is started
// by Form_Load.
Maivel::Maivel(QStringList arguments, QObject* parent) : QObject(parent), arguments_(std::move(arguments))
{
    developer_ = IsDeveloperWord(arguments_);
    connect(&tmrZEK1, &QTimer::timeout, this, [] { tmrZEK1_Timer(); });
    connect(&tmrLogSizeCheck, &QTimer::timeout, this, [] { tmrLogSizeCheck_Timer(); });
    tmrLogSizeCheck.start(LogSizeCheckIntervalMs);
}

Maivel::~Maivel()
{
    // Nothing outside may reach the labels of a program object that is gone.
    HostLinkState& link = HostLink();
    // Another object may have attached its own labels since; those are left in place.
    if (link.labDDERX != &labDDERX)
        return;
    link.labDDERX = nullptr;
    link.labDDETX = nullptr;
}

// The lock is claimed before any step runs, so a second instance returns false with only the
// profiles installed.
bool Maivel::Form_Load()
{
    installProfiles(*this);
    const ReportingGuard step("Form_Load", Container::Form, "frmMaivel", true);
    instanceLock_ = ClaimSingleInstance("\\Temp\\Maivel.lck");
    if (!instanceLock_)
        return false;
    AttachHostLabels(nullptr, &labDDERX, &labDDETX);
    step([] { halvex::InitialiseNWM(rt::PathBytes(rt::ProgramFolder()) + '\\'); });
    // The random source of the clock is seeded by the system.
    step([] { SafeCreateFolder("\\EmailDat"); });
    step(ResetHostLinkState);
    StartUpTime = rt::clock().Now();
    step(LoadEmailRender);
    step(createEmailListWhenMissing);
    step([] { StartFileThere(EMLSettingsFile, "every setting takes its default, and no mail server is named"); });
    step(LoadEMLNWMData);
    step([this] { smtpEngine.Start(); });
    // SmtpSendEngine::reportFailure builds its host input from this node base, so it is set only
    // after the settings are loaded.
    HostLink().AppliedNodeBase = EmailSettings().NodeBase;
    // Each group is loaded in a step of its own.
    for (qint16 group = 1; group <= EmailGroupCount; ++group)
        step([group] { EmailGroups().LoadGroups(group); });
    step([] { LogMyStuff("EML NWM started [v" + VersionText('.') + "]"); });
    step([] { EmailQ().LoadQueue(); });
    step(ReadOemHandle);
    step([] { GetDDEChannel(TypeCode); });
    // No link yet: the host asks for it with "NWM:INIT"; until then the
    // label only tells the host where to find the program.
    step(AnnounceHostDDELink);
    // Once the host assigns the channel, the program announces itself on it and then links.
    step([this] { channelWait_.Start([this] { announceOnChannel(); }, [this] { linkOnChannel(); }); });
    logStartToHost(step, startedText(HostProfile().ShortName));
    step(ResetHostContact);
    // The host contact watchdog ticks every WatchdogTickMs, 1000 ms.
    step([this] { tmrZEK1.start(WatchdogTickMs); });
    AnnounceToHost(step, ClearStatusInfo);
    step([] { WriteToIniFile("Main", "Build", QByteArray::number(Program().revision), EMLSettingsFile); });
    logStartToHost(step, startedText("EML"));
    step([] { LogMessageToErrorFile("-------------------- EML NWM started --------------------"); });
    // Started with the developer word: the windows are asked to show, and the host timeout becomes
    // DeveloperHostTimeout.
    if (developer_) {
        step([this] { emit DeveloperWindowsRequested(); });
        HostLink().HostTimeout = DeveloperHostTimeout;
    }
    return true;
}

void Maivel::announceOnChannel()
{
    // Each callback builds a guard with Form_Load's name, so its failures are reported as start-up
    // failures.
    AnnounceToHost(ReportingGuard("Form_Load", Container::Form, "frmMaivel", true), ClearStatusInfo);
}

void Maivel::linkOnChannel() { ReportingGuard("Form_Load", Container::Form, "frmMaivel", true)(AnnounceHostDDELink); }

void Maivel::UnloadSecondaryForms()
{
    SilentStep([] { emit HostEvents().helpCloseRequested(); });
    SilentStep([this] { emit SecondaryWindowsCloseRequested(); });
}

QByteArray Maivel::TestEventRecord()
{
    // The third field is the event text that the queue's lines quote for an alarm.
    const QByteArrayList fields = {"05/11/2012", "09:00", "DEVICE IN FIRE", "16777215", "65535",
                                   "In the Main Reception", "1-3-6/0", "", "MyNode", "", "", "", "", "", "", ""};
    QByteArray record;
    // Every field is followed by the separator, the last one included, so the 16 fields give a
    // record that ends with a separator.
    for (const QByteArray& field : fields)
        record += field + EventFieldSeparator;
    return record;
}

void Maivel::cmdTest_Click() { EmailQ().Add(TestEventRecord()); }
