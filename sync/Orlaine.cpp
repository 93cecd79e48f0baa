/*
 * Orlaine's application object. The constructor wires the queue, the engine, the FTP server, the
 * port listener and the site PC list together. Start claims the single-instance lock, reads the
 * settings, makes the folders, restores the kept queue, then starts the server, the poll timer and
 * the engine. Each poll first checks the host's shutdown flag, then analogue updates, control
 * files, incoming analog files and show.me. CloseDown stops the timers, the listener, the server
 * and the engine, then makes a last try at the queue file. The flags closedDown_ and stopping_
 * make the stop and the finished signal happen once.
 */
#include "sync/Orlaine.h"

#include "common/ConnectionSettings.h"
#include "common/ErrorHandling.h"
#include "common/HostStatusFiles.h"
#include "common/NwmSubs.h"
#include "common/ProgramStart.h"
#include "platform/runtime/Paths.h"
#include "sync/AnalogReplication.h"
#include "sync/ControlFiles.h"
#include "sync/KeptQueue.h"

namespace {
constexpr char SubsModule[] = "OrlaineSubs";
constexpr char FormName[] = "frmOrlaine";

// The developer's own files that "+" queues; a site has none of them.
constexpr const char* DeveloperTestFiles[] = {"\\1.log", "\\2.log", "\\3.log"};

QByteArray versionText() { return "v" + VersionText('.'); }
} // namespace

// Every field is fixed except developerMode.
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
    // Orlaine keeps files, not records: a failed folder's sync holds back
    // the file it was to keep, and each of its roads tries that again.
    p.filesOnly = rt::DurabilityWords{
        "Files Orlaine keeps",
        "nothing that stands on it is taken as kept: a received file is answered 451, and its sender sends it again; "
        "a received log stays in \\Sync\\In for the next poll; the transfer queue is written again until it is in "
        "place, and a log's staged copy is staged again once a poll finds it otherwise; a line says when files are "
        "safe on disk again",
        "Files Orlaine keeps are safe on disk again: a folder's sync has succeeded since the failure, and received "
        "files are answered 226 again"};
    return p;
}

Orlaine::Orlaine(bool developerMode, QObject* parent) : QObject(parent), developerMode_(developerMode)
{
    ProgramProfile profile = OrlaineProgram(developerMode);
    // Each logged error is copied into the event log with the number and description from
    // rt::Err(). The lambda captures this, so the destructor clears it.
    profile.onErrorLogged = [this](const QByteArray& text) {
        const rt::HandledError& e = rt::Err();
        log_.LogEvent("Program error", QByteArray::number(e.number) + ' ' + e.description + " - " + text, false);
    };
    SetProgram(profile);
    tmrSync_.setInterval(SyncInterval);
    connect(&tmrSync_, &QTimer::timeout, this, &Orlaine::tmrSync_Timer);
    connect(&queue_, &TransferQueue::changed, this, &Orlaine::statusChanged);
    connect(&engine_, &TransferEngine::statusChanged, this, &Orlaine::statusChanged);
    ftpserverSync_.SetLoginCheck([this](const FtpLogin& login) { return ftpserverSync_Login(login); });
    // The listener gets three callbacks: start on a port, ask whether the server listens, and
    // report the outcome. The start callback reads listenOn_ when it runs, so StartServer sets
    // listenOn_ before calling Listen.
    listener_ = new PortListener(
        {[this](int port) { ftpserverSync_.Start(rt::ResolvePath(ServerRootFolder), quint16(port), listenOn_); },
         [this] { return ftpserverSync_.IsListening(); },
         [this](bool listening, const QByteArray& text) { serverListening(listening, text); }},
        "FtpServer", this);
    connect(&ftpserverSync_, &FtpServer::ErrorEvent, this,
            [this](const QByteArray&, const QByteArray& text) { log_.LogFromOutside("Server error", text); });
    // The server's peer list follows every update of the site PC list.
    connect(&sitePcs_, &SitePcs::updated, this, [this] { ftpserverSync_.SetPeers(sitePcs_.Addresses()); });
}

Orlaine::~Orlaine() { Program().onErrorLogged = nullptr; }

bool Orlaine::Start()
{
    // The lock lives in instanceLock_ for as long as this object does.
    instanceLock_ = ClaimSingleInstance(InstanceLockFile);
    if (!instanceLock_) {
        // A previous instance only when one runs: a lock that cannot be
        // made (a full Temp) says why.
        const QByteArray why = RefusedStartStatus() == 0 ? QByteArray("previous instance detected") : RefusedStartReason();
        log_.LogEvent("Sync Service Start", "Aborting - " + why, true);
        return false;
    }
    // A failing step is reported under Form_Load, and Start goes on to the next step.
    const ReportingGuard step("Form_Load", Container::Form, FormName);
    log_.LogEvent("Sync Service Start", versionText(), true);
    step([&] { testAddress_ = ReadTestAddress(); });
    // \Sync comes first, so its subfolders have a parent.
    for (const char* folder : {"\\Sync", "\\Sync\\In", "\\Sync\\Out", "\\Sync\\Temp", "\\Sync\\Ctrl"})
        step([&] { MakeProgramFolder(folder); });
    step([&] {
        credentials_ = ReadSiteCredentials();
        // Start goes on without credentials. ftpserverSync_Login then refuses every log-in,
        // because it checks IsSet.
        if (!credentials_.IsSet())
            rt::Raise(rt::ErrInvalidCall, "FtpUser or FtpPassword in [FTP] of sync.ini is empty: no file can be sent or received");
    });
    // The built-in password is in docs/orlaine.md for anyone to read; the
    // operator looks in the journal more than in the event log.
    if (credentials_.FtpPassword == DefaultFtpPassword) {
        const QByteArray warning = "FtpPassword in [FTP] of sync.ini is the built-in one: whoever knows it can store "
                                   "files on this PC; write the site's own there";
        log_.LogEvent("Server warning", warning, true);
        SayOnStandardError(warning);
    }
    // A PC whose server listens on one address of several sends from it too,
    // so the other PCs see it under the address they know it by.
    step([&] { engine_.SetSite(credentials_, ReadFtpPort(), QHostAddress(QString::fromLatin1(ReadServerAddress()))); });
    log_.LogEvent("", "Folders created", false);
    // What a crash or a stop left queued goes out before anything new.
    RestoreQueue(queue_);
    checkBoxes_ = LoadCheckBoxes();
    LoadOptions();
    emit statusChanged();
    StartServer("Form_Load");
    tmrSync_.start();
    engine_.Start();
    return true;
}

void Orlaine::StartServer(const char* procedure)
{
    const ReportingGuard step(procedure, Container::Form, FormName);
    step([&] { ftpserverSync_.SetReplyTexts("I'm here", "ZEK Sync", "Hi and welcome"); });
    // Strangers holding every connection must not stop the site's transfers.
    step([&] { sitePcs_.Start(); });
    QByteArray failure;
    // step returns false when the lambda failed.
    const bool addressRead = step([&] {
        try {
            const QByteArray address = ReadServerAddress();
            // An empty ServerAddress listens on every address.
            listenOn_ = address.isEmpty() ? QHostAddress(QHostAddress::Any) : QHostAddress(QString::fromLatin1(address));
            if (listenOn_.isNull())
                rt::Raise(rt::ErrInvalidCall, "[FTP] ServerAddress=" + address + " of sync.ini is no address");
        } catch (const rt::RuntimeError& e) {
            // Number and description are captured before the rethrow: step still reports the
            // error, and the text is reused for reportServerProblem.
            failure = QByteArray::number(e.number()) + ' ' + e.description();
            throw;
        }
    });
    if (!addressRead) {
        reportServerProblem(failure);
        return;
    }
    serverProblem_.clear();
    // A port that is taken is tried again until it comes free.
    if (!ftpserverSync_.IsListening())
        listener_->Listen(ReadFtpPort(), ReadListenRetryMs(SyncIniFile));
    // "Server Start" says this PC receives: never before it listens.
    if (listener_->Listening())
        log_.LogEvent("", "Server Start", true);
}

void Orlaine::reportServerProblem(const QByteArray& why)
{
    // The text is kept for ServerProblem() and sent with the signal; serverListening sends an
    // empty text once the server listens.
    serverProblem_ = "The FTP server could not start (" + why + "): this PC receives no files from the other PCs.";
    log_.LogEvent("Server error", serverProblem_, true);
    emit serverProblem(serverProblem_);
}

void Orlaine::serverListening(bool listening, const QByteArray& text)
{
    if (!listening) {
        reportServerProblem(text);
        return;
    }
    serverProblem_.clear();
    log_.LogEvent("", "Server Start", true);
    emit serverProblem(serverProblem_);
}

bool Orlaine::ftpserverSync_Login(const FtpLogin& login)
{
    // With credentials unset, every log-in is refused, even an empty user and password.
    const bool accepted = credentials_.IsSet() && login.user == credentials_.FtpUser
                          && login.password == credentials_.FtpPassword;
    // A refused log-in may be an attack: it always reaches the file, the
    // first of a burst on its own line, the rest summed up by the server.
    if (accepted)
        log_.LogEvent(login.remoteAddress, "Remote system initiated a connection", false);
    else if (!login.quietRefusal)
        log_.LogFromOutside(login.remoteAddress, "remote system supplied incorrect connection credentials");
    return accepted;
}

void Orlaine::LoadOptions()
{
    // The :: calls the free function of the same name, not this member.
    options_ = ::LoadOptions();
    log_.SetVerbose(options_.VerboseLogging);
    engine_.ApplyOptions(options_);
    emit optionsChanged();
}

void Orlaine::tmrSync_Timer()
{
    // Once the shutdown flag has been seen, polls do nothing while the delayed finished signal is
    // pending.
    if (stopping_)
        return;
    if (rt::FileExists(rt::ResolvePath(HostShutdownFlag))) {
        stopping_ = true;
        CloseDown();
        // Time for the peers to see the connections close before the end.
        QTimer::singleShot(StopDelay, this, &Orlaine::finished);
        return;
    }
    // Analogue updates are handled before control files, and CheckForControlFiles leaves
    // analog.ctl alone while logs are being staged.
    CheckForAnalogueUpdates(log_);
    CheckForControlFiles(queue_);
    CheckForAnalogInFiles(log_);
    // The signal comes before the delete, so one show.me gives one show. If the delete fails, the
    // file is seen again at the next poll.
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
    // The poll timer stops first, so no poll starts during the stop.
    step([&] { tmrSync_.stop(); });
    step([&] { engine_.tmrTX().stop(); });
    step([&] { listener_->Stop(); });
    step([&] { ftpserverSync_.Stop(); });
    step([&] { sitePcs_.Stop(); });
    // "Server Stop" is logged only after the listener and the server are stopped.
    log_.LogEvent("", "Server Stop", true);
    log_.LogEvent("Sync Service End", versionText(), true);
    step([&] { engine_.Stop(); });
    // SayAtStop comes after the engine stops, so the last write and the report cover the queue as
    // the engine leaves it.
    step([&] { KeptQueue::Of(queue_).SayAtStop(); });
    // Written back so that a test address set while running is what the next Start reads with
    // ReadTestAddress.
    step([&] { WriteTestAddress(testAddress_); });
}

void Orlaine::Form_QueryUnload()
{
    CloseDown();
    // If the shutdown flag already set stopping_, the delayed singleShot emits finished, not this
    // call.
    if (stopping_)
        return; // already ending
    stopping_ = true;
    emit finished();
}

bool Orlaine::cmdClose_Click()
{
    if (!developerMode_)
        return false;
    Form_QueryUnload();
    return true;
}

void Orlaine::cmdClear_Click()
{
    // The emptied queue is then written to the queue file, so a restart does not bring the cleared
    // entries back.
    ReportingGuard("cmdClear_Click", Container::Form, FormName)([&] { queue_.Clear(); });
    KeepQueue(queue_);
}

void Orlaine::chkOption_Click(int box, bool ticked)
{
    WriteOption(box, ticked);
    // The box is written and recorded before LoadOptions, so the options reread include this
    // click.
    checkBoxes_[box] = ticked;
    LoadOptions();
}

void Orlaine::cmdTest2_Click()
{
    ReportingGuard("cmdTest2_Click", Container::Form, FormName)([&] {
        for (const char* file : DeveloperTestFiles)
            queue_.AddTransfer(testAddress_, rt::ResolvePath(file).toLatin1());
    });
    KeepQueue(queue_);
}

void Orlaine::cmgLogin_Click()
{
    ReportingGuard("cmgLogin_Click", Container::Form, FormName)(
        [&] { engine_.ftpSync().Login(testAddress_, credentials_.FtpUser, credentials_.FtpPassword); });
}

void Orlaine::cmdTest_Click()
{
    ReportingGuard("cmdTest_Click", Container::Form, FormName)(
        [&] { engine_.ftpSync().Upload("upload.zek", rt::ResolvePath("\\1.log")); });
}

void Orlaine::Command1_Click()
{
    ReportingGuard("Command1_Click", Container::Form, FormName)([&] { engine_.ftpSync().Logout(); });
}

void Orlaine::cmdStart_Click() { StartServer("cmdStart_Click"); }

void Orlaine::cmdStop_Click()
{
    ReportingGuard("cmdStop_Click", Container::Form, FormName)([&] {
        listener_->Stop();
        ftpserverSync_.Stop();
    });
    log_.LogEvent("", "Server Stop", true);
}

StatusInfo Orlaine::Status() const
{
    // Key is the queue's transfer key counter, not a queue entry.
    return {queue_.Count(), queue_.TransferKeyCounter(), engine_.CompletedTransfers(), engine_.FailedTransfers()};
}
