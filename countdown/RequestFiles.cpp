/*
 * Finds the host's *.tickvane request files in Temp, orders them for reading and deletes them once
 * read. Each Waiting() call rescans the folder. When Remove() cannot delete a file, it records the
 * file's name, size and modification time in readButKept_, and Waiting() skips that file until the
 * signature changes.
 */
#include "countdown/RequestFiles.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <sys/stat.h>

namespace {
constexpr char Suffix[] = ".tickvane";

// n of "<n>.tickvane" for n from 0 to the highest, in plain decimal; -1
// for every other name.
int requestNumber(const QString& name)
{
    // The suffix is dropped by length only, which relies on the *.tickvane filter: "42.tickvane"
    // gives "42", while "042.tickvane" gives "042", which is refused below for its leading zero.
    const QString base = name.left(name.size() - int(sizeof Suffix - 1));
    if (base.isEmpty() || base.size() > 5 || (base.size() > 1 && base.startsWith('0')))
        return -1;
    if (!std::all_of(base.begin(), base.end(), [](QChar c) { return c >= '0' && c <= '9'; }))
        return -1;
    const int n = base.toInt();
    // Five digits reach 99999, so this cap still refuses some names: "20000.tickvane" gives -1.
    return n <= RequestFiles::HighestNumber ? n : -1;
}

void report(const QByteArray& text, int number)
{
    ReportingGuard::WithText(text)([&] { rt::Raise(number); });
}
} // namespace

QString RequestFiles::PathOf(const QString& name) { return rt::ResolvePath("\\Temp\\" + QFile::encodeName(name)); }

QString RequestFiles::signatureOf(const QString& name) const
{
    const QFileInfo info(PathOf(name));
    // A rewrite that changes the size or the modification time gives a new signature, so the file
    // waits again.
    return name.toLower() + '|' + QString::number(info.size()) + '|'
        + QString::number(info.lastModified().toMSecsSinceEpoch());
}

void RequestFiles::sayNotRegular(const QString& name) const
{
    // notRegular_ still holds the previous look here, so an entry is reported when it first
    // appears, and again only after it has gone and come back.
    if (notRegular_.contains(name))
        return;
    const QByteArray what = rt::NotRegularFile(PathOf(name), "not read");
    if (!what.isEmpty())
        LogMessageToErrorFile("Request file " + what);
}

QStringList RequestFiles::Waiting()
{
    // FIFOs, sockets and folders too, to be named: the host never writes one.
    const QFileInfoList all = QDir(rt::ResolvePath("\\Temp"))
                                  .entryInfoList({QString("*") + Suffix},
                                                 QDir::Files | QDir::System | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    QStringList startup;
    QList<std::pair<int, QString>> numbered;
    QSet<QString> notRegular;
    for (const QFileInfo& file : all) {
        const QString name = file.fileName();
        if (!file.isFile()) {
            notRegular.insert(name);
            sayNotRegular(name);
            continue;
        }
        if (readButKept_.contains(signatureOf(name)))
            continue;
        if (name.compare(StartupName, Qt::CaseInsensitive) == 0) {
            startup << name;
        } else if (const int n = requestNumber(name); n >= 0) {
            numbered.append({n, name});
        } else if (!reportedStray_.contains(name)) {
            reportedStray_.insert(name);
            report("Request file Temp\\" + QFile::encodeName(name) + " skipped: not a numbered request", rt::ErrBadFileName);
        }
    }
    notRegular_ = notRegular;
    // Pairs sort by number first, so 2.tickvane comes before 10.tickvane even though the listing's
    // name order puts it after.
    std::sort(numbered.begin(), numbered.end());
    for (const auto& [n, name] : numbered)
        startup << name;
    return startup;
}

void RequestFiles::Remove(const QString& name)
{
    const QString path = PathOf(name);
    // A file already gone counts as removed.
    if (!QFileInfo::exists(path) || QFile::remove(path))
        return;
    // Gives the owner read and write permission before a second try.
    SilentStep([&] { rt::SetFileMode(path, S_IRUSR | S_IWUSR); });
    if (QFile::remove(path))
        return;
    readButKept_.insert(signatureOf(name));
    report("Request file Temp\\" + QFile::encodeName(name) + " could not be deleted; it is not read again",
           rt::ErrPermissionDenied);
}

void RequestFiles::RemoveLeftovers()
{
    // The names come from one Waiting() call, so each file is tried once, and one that stays is
    // remembered and reported.
    for (const QString& name : Waiting())
        Remove(name);
}
