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
    const QByteArray temp = rt::PathBytes(folder.file("Temp"));
    const QByteArray taken = temp + "/taken.KVN";
    const uid_t other = 65534; // an account that is not this program's
    ASSERT_EQ(::chown(temp.constData(), other, other), 0);
    ASSERT_EQ(::chmod(temp.constData(), 0755), 0);
    ASSERT_EQ(::chown(taken.constData(), other, other), 0);
    ASSERT_EQ(::chmod(taken.constData(), 0640), 0);
    const QByteArray runsAs = " and this program runs as " + account(::geteuid());
    const struct {
        int error;
        QByteArray path, said;
    } cases[] = {
        // A name not there, or a folder on the way: the rights of the folder holding it.
        {EACCES, temp + "/1.KVN", "Permission denied: the folder " + temp + " belongs to " + account(other) + " (mode 0755)" + runsAs},
        {EPERM, temp + "/KvnZtext", "Operation not permitted: the folder " + temp + " belongs to " + account(other) + " (mode 0755)" + runsAs},
        {EACCES, taken, "Permission denied: the file " + taken + " belongs to " + account(other) + " (mode 0640)" + runsAs},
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

} // namespace
