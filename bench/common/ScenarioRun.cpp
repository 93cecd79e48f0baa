/*
 * Runs one scenario against one server and fills a RunFigures. A Run object picks a free port pair
 * and starts the server process, either the program under test or this same binary as a baseline.
 * For hosted servers it also starts a host on its own thread. It then connects and polls the
 * senders, waits for start-up traffic to settle, sends the events and waits for every
 * acknowledgement and host sighting. Any failed step records its reason in figures_.failure and
 * ends the run early. The sender fleet and the host both write into the ledger.
 */
#include "ScenarioRun.h"

#include "BenchFolder.h"
#include "HostThread.h"
#include "BenchSubject.h"
#include "ProcessSampler.h"
#include "SenderFleet.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>

namespace {

// Limits in milliseconds: for the server's start and its start report, and for the senders to
// connect and to be answered.
constexpr int StartMs = 60000;
constexpr int ConnectMs = 60000;
// Settling needs this much quiet. It gives up after SettleLimitMs plus the subject's own settle
// time and the warm-up.
constexpr int SettleQuietMs = 1000;
constexpr int SettleLimitMs = 30000;
constexpr int AfterDrainMs = 1500; // late duplicates show here
// How long each stop step of a process may take before the next one.
constexpr int StopMs = 10000;
// The steady timer's period; events that fall due between ticks go out together on the next tick.
constexpr int SteadyTickMs = 2;
constexpr int SlowestSecondsShown = 3;

// Runs the event loop until done() holds or ms have passed.
bool pumpUntil(const std::function<bool()>& done, qint64 ms)
{
    QElapsedTimer elapsed;
    elapsed.start();
    QTimer tick; // wakes the loop so that the limit is kept
    tick.start(5);
    while (!done()) {
        if (elapsed.elapsed() >= ms)
            return false;
        // Sleeps until an event arrives instead of spinning, and done() is checked again after
        // each batch.
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    return true;
}

void pumpFor(qint64 ms)
{
    // A condition that never holds makes the loop run for the full time.
    pumpUntil([] { return false; }, ms);
}

// Two consecutive ports that are free on every address.
quint16 freePortPair()
{
    // Up to 50 tries, and 0 means none was found. Both listeners close when the iteration ends, so
    // the pair is free for the server to take.
    for (int attempt = 0; attempt < 50; ++attempt) {
        QTcpServer first;
        if (!first.listen(QHostAddress::Any, 0))
            continue;
        const quint16 port = first.serverPort();
        QTcpServer second;
        // The port < 65535 test keeps port + 1 from wrapping to 0.
        if (port < 65535 && second.listen(QHostAddress::Any, quint16(port + 1)))
            return port;
    }
    return 0;
}

double seconds(qint64 ns) { return double(ns) / 1e9; }

// Everything one run needs, torn down in order when it ends.
class Run {
public:
    Run(const BenchSubject& subject, const BenchOptions& options, Scenario scenario, Server server)
        : subject_(subject), options_(options), scenario_(scenario), server_(server),
          ledger_(options.senders, options.EventsPerSender(scenario)),
          folder_(subject.tool, subject.errorFile, subject.transferPattern)
    {
        // The clock starts here, so every time in the ledger and the figures counts from the Run's
        // construction.
        clock_.start();
        figures_.scenario = scenario;
        figures_.server = server;
        figures_.planned = ledger_.Planned();
    }

    ~Run()
    {
        endHang(); // a server stopped in a hung sync would not stop
        // The fleet is destroyed before the server process is stopped.
        fleet_.reset();
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate(); // the program's shutdown steps run
            // A server that does not end within StopMs of the terminate is killed and then waited
            // for again.
            if (!process_.waitForFinished(StopMs)) {
                process_.kill();
                process_.waitForFinished(StopMs);
            }
        }
    }

    RunFigures Go()
    {
        // After a failed start or connection, the figures hold only the failure and what was set
        // before it.
        if (!start() || !connectSenders())
            return figures_;
        settle();
        measure();
        return figures_;
    }

private:
    // Returns false, so callers can write return failed(...).
    bool failed(const QString& why)
    {
        figures_.failure = why;
        return false;
    }

    bool start()
    {
        const quint16 port = freePortPair();
        if (port == 0)
            return failed("no free port pair");
        port_ = port;
        if (Hosted(server_) && !folder_.IsValid())
            return failed("cannot make a program folder");
        // prepareHang records its own failure.
        if (scenario_ == Scenario::Hang && !prepareHang())
            return false;
        return server_ == Server::Subject ? startSubject() : startBaseline();
    }

    bool startSubject()
    {
        folder_.LayOutHost(subject_.typeCode);
        subject_.layOut(port_, options_.senders);
        if (!startHost())
            return false;
        process_.setProcessEnvironment(programEnvironment());
        process_.setStandardOutputFile(QProcess::nullDevice());
        process_.setStandardErrorFile(folder_.Path() + "/System/stderr.log");
        // The program gets no arguments; its setup comes from the environment and the folder laid
        // out above.
        process_.start(options_.program, {});
        if (!process_.waitForStarted(StartMs))
            return failed("cannot start " + options_.program + ": " + process_.errorString());
        processStart_ = clock_.nsecsElapsed();
        const BenchHost& host = host_->Host();
        // The wait also ends early when the process exits, and the second check tells that case
        // apart from a reported start.
        if (!pumpUntil([&] { return host.StartReported() || process_.state() == QProcess::NotRunning; }, StartMs)
            || !host.StartReported())
            return failed(subject_.name + " did not report its start to the host within "
                          + QString::number(StartMs / 1000) + " s");
        // Start-up time runs from the process having started to its start report reaching the
        // host.
        figures_.startupSeconds = seconds(clock_.nsecsElapsed() - processStart_);
        return true;
    }

    // The host's end of the link in the run's program folder.
    bool startHost()
    {
        host_ = std::make_unique<HostThread>(clock_, options_.idlePollMs, subject_.startedLine,
                                             subject_.makeClassifier());
        QString listenError;
        // Listen runs on the host's thread and copies its error out there. The call blocks, so the
        // string can be read once it returns.
        host_->Call([&](BenchHost& host) {
            if (!host.Listen(folder_.Path()))
                listenError = host.ErrorString();
        });
        if (!listenError.isEmpty())
            return failed("host link: " + listenError);
        return true;
    }

    QProcessEnvironment programEnvironment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZEK1_HOME", folder_.Path());
        env.insert("QT_QPA_PLATFORM", "offscreen");
        // The hang scenario puts the slow-disk library in LD_PRELOAD once, ahead of any existing
        // entries, and keeps a slow-sync delay the user already set.
        if (scenario_ == Scenario::Hang) {
            const QString preload = env.value("LD_PRELOAD");
            if (!preload.contains(ZEK1_SLOWDISK_LIBRARY))
                env.insert("LD_PRELOAD", QString(ZEK1_SLOWDISK_LIBRARY) + (preload.isEmpty() ? "" : " " + preload));
            if (!env.contains("ZEK1_SLOW_SYNC_MS"))
                env.insert("ZEK1_SLOW_SYNC_MS", "0"); // the disk's own pace outside the hang
            env.insert("ZEK1_SLOW_SYNC_HOLD_FILE", holdFile_);
        }
        return env;
    }

    // The slow-disk preload hangs every sync of the server while the hold
    // file exists; it lives outside the program folder.
    bool prepareHang()
    {
        if (!QFile::exists(ZEK1_SLOWDISK_LIBRARY))
            return failed(QString("no slow-disk library at %1 (build the zek1_slowdisk target)")
                              .arg(ZEK1_SLOWDISK_LIBRARY));
        // The folder lives as long as the Run, so the hold file's path stays valid for every
        // beginHang and endHang.
        hangDir_ = std::make_unique<QTemporaryDir>();
        if (!hangDir_->isValid())
            return failed("cannot make a folder for the hang's hold file");
        holdFile_ = hangDir_->filePath("hang");
        return true;
    }

    void beginHang()
    {
        QFile hold(holdFile_);
        // Creating the file starts the hang. On failure hangBegin_ stays 0, so endHang does
        // nothing and collect reports no hang.
        if (hold.open(QIODevice::WriteOnly))
            hangBegin_ = clock_.nsecsElapsed();
        else
            figures_.failure = "cannot hang the disk: " + hold.errorString();
    }

    void endHang()
    {
        // Acts only once and only after a hang began, since runSteady's tick, runSteady's end and
        // the destructor may all call it.
        if (hangBegin_ == 0 || hangEnd_ != 0)
            return;
        QFile::remove(holdFile_);
        hangEnd_ = clock_.nsecsElapsed();
    }

    bool startBaseline()
    {
        if (Hosted(server_)) {
            if (!startHost())
                return false;
            process_.setProcessEnvironment(programEnvironment());
        }
        // The baseline's errors go to this process's stderr, and its standard output is read for
        // the LISTENING line.
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // The baseline server is this same executable, started with a server option and the port.
        process_.start(QCoreApplication::applicationFilePath(), {serveOption(), QString::number(port_)});
        processStart_ = clock_.nsecsElapsed();
        if (!process_.waitForStarted(StartMs))
            return failed("cannot start the baseline server");
        // The first line the server writes must start with LISTENING; an exit before any line also
        // fails here.
        if (!pumpUntil([&] { return process_.canReadLine() || process_.state() == QProcess::NotRunning; }, StartMs)
            || !process_.readLine().startsWith("LISTENING"))
            return failed("the baseline server did not listen");
        return true;
    }

    QString serveOption() const
    {
        switch (server_) {
        case Server::Minimal: return "--minimal-server";
        case Server::Bare: return "--bare-server";
        // Echo, and any other kind, gets the echo server.
        default: return "--echo-server";
        }
    }

    bool connectSenders()
    {
        const qint64 begin = clock_.nsecsElapsed();
        const int senders = options_.senders;
        fleet_ = subject_.makeFleet(senders, clock_);
        fleet_->Connect(port_);
        if (!pumpUntil([&] { return fleet_->Connected() == senders; }, ConnectMs))
            return failed(QString("only %1 of %2 %3 connected").arg(fleet_->Connected()).arg(senders).arg(subject_.sendersWord));
        // Polls go out only once every sender is connected, and every sender must be answered.
        fleet_->SendPolls();
        if (!pumpUntil([&] { return fleet_->Polled() == senders; }, ConnectMs))
            return failed(QString("only %1 of %2 %3 were answered").arg(fleet_->Polled()).arg(senders).arg(subject_.sendersWord));
        figures_.connectSeconds = seconds(clock_.nsecsElapsed() - begin);
        return true;
    }

    // A network manager's start-up may send each node a command and the
    // host each node's status; the events begin once that has been quiet
    // for a while.
    void settle()
    {
        // Only the program under test is settled; baseline servers skip this step.
        if (server_ != Server::Subject)
            return;
        const qint64 begin = clock_.nsecsElapsed();
        // Warm-up counts from the process start, not from the start of settling.
        const qint64 warmedUp = processStart_ + qint64(options_.warmUpSeconds * 1e9);
        const qint64 quietNs = qint64(SettleQuietMs) * 1000000;
        // The host must have found its ring empty recently. With idlePollMs 20, this gives 2 × 20
        // ms + 100 ms = 140 ms, which is below half the quiet time, so 500 ms applies.
        const qint64 emptyRingNs = std::max(quietNs / 2, qint64(options_.idlePollMs) * 2000000 + 100000000);
        // settled is false when the limit passed, and measurement goes ahead either way.
        figures_.settled = pumpUntil(
            [&] {
                const qint64 now = clock_.nsecsElapsed();
                // All must hold at once: settling has lasted longer than both the quiet time and
                // the subject's settle time, warm-up is over, the fleet's last command time is
                // more than quietNs old, and the host's last empty ring falls within emptyRingNs.
                return now - begin > std::max(quietNs, qint64(subject_.settleMs) * 1000000) && now >= warmedUp && now - fleet_->LastCommandNs() > quietNs
                       && host_->Host().LastEmptyRingNs() > now - emptyRingNs;
            },
            SettleLimitMs + subject_.settleMs + qint64(options_.warmUpSeconds * 1000));
    }

    void measure()
    {
        const qint64 pid = process_.processId();
        const qsizetype errorLinesBefore = folder_.ErrorLines().size();
        // Commands answered before this point are subtracted in collect.
        commandsBefore_ = fleet_->CommandsAnswered();
        // The ledger is attached only after settling, just before the measured part begins.
        fleet_->Attach(&ledger_);
        if (host_)
            host_->Call([&](BenchHost& host) { host.Attach(&ledger_); });
        // CPU is read for the server and for this driver before and after the events, and the
        // differences are their time in the measured part.
        const double cpuBefore = ProcessSampler::CpuSeconds(pid);
        const double driverBefore = ProcessSampler::CpuSeconds(QCoreApplication::applicationPid());
        start_ = clock_.nsecsElapsed();
        // For whoever profiles the server: the measured part begins now.
        std::fprintf(stderr, "%s %s: events begin (pid %lld)\n", qPrintable(ScenarioName(scenario_)),
                     qPrintable(ServerName(subject_, server_)), pid);
        runBeforeEvents(pid);

        // Unhosted servers need every event acknowledged; hosted ones also need every event seen
        // at the host.
        const auto done = [&] { return ledger_.AllAcked() && (!host_ || ledger_.AllAtHost()); };
        const qint64 limitMs = qint64(options_.drainTimeoutSeconds) * 1000;
        if (scenario_ == Scenario::Storm) {
            // The storm queues all of each sender's events at once, starting from sequence 0.
            for (int sender = 1; sender <= options_.senders; ++sender)
                fleet_->SendEvents(sender, 0, options_.stormEvents);
            figures_.completed = pumpUntil(done, limitMs);
        } else {
            if (scenario_ == Scenario::Overloaded)
                startLoad();
            // The drain wait runs only if steady sending finished, and the load is stopped either
            // way.
            figures_.completed = runSteady() && pumpUntil(done, limitMs);
            stopLoad();
        }
        figures_.measuredSeconds = seconds(clock_.nsecsElapsed() - start_);
        figures_.serverCpuSeconds = ProcessSampler::CpuSeconds(pid) - cpuBefore;
        figures_.driverCpuSeconds = ProcessSampler::CpuSeconds(QCoreApplication::applicationPid()) - driverBefore;
        figures_.peakRssKb = ProcessSampler::PeakRssKb(pid);
        // Hosted runs keep the loop going a little longer, so late host sightings still reach the
        // ledger before collect.
        if (host_)
            pumpFor(AfterDrainMs);
        collect(errorLinesBefore);
    }

    // The user's command for this moment (a profiler's switch), waited for.
    void runBeforeEvents(qint64 pid)
    {
        if (options_.beforeEvents.isEmpty())
            return;
        QProcess command;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PID", QString::number(pid));
        command.setProcessEnvironment(env);
        command.setProcessChannelMode(QProcess::ForwardedChannels);
        command.start("/bin/sh", {"-c", options_.beforeEvents});
        // A timeout of -1 waits with no limit.
        command.waitForFinished(-1);
    }

    // Every core busy for the first half of the run, at the processes'
    // usual priority, as a machine building beside the network manager.
    void startLoad()
    {
        load_.setProgram("stress-ng");
        load_.setArguments({"--cpu", QString::number(QThread::idealThreadCount()), "--quiet"});
        load_.setStandardOutputFile(QProcess::nullDevice());
        load_.setStandardErrorFile(QProcess::nullDevice());
        load_.start();
        if (!load_.waitForStarted(StartMs)) {
            figures_.loadFailure = "stress-ng could not be started (" + load_.errorString() + ")";
            return;
        }
        // SendingSeconds × 500 is half the sending time in milliseconds; for example, 60 s of
        // sending stops the load after 30 s.
        QTimer::singleShot(qint64(options_.SendingSeconds(scenario_) * 500), &load_, [this] { stopLoad(); });
    }

    void stopLoad()
    {
        if (load_.state() == QProcess::NotRunning)
            return;
        load_.terminate();
        if (!load_.waitForFinished(StopMs))
            load_.kill();
        // loadEnd_ is set only when a running load is stopped; while it is 0, collect skips the
        // recovery figures.
        loadEnd_ = clock_.nsecsElapsed();
    }

    // Sender i sends its k-th event at phase(i) + k / rate, the phases
    // spread evenly over one period so the load is smooth. The hang
    // scenario hangs the disk in the middle.
    bool runSteady()
    {
        const bool hangs = scenario_ == Scenario::Hang;
        const double hangFromMs = options_.HangFromSeconds() * 1000;
        const double hangToMs = hangFromMs + options_.hangSeconds * 1000;
        const int senders = options_.senders;
        const int perSender = ledger_.EventsPerSender();
        const double periodMs = 1000.0 / options_.steadyRate;
        std::vector<int> sentSoFar(size_t(senders), 0);
        int finished = 0;
        QTimer tick;
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [&] {
            const double elapsedMs = double(clock_.nsecsElapsed() - start_) / 1e6;
            if (hangs && hangBegin_ == 0 && elapsedMs >= hangFromMs)
                beginHang();
            if (hangs && elapsedMs >= hangToMs)
                endHang();
            for (int i = 0; i < senders; ++i) {
                // Example: 4 senders at 10 events per second have a 100 ms period and phases of 0,
                // 25, 50 and 75 ms.
                const double phase = periodMs * i / senders;
                if (elapsedMs < phase || sentSoFar[size_t(i)] == perSender)
                    continue;
                // Events due so far: one at the phase itself, then one per period, capped at the
                // plan. With phase 25 and period 100, (260 − 25) / 100 gives 2, so three are due
                // at 260 ms.
                const int due = std::min(perSender, int((elapsedMs - phase) / periodMs) + 1);
                if (due > sentSoFar[size_t(i)]) {
                    // Every event that fell due since the last send goes out in one call, so a
                    // late tick catches up.
                    fleet_->SendEvents(i + 1, sentSoFar[size_t(i)], due - sentSoFar[size_t(i)]);
                    sentSoFar[size_t(i)] = due;
                    if (due == perSender)
                        ++finished;
                }
            }
            if (finished == senders) {
                tick.stop();
                // lastSent_ marks when the last sender finished, and the drain time counts from
                // it.
                lastSent_ = clock_.nsecsElapsed();
            }
        });
        tick.start(SteadyTickMs);
        // Sending is given 10 s beyond its planned time.
        const qint64 sendingMs = qint64(options_.SendingSeconds(scenario_) * 1000) + 10000;
        const bool sent = pumpUntil([&] { return finished == senders; }, sendingMs);
        // The hang also ends when sending ran out of time.
        endHang();
        // A failure set during sending, such as a hold file that could not be made, also fails the
        // run.
        return sent && figures_.failure.isEmpty();
    }

    void collect(qsizetype errorLinesBefore)
    {
        RunFigures& f = figures_;
        f.sent = ledger_.SentCount();
        f.acked = ledger_.AckedCount();
        f.atHost = ledger_.HostDistinct();
        // Loss after acknowledgement is counted only when a host saw the events.
        f.lostAfterAck = host_ ? ledger_.LostAfterAck() : 0;
        // The duplicate count adds repeated host sightings and repeated acks.
        f.duplicated = ledger_.HostDuplicates() + ledger_.AckRepeats();
        f.neverAcked = ledger_.NeverAcked();
        f.latency = ledger_.Latency();
        f.hostLatency = ledger_.HostLatency(0, std::numeric_limits<qint64>::max());
        // Slow seconds are counted from the process start.
        f.slowestSeconds = ledger_.WorstSeconds(processStart_, SlowestSecondsShown);
        // A hosted run is done at the later of its last acknowledgement and its last host
        // sighting.
        const qint64 lastDone = host_ ? std::max(ledger_.LastHostNs(), ledger_.LastAckNs()) : ledger_.LastAckNs();
        // A storm's drain counts from the start of the events, a steady run's drain from the last
        // send.
        f.drainSeconds = seconds(lastDone - (scenario_ == Scenario::Storm ? start_ : lastSent_));
        f.lastAckSeconds = seconds(ledger_.LastAckNs() - start_);
        if (loadEnd_ > 0) {
            const qint64 resumed = ledger_.FirstAckAfter(loadEnd_);
            const qint64 caughtUp = ledger_.AllAckedOf(loadEnd_);
            // -1 when no acknowledgement came after the load ended.
            f.resumedSeconds = resumed < 0 ? -1 : seconds(resumed - loadEnd_);
            // -1 when an event sent under load was never acknowledged; the max holds the figure at
            // 0 when all were acknowledged before the load ended.
            f.caughtUpSeconds = caughtUp < 0 ? -1 : seconds(std::max<qint64>(0, caughtUp - loadEnd_));
        }
        if (hangBegin_ > 0) {
            const qint64 later = std::numeric_limits<qint64>::max();
            f.hangFromSeconds = seconds(hangBegin_ - start_);
            // The windows below split events by their send time, during and after the hang.
            f.hangSeconds = seconds(hangEnd_ - hangBegin_);
            f.ackDuringHang = ledger_.AckLatency(hangBegin_, hangEnd_);
            f.ackAfterHang = ledger_.AckLatency(hangEnd_, later);
            f.hostDuringHang = ledger_.HostLatency(hangBegin_, hangEnd_);
            f.hostAfterHang = ledger_.HostLatency(hangEnd_, later);
        }
        f.naks = fleet_->Naks();
        f.unmatchedAcks = fleet_->UnmatchedAcks();
        f.otherReplies = fleet_->OtherReplies();
        f.commandsAnswered = fleet_->CommandsAnswered() - commandsBefore_;
        f.connectionsLost = fleet_->ConnectionsLost();
        if (host_) {
            // The host's counters are read on the host's thread.
            host_->Call([&](BenchHost& host) {
                f.garbled = host.GarbledRecords();
                f.hostEntries = host.Entries();
                f.hostPolls = host.Polls();
                f.hostStalls = host.Stalls();
                f.reshownEntries = host.ReshownEntries();
                f.unreadableShows = host.UnreadableShows();
            });
            f.leftoverTransferFiles = folder_.LeftoverTransferFiles();
            // Only error lines written after the measured part began are kept.
            f.newErrorLines = folder_.ErrorLines().mid(errorLinesBefore);
        }
    }

    // Held by reference, so the caller's subject and options must outlive the Run.
    const BenchSubject& subject_;
    const BenchOptions& options_;
    Scenario scenario_;
    Server server_;
    QElapsedTimer clock_;
    EventLedger ledger_;
    RunFigures figures_;
    quint16 port_ = 0;
    BenchFolder folder_;
    QProcess process_;
    QProcess load_;
    qint64 loadEnd_ = 0;
    std::unique_ptr<QTemporaryDir> hangDir_;
    QString holdFile_;
    qint64 hangBegin_ = 0, hangEnd_ = 0;
    // Members are destroyed in reverse order of declaration: the fleet before the host thread, and
    // both before the QProcess objects and the folder.
    std::unique_ptr<HostThread> host_;
    std::unique_ptr<SenderFleet> fleet_;
    qint64 processStart_ = 0;
    qint64 start_ = 0;
    qint64 lastSent_ = 0;
    qint64 commandsBefore_ = 0;
};

} // namespace

RunFigures RunScenario(const BenchSubject& subject, const BenchOptions& options, Scenario scenario, Server server)
{
    // The Run lives only for this call, so its destructor stops everything before the figures are
    // returned.
    Run run(subject, options, scenario, server);
    return run.Go();
}

// The program under test and the minimal server use a host; the bare and echo servers do not.
bool Hosted(Server server) { return server == Server::Subject || server == Server::Minimal; }

QString ServerName(const BenchSubject& subject, Server server)
{
    switch (server) {
    case Server::Subject: return subject.name;
    case Server::Minimal: return "minimal";
    case Server::Bare: return "bare";
    case Server::Echo: return "echo";
    }
    // Reached only for a value outside the listed servers.
    return {};
}
