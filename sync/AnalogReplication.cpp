#include "sync/AnalogReplication.h"

#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "common/ErrorFile.h"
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

// A log that cannot be staged (a full disk) fails at every poll: said once
// an episode, naming the log, and its end once with the count.
void stage(const ReportingGuard& step, const QString& history, const QString& staged)
{
    static rt::FailureEpisodes failures;
    const bool copied = RunStep([&] { CopyConfinedFile(history, staged); }, [&] {
        const rt::HandledError& e = rt::Err();
        if (failures.Failed(staged, QByteArray::number(e.number) + e.description))
            LogError(step.Text() + ": " + rt::PathBytes(history) + " is not staged as " + rt::PathBytes(staged)
                     + "; it is tried again at each poll, its repeats are counted, and a line says when it is staged");
    });
    if (const qint64 failed = copied ? failures.Done(staged) : 0)
        LogMessageToErrorFile(rt::PathBytes(history) + " is staged as " + rt::PathBytes(staged) + ", after "
                              + QByteArray::number(failed) + " polls that could not stage it");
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
// poll.
void file(const QString& received, const QStringList& places)
{
    struct Filing {
        qsizetype out = 0;
        QByteArray failure; // the first copy's that failed
        bool stays = false; // a copy failed at once, and its step said so
    };
    const auto filing = std::make_shared<Filing>();
    const auto placed = [filing, received](const QString& place, const QByteArray& failure) {
        if (!failure.isEmpty() && filing->failure.isEmpty())
            filing->failure = rt::PathBytes(place) + " was not put in place: " + failure;
        if (--filing->out > 0)
            return;
        beingFiled().remove(received);
        const ReportingGuard step("CheckForAnalogInFiles", Container::Module, SubsModule);
        if (!filing->failure.isEmpty())
            LogError(step.Text() + ": " + rt::PathBytes(received) + " is not filed: " + filing->failure
                     + "; it stays for the next poll");
        else if (!filing->stays)
            step([&] { rt::DeleteFileIfExists(received); });
    };
    beingFiled().insert(received);
    try {
        for (const QString& place : places) {
            CopyConfinedFileInBackground(received, place, nullptr,
                                         [placed, place](const rt::PlaceFailure& failure) { placed(place, failure.words); });
            ++filing->out;
        }
    } catch (const rt::RuntimeError&) {
        // The copies already handed over come back to a log that stays.
        filing->stays = true;
        if (filing->out == 0)
            beingFiled().remove(received);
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

void CheckForAnalogueUpdates(OrlaineLog& log)
{
    const ReportingGuard step("CheckForAnalogueUpdates", Container::Module, SubsModule);
    // Never written through: the same poll's CheckForControlFiles reports
    // the link and takes it away, and the logs wait for the next poll.
    if (IsLink(rt::ResolvePath(AnalogControlFile)))
        return;
    RemoteList remotes;
    step([&] { remotes = readRemoteList(); });
    int entry = 0;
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
        if (requested)
            stage(step, history, staged);
        log.LogEvent(remotes.lastName, "Analog Data Transfer Initiated", true);
    }
}

void CheckForAnalogInFiles(OrlaineLog& log)
{
    const ReportingGuard step("CheckForAnalogInFiles", Container::Module, SubsModule);
    for (const QString& name : logsIn("\\Sync\\In")) {
        const QString received = fileIn("\\Sync\\In", name);
        if (beingFiled().contains(received))
            continue;
        const QString history = fileIn(AnalogFolder, name);
        const QString staged = fileIn("\\Sync\\Out", name);
        step([&] { rt::EnsureParentFolder(history); });
        // A refused log stays in \Sync\In, where the host can see it.
        if (!confined(step, received, {history, staged}))
            continue;
        const QDateTime hostTime = GetFileDateTime(history);
        if (hostTime.isValid() && GetFileDateTime(received) <= hostTime) {
            // The host's log is the newer one; it goes out at its next change.
            log.LogEvent("", name.toLatin1() + " received older than the history log; not filed", false);
            step([&] { rt::DeleteFileIfExists(received); });
            continue;
        }
        // Still in \Sync\In when it fails: the next poll tries again.
        step([&] { file(received, {history, staged}); });
    }
}
