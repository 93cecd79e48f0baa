// Every sync goes through the program's disk (rt::Disk()): a fake disk that
// fails a sync makes each step that stands on it fail where the caller sees
// it, and a healthy one is asked for that sync.
#include "SyncFixture.h"
#include "platform/ftp/UploadFile.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "sync/ConfinedFiles.h"

#include <cerrno>
#include <functional>
#include <optional>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

class DiskSeamTest : public SyncFixture {
protected:
    // The step's failure as its caller sees it; empty when it succeeded.
    static QByteArray outcome(const std::function<QByteArray()>& step)
    {
        try {
            return step();
        } catch (const rt::RuntimeError& e) {
            return QByteArray::number(e.number()) + ' ' + e.description();
        }
    }
    QByteArray prepared(bool copied)
    {
        rt::RefuseHardLinksForTests(copied);
        QFile::remove(folder.file("Data/prepared.dat"));
        rt::PreparedFile file(folder.file("Data/prepared.dat"));
        rt::WriteAll(file.fd(), "bytes", 5);
        if (copied) // on a file system without links the name gets a synced copy
            file.PutBesideUnfinished();
        else
            file.Sync();
        return {};
    }
    QByteArray copy()
    {
        folder.write("Data/original.dat", "bytes");
        std::optional<QByteArray> failure;
        CopyConfinedFileInBackground(folder.file("Data/original.dat"), folder.file("Data/confined.dat"), nullptr,
                                     [&](const rt::PlaceFailure& why) { failure = why.words; });
        PumpUntil([&] { return failure.has_value(); });
        return failure.value_or("not copied in time");
    }
    QByteArray upload() const
    {
        UploadFile file(rt::PathBytes(folder.file("Data/upload.dat")));
        QObject context;
        std::optional<QByteArray> failure;
        if (!file.Open() || !file.Write("bytes")
            || !file.Commit(&context, [&](const rt::PlaceFailure& why) { failure = why.words; }))
            return "not stored: " + file.ErrorString().toLocal8Bit();
        PumpUntil([&] { return failure.has_value(); });
        return failure.value_or("not stored in time");
    }
};

TEST_F(DiskSeamTest, ASyncTheDiskFailsFailsTheStepThatStandsOnIt)
{
    QDir(folder.path()).mkpath("Data");
    QDir(folder.path()).mkpath("Temp");
    struct Case {
        const char* step;
        const char* sync; // the target Fail names: "data", "folder"
        const char* says; // what the failure says
        std::function<QByteArray()> run;
    };
    const Case cases[] = {
        {"a prepared file", "data", "57 Device I/O error", [&] { return prepared(false); }},
        {"a prepared file's copy under its name", "data", "57 Device I/O error", [&] { return prepared(true); }},
        {"a confined file's copy", "data", "the sync of its new file failed: Device I/O error", [&] { return copy(); }},
        {"a confined file's copy's name", "folder", "may not be on disk: the sync of its folder failed", [&] { return copy(); }},
        {"an upload", "data", "the sync of its new file failed: Device I/O error", [&] { return upload(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.step);
        OrderedDiskSync disk;
        EXPECT_EQ(outcome(c.run), "");
        EXPECT_GT(disk.Count(""), 0) << "a healthy disk is asked";
        disk.Fail([&](const QByteArray& target) { return target.startsWith(c.sync) ? EIO : 0; });
        EXPECT_THAT(outcome(c.run).toStdString(), ::testing::HasSubstr(c.says)) << "a failed sync fails the step";
        rt::RefuseHardLinksForTests(false);
    }
    // A failed folder sync began the durability point's failure episode,
    // and the new files' failed syncs hold it until their folders keep one
    // again: it ends in this test, not in the next one. Orlaine's words set
    // again forget the folders still owed a new file.
    SetProgram(OrlaineProgram(false));
    folder.EndFailureEpisode();
    EXPECT_FALSE(rt::Durability().Failing()) << "the episode ends here";
}

} // namespace
