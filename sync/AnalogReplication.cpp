#include "sync/AnalogReplication.h"

#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "common/ErrorFile.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/Stake.h"
#include "platform/runtime/FailureEpisodes.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "sync/ConfinedFiles.h"
#include "sync/ControlFiles.h"
#include "sync/OrlaineLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <memory>
#include <utility>

namespace {
constexpr char SubsModule[] = "OrlaineSubs";

struct RemoteList {
    QList<QByteArray> listed, enabled;
    QByteArray lastName; // the "Name" read last, empty when the list ended at an empty one
};

// \System\Tcpr.dat from section "1" until the first without a "Name" or a
// "Disabled"; a remote takes part when "Disabled" reads exactly "ENABLED".
RemoteList readRemoteList()
{
    RemoteList list;
    for (int n = 1; n <= MaxRemotes; ++n) {
        const QByteArray section = QByteArray::number(n);
        list.lastName = ReadFromIniFile(section, "Name", "", RemoteListFile);
        if (list.lastName.isEmpty())
            break;
        const QByteArray disabled = ReadFromIniFile(section, "Disabled", "", RemoteListFile);
        if (disabled.isEmpty())
            break;
        list.listed << list.lastName;
        if (disabled == "ENABLED")
            list.enabled << list.lastName;
    }
    return list;
}

QStringList logsIn(const QByteArray& folder)
{
    return QDir(rt::ResolvePath(folder)).entryList({"*.lav"}, QDir::Files, QDir::Name);
}

QString fileIn(const char* folder, const QString& name)
{
    return rt::ResolvePath(QByteArray(folder) + '\\' + QFile::encodeName(name));
}

bool sameTime(const QDateTime& a, const QDateTime& b) { return a.isValid() && b.isValid() && a == b; }

// A log is taken from `from` into `into` only when every one of them is a
// plain file of the program folder, or missing where it is to be made. A
// refused log is met again at every poll: its error line is written the
// first time, and again only after it has once been taken.
bool confined(const ReportingGuard& step, const QString& from, const QStringList& into)
{
    static QSet<QString> reported;
    const QString key = from + '>' + into.join('>');
    const bool ok = RunStep(
        [&] {
            ConfinedFile(from);
            for (const QString& target : into)
                ConfinedPath(target);
        },
        [&] {
            if (!reported.contains(key))
                LogError(step.Text());
            reported.insert(key);
        });
    if (ok)
        reported.remove(key);
    return ok;
}

// The staging of one poll's changed logs, off the loop. Their requests to
// send are written first (a crash before a stage leaves the log to be
// staged again, not staged and never sent), so until every stage of the
// poll is back, its requests stay in analog.ctl (CheckForControlFiles: a
// transfer taken now would send what \Sync\Out held before), and no later
// poll stages or requests anything: it would stage a log a second time, or
// write its requests from "1" over the ones not yet taken. The poll after
// the stages are back leaves analog.ctl to CheckForControlFiles, which
// comes next in the same poll, before any request is written again.
struct Staging {
    QSet<QString> out;     // the staged copies on their way, by path
    bool requests = false; // requests were written for them
    QString untaken;       // all back: the control file whose requests are to be taken
};

Staging& staging()
{
    static Staging s;
    return s;
}

// A stage is back (or never began): once the last of them is, the poll's
// requests are to be taken.
void backFrom(const QString& staged)
{
    staging().out.remove(staged);
    if (staging().out.isEmpty() && std::exchange(staging().requests, false))
        staging().untaken = rt::ResolvePath(AnalogControlFile);
}

// A log that cannot be staged (a full disk) fails at every poll: said once
// an episode, naming the log, and its end once with the count. A log
// changed again while its stage is out is staged again once it is back: its
// time differs from the staged copy's.
void stage(const ReportingGuard& step, const QString& history, const QString& staged)
{
    static rt::FailureEpisodes failures;
    const auto failed = [history, staged](const ReportingGuard& guard) {
        const rt::HandledError& e = rt::Err();
        if (failures.Failed(staged, QByteArray::number(e.number) + e.description))
            LogError(guard.Text() + ": " + rt::PathBytes(history) + " is not staged as " + rt::PathBytes(staged)
                     + "; it is tried again at each poll, its repeats are counted, and a line says when it is staged");
    };
    const auto back = [history, staged, failed](const rt::PlaceFailure& failure) {
        backFrom(staged);
        const ReportingGuard guard("CheckForAnalogueUpdates", Container::Module, SubsModule);
        if (failure.number != 0)
            RunStep([&] { rt::Raise(failure.number, failure.words); }, [&] { failed(guard); });
        else if (const qint64 n = failures.Done(staged))
            LogMessageToErrorFile(rt::PathBytes(history) + " is staged as " + rt::PathBytes(staged) + ", after "
                                  + QByteArray::number(n) + " polls that could not stage it");
    };
    staging().out.insert(staged);
    if (!RunStep([&] { CopyConfinedFileInBackground(history, staged, nullptr, back); }, [&] { failed(step); }))
        backFrom(staged);
}

struct Stage {
    QString history, staged;
};

// The stages begin once their requests are on disk, analog.ctl synced,
// renamed and its folder synced off the loop: a crash or power cut before
// then leaves the logs to be staged again, not staged and never sent.
// Requests that may not be on disk (their folder's sync failed) begin no
// stage: the logs still differ from their staged copies, and a later poll
// stages and requests them again.
void stageOnceRequested(const rt::Stake& requests, const QList<Stage>& stages)
{
    if (requests.Waiting()) {
        rt::Durability().AfterSync(nullptr, [requests, stages] { stageOnceRequested(requests, stages); });
        return;
    }
    const ReportingGuard step("CheckForAnalogueUpdates", Container::Module, SubsModule);
    if (requests.Lost())
        LogError(step.Text() + ": the requests to send " + QByteArray::number(stages.size())
                 + " changed logs may not be on disk (the sync of their folder failed); the logs are staged and "
                   "requested again at a later poll");
    for (const Stage& s : stages) {
        if (requests.Lost())
            backFrom(s.staged);
        else
            stage(step, s.history, s.staged);
    }
}

// The received logs on their way into their places, by path: a poll
// meanwhile leaves them where they are.
QSet<QString>& beingFiled()
{
    static QSet<QString> files;
    return files;
}

// A received log is copied into each place, and leaves \Sync\In only once
// every copy is in place, its folder synced (DurableReplace.h): the PC
// that sent it has forgotten it, and a power cut in between would lose it.
// The loop waits for none of it. A copy that cannot be made at once fails
// the step; one that fails later is said, and the log stays for the next
// poll. The copies are of the file held open, and what leaves \Sync\In is
// that file only: a newer one the peer sent meanwhile under the same name
// stays, and the next poll files it.
void file(const std::shared_ptr<const HeldFile>& received, const QStringList& places)
{
    struct Filing {
        qsizetype out = 0;
        QByteArray failure; // the first copy's that failed
        bool stays = false; // a copy failed at once, and its step said so
    };
    const auto filing = std::make_shared<Filing>();
    const QString path = received->Path();
    const auto placed = [filing, received, path](const QString& place, const QByteArray& failure) {
        if (!failure.isEmpty() && filing->failure.isEmpty())
            filing->failure = rt::PathBytes(place) + " was not put in place: " + failure;
        if (--filing->out > 0)
            return;
        beingFiled().remove(path);
        const ReportingGuard step("CheckForAnalogInFiles", Container::Module, SubsModule);
        if (!filing->failure.isEmpty())
            LogError(step.Text() + ": " + rt::PathBytes(path) + " is not filed: " + filing->failure
                     + "; it stays for the next poll");
        else if (!filing->stays && received->StillNamed())
            step([&] { rt::DeleteFileIfExists(path); });
    };
    beingFiled().insert(path);
    try {
        for (const QString& place : places) {
            CopyConfinedFileInBackground(*received, place, nullptr,
                                         [placed, place](const rt::PlaceFailure& failure) { placed(place, failure.words); });
            ++filing->out;
        }
    } catch (const rt::RuntimeError&) {
        // The copies already handed over come back to a log that stays.
        filing->stays = true;
        if (filing->out == 0)
            beingFiled().remove(path);
        throw;
    }
}
} // namespace

QList<QByteArray> ReadRemotePcs() { return readRemoteList().listed; }

QDateTime GetFileDateTime(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.lastModified() : QDateTime();
}

bool AnalogLogsBeingStaged() { return !staging().out.isEmpty(); }

void CheckForAnalogueUpdates(OrlaineLog& log)
{
    if (AnalogLogsBeingStaged() || std::exchange(staging().untaken, {}) == rt::ResolvePath(AnalogControlFile))
        return;
    const ReportingGuard step("CheckForAnalogueUpdates", Container::Module, SubsModule);
    // Never written through: the same poll's CheckForControlFiles reports
    // the link and takes it away, and the logs wait for the next poll.
    if (IsLink(rt::ResolvePath(AnalogControlFile)))
        return;
    RemoteList remotes;
    step([&] { remotes = readRemoteList(); });
    int entry = 0;
    // What the requests' writes stand on: their landing.
    rt::StakeCollector collector;
    QList<Stage> stages;
    for (const QString& name : logsIn(AnalogFolder)) {
        const QString history = fileIn(AnalogFolder, name);
        const QString staged = fileIn("\\Sync\\Out", name);
        if (!confined(step, history, {staged}))
            continue;
        if (sameTime(GetFileDateTime(history), GetFileDateTime(staged)))
            continue;
        // The control file is read up to its 128th section: a log whose
        // entries would not fit stays unstaged, and the next poll takes it.
        if (entry > 0 && entry + remotes.enabled.size() > MaxControlEntries)
            break;
        // The request to send is on disk before the copy takes the log's
        // time: a crash between the two, or a request that could not be
        // written, leaves the log to be staged again, not staged and never
        // sent.
        bool requested = true;
        for (const QByteArray& remote : remotes.enabled) {
            const QByteArray section = QByteArray::number(++entry);
            requested = WriteToIniFileKeys(section, {{"Destination", remote}, {"FileName", QFile::encodeName(staged)}},
                                           AnalogControlFile)
                        && requested;
        }
        if (requested) {
            // Out from now on: no poll stages or requests it again meanwhile.
            staging().out.insert(staged);
            stages.append({history, staged});
        }
        log.LogEvent(remotes.lastName, "Analog Data Transfer Initiated", true);
    }
    staging().requests = entry > 0 && AnalogLogsBeingStaged();
    if (!stages.isEmpty())
        stageOnceRequested(collector.Take(), stages);
}

void CheckForAnalogInFiles(OrlaineLog& log)
{
    const ReportingGuard step("CheckForAnalogInFiles", Container::Module, SubsModule);
    for (const QString& name : logsIn("\\Sync\\In")) {
        const QString received = fileIn("\\Sync\\In", name);
        const QString history = fileIn(AnalogFolder, name);
        const QString staged = fileIn("\\Sync\\Out", name);
        // Two copies on their way to one name may land in either order.
        if (beingFiled().contains(received) || staging().out.contains(staged))
            continue;
        step([&] { rt::EnsureParentFolder(history); });
        // A refused log stays in \Sync\In, where the host can see it.
        if (!confined(step, received, {history, staged}))
            continue;
        std::shared_ptr<const HeldFile> held;
        if (!step([&] { held = std::make_shared<const HeldFile>(received); }))
            continue;
        const QDateTime hostTime = GetFileDateTime(history);
        if (hostTime.isValid() && held->Modified() <= hostTime) {
            // The host's log is the newer one; it goes out at its next change.
            log.LogEvent("", name.toLatin1() + " received older than the history log; not filed", false);
            if (held->StillNamed())
                step([&] { rt::DeleteFileIfExists(received); });
            continue;
        }
        // Still in \Sync\In when it fails: the next poll tries again.
        step([&] { file(held, {history, staged}); });
    }
}
