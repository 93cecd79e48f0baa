// Why a file could not be made or opened, as the error lines give it: the
// system's own reason, and for a refused permission whose rights refused it.
#include "platform/runtime/DiskFailureReason.h"
#include "platform/runtime/Paths.h"
#include "support/QtPrint.h"
#include "support/TempProgramFolder.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray account(uid_t uid)
{
    const passwd* p = ::getpwuid(uid);
    return p ? QByteArray(p->pw_name) : QByteArray::number(uid);
}

TEST(DiskFailureReason, APermissionNamesWhoseRightsRefusedItAndOtherFailuresTheSystemsReason)
{
    TempProgramFolder folder;
    folder.write("Temp/taken.KVN", "a record\r\n");
    folder.write("Temp/Intercom.Zek", "[Status]\r\n");
    const QByteArray temp = rt::PathBytes(folder.file("Temp"));
    const QByteArray taken = temp + "/taken.KVN";
    const QByteArray own = temp + "/Intercom.Zek"; // this program's
    const uid_t other = 65534; // an account that is not this program's
    ASSERT_EQ(::chown(temp.constData(), other, other), 0);
    ASSERT_EQ(::chmod(temp.constData(), 0755), 0);
    ASSERT_EQ(::chown(taken.constData(), other, other), 0);
    ASSERT_EQ(::chmod(taken.constData(), 0640), 0);
    ASSERT_EQ(::chmod(own.constData(), 0644), 0);
    const QByteArray runsAs = " and this program runs as " + account(::geteuid());
    const struct {
        int error;
        QByteArray path, said;
    } cases[] = {
        // A name not there, or a folder on the way: the rights of the folder holding it.
        {EACCES, temp + "/1.KVN", "Permission denied: the folder " + temp + " belongs to " + account(other) + " (mode 0755)" + runsAs},
        {EPERM, temp + "/KvnZtext", "Operation not permitted: the folder " + temp + " belongs to " + account(other) + " (mode 0755)" + runsAs},
        {EACCES, taken, "Permission denied: the file " + taken + " belongs to " + account(other) + " (mode 0640)" + runsAs},
        // A file its rights let this program write: what was refused is a
        // new file made beside it (a replacement), or a rename, by the folder.
        {EACCES, own, "Permission denied: the folder " + temp + " belongs to " + account(other) + " (mode 0755)" + runsAs},
        {EROFS, temp + "/1.KVN", "Read-only file system"},
        {EMFILE, temp + "/1.KVN", "Too many open files"},
        // Nothing left to look at: the system's words alone.
        {EACCES, temp + "/gone/1.KVN", "Permission denied"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path.constData());
        EXPECT_EQ(rt::DiskFailureReason(c.error, c.path), c.said);
    }
}

// Inside the unit (ZEK1_UNIT set, as the unit sets it) the sandbox makes
// every folder outside ReadWritePaths read-only: the line names the
// setting. Outside it a read-only file system is only the system's reason.
TEST(DiskFailureReason, AReadOnlyFileSystemInsideTheUnitNamesItsReadWritePaths)
{
    const QByteArray saved = qgetenv("ZEK1_UNIT");
    const struct {
        QByteArray unit;
        int error;
        QByteArray said;
    } cases[] = {
        {"zek1-nwm@Brennor.service", EROFS,
         "Read-only file system (inside the unit zek1-nwm@Brennor.service only the folders of its ReadWritePaths"
         " setting can be written: zek1-setfolder sets it to the host folder of /etc/default/zek1)"},
        {"zek1-nwm@Brennor.service", ENOSPC, "No space left on device"},
        {"", EROFS, "Read-only file system"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit.constData());
        if (c.unit.isEmpty())
            qunsetenv("ZEK1_UNIT");
        else
            qputenv("ZEK1_UNIT", c.unit);
        EXPECT_EQ(rt::DiskFailureReason(c.error, "/srv/moved/Temp/1.KVN"), c.said);
    }
    if (saved.isNull())
        qunsetenv("ZEK1_UNIT");
    else
        qputenv("ZEK1_UNIT", saved);
}

} // namespace
