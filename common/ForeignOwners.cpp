/*
 * Reports paths the program is refused because another user owns them, and warns when root runs in
 * a program folder another user owns. NameForeignOwners registers sayRefusal with the runtime;
 * each refused path is said once per run, on standard error and in the error file, with a chown
 * command that hands it back. A refusal seen off the main thread is queued to the application,
 * whose thread writes the error file.
 */
#include "common/ForeignOwners.h"

#include "common/ErrorFile.h"
#include "common/ProgramStart.h"
#include "platform/runtime/DiskFailureReason.h"
#include "platform/runtime/Paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QSet>
#include <QThread>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
QByteArray groupName(gid_t gid)
{
    const group* g = ::getgrgid(gid);
    // A group with no entry is shown by its number.
    return g ? QByteArray(g->gr_name) : QByteArray::number(gid);
}

QByteArray programFolder() { return rt::PathBytes(QDir::cleanPath(rt::ProgramFolder())); }

bool inProgramFolder(const QByteArray& path)
{
    const QByteArray root = programFolder();
    // The added slash keeps a sibling such as /opt/progX from counting as inside a root of
    // /opt/prog.
    return path == root || path.startsWith(root.endsWith('/') ? root : root + '/');
}

// Only the permission and special bits, in octal padded to four digits: mode 0100644 of a regular
// file gives 0644.
QByteArray modeText(mode_t mode) { return QByteArray::number(mode & 07777, 8).rightJustified(4, '0'); }

// On standard error and in the error file alike, whatever the limit on
// lines of a kind: each names a path of its own.
void sayEverywhere(const QByteArray& text)
{
    SayEverywhere(text, LineLimit::None);
}

QByteArray refusalText(const rt::ForeignOwnerRefusal& refusal)
{
    const QByteArray self = UserName(::geteuid());
    const QByteArray gives = inProgramFolder(refusal.path) ? " gives the program folder back"
                                                           : " gives it to the user this program runs as";
    return QByteArray(S_ISDIR(refusal.mode) ? "the folder " : "the file ") + refusal.path + " belongs to "
        + UserName(refusal.owner) + " (mode " + modeText(refusal.mode) + "), not to " + self
        + ", which this program runs as: its rights refuse this program; " + ChownFix(refusal.path) + gives;
}

// Whether the path is said now: once in a run, however often it refuses.
bool firstTime(const QByteArray& path)
{
    static QMutex mutex;
    static QSet<QByteArray> said;
    // The lock lets refusals from several threads share one set.
    const QMutexLocker lock(&mutex);
    if (said.contains(path))
        return false;
    said.insert(path);
    return true;
}

void sayRefusal(const rt::ForeignOwnerRefusal& refusal)
{
    if (!firstTime(refusal.path))
        return;
    const QByteArray text = refusalText(refusal);
    // The error file is the main thread's to write.
    QCoreApplication* app = QCoreApplication::instance();
    // Without an application, or already on its thread, the line is said at once.
    if (app && QThread::currentThread() != app->thread())
        QMetaObject::invokeMethod(app, [text] { sayEverywhere(text); }, Qt::QueuedConnection);
    else
        sayEverywhere(text);
}
} // namespace

QByteArray ChownFix(const QByteArray& path)
{
    const QByteArray owner = UserName(::geteuid()) + ':' + groupName(::getegid());
    // Inside the program folder the command hands back the whole folder recursively; elsewhere
    // only the one path.
    return inProgramFolder(path) ? "chown -R " + owner + ' ' + programFolder() : "chown " + owner + ' ' + path;
}

void NameForeignOwners() { rt::SetForeignOwnerReport(sayRefusal); }

void WarnWhenRootInAnotherUsersFolder()
{
    const QByteArray folder = programFolder();
    struct stat status {};
    // Nothing is said unless running as root, the folder can be stat'ed, and its owner is not
    // root.
    if (::geteuid() != 0 || ::stat(folder.constData(), &status) != 0 || status.st_uid == 0)
        return;
    const QByteArray owner = UserName(status.st_uid);
    sayEverywhere("runs as root in the program folder " + folder + ", which belongs to " + owner
                  + ": what it makes there is root's, and " + owner + "'s later runs are refused it; run it as "
                  + owner + ", or after this run give the folder back: chown -R " + owner + ':'
                  + groupName(status.st_gid) + ' ' + folder);
}
