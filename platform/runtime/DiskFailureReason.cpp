#include "platform/runtime/DiskFailureReason.h"

#include "platform/runtime/DiskSync.h"

#include <QtGlobal>
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rt {

namespace {

std::function<void(const ForeignOwnerRefusal&)> foreignOwnerReport;

QByteArray accountName(uid_t uid)
{
    const passwd* account = ::getpwuid(uid);
    return account ? QByteArray(account->pw_name) : QByteArray::number(uid);
}

// Whether the file's own rights let this program write it: its own file,
// open to its owner.
bool ownWritable(const struct stat& st) { return st.st_uid == ::geteuid() && (st.st_mode & S_IWUSR) != 0; }

// A file there was refused by its own rights; a name not there (or a
// folder, which is opened without rights of its own) by those of the
// folder that holds it, and so is a file whose rights let this program
// write it: what was refused is a new file made beside it, or a rename.
QByteArray whoseRights(const QByteArray& path)
{
    struct stat st {};
    const bool file = ::lstat(path.constData(), &st) == 0 && !S_ISDIR(st.st_mode) && !ownWritable(st);
    const QByteArray shown = file ? path : FolderOf(path);
    if (!file && ::stat(shown.constData(), &st) != 0)
        return {};
    if (st.st_uid != ::geteuid() && foreignOwnerReport)
        foreignOwnerReport({shown, st.st_uid, st.st_mode});
    return QByteArray(file ? "the file " : "the folder ") + shown + " belongs to " + accountName(st.st_uid)
        + " (mode " + QByteArray::number(st.st_mode & 07777, 8).rightJustified(4, '0')
        + ") and this program runs as " + accountName(::geteuid());
}

// The package's unit lets its program write only below the folders of its
// ReadWritePaths (ZEK1_UNIT, which the unit sets, names it): a host folder
// moved without that setting is read-only there, and the setting is what
// an operator changes.
QByteArray unitNote()
{
    const QByteArray unit = qgetenv("ZEK1_UNIT");
    if (unit.isEmpty())
        return {};
    return " (inside the unit " + unit
        + " only the folders of its ReadWritePaths setting can be written: zek1-setfolder sets it to the host"
          " folder of /etc/default/zek1)";
}

} // namespace

void SetForeignOwnerReport(std::function<void(const ForeignOwnerRefusal&)> report)
{
    foreignOwnerReport = std::move(report);
}

QByteArray SystemReason(int error)
{
    const QByteArray said(std::strerror(error));
    return error == EROFS ? said + unitNote() : said;
}

QByteArray DiskFailureReason(int error, const QByteArray& path)
{
    const QByteArray said = SystemReason(error);
    if (error != EACCES && error != EPERM)
        return said;
    const QByteArray rights = whoseRights(path);
    return rights.isEmpty() ? said : said + ": " + rights;
}

} // namespace rt
