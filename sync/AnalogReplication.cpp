#include "sync/AnalogReplication.h"

#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Paths.h"
#include "sync/ControlFiles.h"
#include "sync/OrlaineLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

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
    RemoteList remotes;
    step([&] { remotes = readRemoteList(); });
    int entry = 0;
    for (const QString& name : logsIn(AnalogFolder)) {
        const QString history = fileIn(AnalogFolder, name);
        const QString staged = fileIn("\\Sync\\Out", name);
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
            step([&] { rt::CopyFileKeepingTime(history, staged); });
        log.LogEvent(remotes.lastName, "Analog Data Transfer Initiated", true);
    }
}

void CheckForAnalogInFiles(OrlaineLog& log)
{
    const ReportingGuard step("CheckForAnalogInFiles", Container::Module, SubsModule);
    for (const QString& name : logsIn("\\Sync\\In")) {
        const QString received = fileIn("\\Sync\\In", name);
        const QString history = fileIn(AnalogFolder, name);
        const QDateTime hostTime = GetFileDateTime(history);
        if (hostTime.isValid() && GetFileDateTime(received) <= hostTime) {
            // The host's log is the newer one; it goes out at its next change.
            log.LogEvent("", name.toLatin1() + " received older than the history log; not filed", false);
            step([&] { rt::DeleteFileIfExists(received); });
            continue;
        }
        bool filed = false;
        step([&] {
            rt::EnsureParentFolder(history);
            rt::CopyFileKeepingTime(received, history);
            filed = true;
        });
        if (!filed)
            continue; // still in \Sync\In: the next poll tries again
        step([&] { rt::CopyFileKeepingTime(received, fileIn("\\Sync\\Out", name)); });
        step([&] { rt::DeleteFileIfExists(received); });
    }
}
