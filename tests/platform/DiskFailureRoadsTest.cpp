// Every road that meets an errno on the disk says it by one table
// (DiskFailureOf): the same errno gives the same number, and the same
// words, whichever road met it, so an operator reads a full disk as a full
// disk and a file gone as a file gone, never as a refused permission.
#include "platform/durability/DurableReplace.h"
#include "platform/protect/DataProtection.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "support/NoFreeDescriptors.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/ReadOnlyFolder.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QObject>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <cerrno>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>

namespace {

using namespace rt;

// What a step failed with: its number and description, or "none".
QByteArray failure(const std::function<void()>& step)
{
    try {
        step();
        return "none";
    } catch (const RuntimeError& e) {
        return QByteArray::number(e.number()) + ' ' + e.description();
    }
}

// A prepared file's renames fail with the errno while it lives.
class FailedRenames {
public:
    explicit FailedRenames(int error) { FailRenamesForTests(error); }
    ~FailedRenames() { FailRenamesForTests(0); }
};

struct RenameRoad {
    const char* name;
    std::function<void(PreparedFile& file, const Written& written)> put;
};

const RenameRoad renameRoads[] = {
    {"the prepared file's own rename", [](PreparedFile& file, const Written&) { file.PutInPlace(); }},
    {"now, a prepared file", [](PreparedFile& file, const Written& written) { PutInPlaceNow(file, written); }},
    {"now, a new file",
     [](PreparedFile& file, const Written& written) {
         PutInPlaceNow({PathBytes(file.Path()), file.fd(), written, [&file] { return file.Rename(); }});
     }},
};

} // namespace

// A rename that fails fails the step with the number of the errno it met,
// on each road that renames a new file into place, and says it in the
// table's words: a new file removed under its writer is a file not found,
// a full disk or a read-only file system no refused permission.
TEST(DiskFailureRoads, ARenameFailureHasOneNumberAndOneWordingOnEveryRoad)
{
    TempProgramFolder folder;
    QDir().mkpath(folder.file("Data"));
    const QString path = folder.file("Data/Table.dat");
    const QByteArray bytes = "[A]\r\nB=1\r\n";
    const struct {
        int error;
        const char* says; // number, and the start of the words
    } cases[] = {
        {ENOENT, "53 File not found"},
        {ENOTDIR, "76 Path not found"},
        {ENOSPC, "61 Disk full"},
        {EDQUOT, "61 Disk full"},
        {EIO, "57 Device I/O error"},
        {EACCES, "70 Permission denied"},
        {EMFILE, "67 Too many open files"},
        {EROFS, "75 Path/File access error: Read-only file system"},
        {EXDEV, "75 Path/File access error: Invalid cross-device link"},
    };
    for (const auto& c : cases) {
        for (const RenameRoad& road : renameRoads) {
            SCOPED_TRACE(std::string(c.says) + ", " + road.name);
            const FailedRenames renames(c.error);
            PreparedFile file(path);
            file.Fill(bytes);
            const QByteArray said = failure([&] { road.put(file, Written::Of(bytes)); });
            EXPECT_EQ(said.left(3), QByteArray(c.says).left(3)) << said.constData();
            EXPECT_TRUE(said.contains(QByteArray(c.says).mid(3))) << said.constData();
        }
    }
    EXPECT_FALSE(QFile::exists(path));
}

// Both roads that put a new file in place describe a failure alike: what
// the loop's road hands its caller is what the road that waits fails the
// step with, number and words, so a caller words it once.
TEST(DiskFailureRoads, BothRoadsDescribeAFailureAlike)
{
    EnsureApplication();
    TempProgramFolder folder;
    QDir().mkpath(folder.file("Data"));
    const QString path = folder.file("Data/Both.dat");
    const QByteArray bytes = "both";
    const struct {
        const char* name;
        int sync, rename; // the errno each meets
        const char* says;
    } cases[] = {
        {"its sync meets a full disk", ENOSPC, 0, "61 the sync of its new file failed: Disk full"},
        {"its sync meets an I/O error", EIO, 0, "57 the sync of its new file failed: Device I/O error"},
        {"its rename finds it gone", 0, ENOENT, "53 its new file could not be renamed into place: File not found"},
        {"its rename meets a read-only file system", 0, EROFS,
         "75 its new file could not be renamed into place: Path/File access error: Read-only file system"},
    };
    const auto newFile = [&](PreparedFile& file) {
        return NewFile{PathBytes(path), file.fd(), Written::Of(bytes), [&file] { return file.Rename(); }};
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OrderedDiskSync disk;
        disk.Fail([&](const QByteArray& target) { return target.startsWith("data") ? c.sync : 0; });
        const FailedRenames renames(c.rename);
        QByteArray now;
        {
            PreparedFile file(path);
            file.Fill(bytes);
            now = failure([&] { PutInPlaceNow(newFile(file)); });
        }
        const auto file = std::make_shared<PreparedFile>(path);
        file->Fill(bytes);
        QObject context;
        std::optional<PlaceFailure> placed;
        PutInPlaceInBackground(newFile(*file), file, &context, [&](const PlaceFailure& why) { placed = why; });
        ASSERT_TRUE(PumpUntil([&] { return placed.has_value(); }));
        EXPECT_EQ(now, c.says);
        EXPECT_EQ(QByteArray::number(placed->number) + ' ' + placed->words, c.says);
    }
    EXPECT_FALSE(QFile::exists(path));
}

// A read, a mode set and the machine key's read say what they met by the
// same table: a file missing is not found, no descriptor left is too many
// files (not a refused permission), a read-only file system says so.
TEST(DiskFailureRoads, AReadOrAModeSetSaysTheErrnoByTheTable)
{
    TempProgramFolder folder;
    const QString missing = folder.file("Data/missing.dat");
    QDir().mkpath(folder.file("Data"));
    const QString there = folder.file("Data/there.dat");
    folder.write("Data/there.dat", "bytes");
    const QByteArray key = PathBytes(folder.file("machine.key"));
    qputenv("ZEK1_MACHINE_KEY", key);
    // Long enough to be taken for a sealed value: the key is read first.
    const QByteArray sealed = QByteArray(64, 's').toBase64();

    EXPECT_EQ(failure([&] { ReadWholeFile(missing); }), "53 File not found");
    EXPECT_EQ(failure([&] { SetFileMode(missing, 0600); }), "53 File not found");
    EXPECT_EQ(failure([&] { protect::Unprotect(sealed, "test"); }),
              "53 Machine key " + key + " can't be read: File not found");
    EXPECT_EQ(failure(ReplayedWithNoFreeDescriptors([&] { ReadWholeFile(there); })), "67 Too many open files");
    // The key's read goes through a file object, whose type the sanitizers
    // check with a pipe of their own.
    if (NoFreeDescriptors::ProgramCanRun())
        EXPECT_EQ(failure(ReplayedWithNoFreeDescriptors([&] { protect::Unprotect(sealed, "test"); })),
                  "67 Machine key " + key + " can't be read: Too many open files");
    ReadOnlyFolder readOnly(folder.file("Data"));
    if (readOnly.mounted())
        EXPECT_THAT(failure([&] { SetFileMode(there, 0600); }).toStdString(),
                    ::testing::StartsWith("75 Path/File access error: Read-only file system"));
    else
        std::cout << "read-only file system not tried: " << readOnly.why().constData() << "\n";
    qunsetenv("ZEK1_MACHINE_KEY");
}
