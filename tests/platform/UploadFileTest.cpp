// A received file is nameless while it arrives and takes its name once
// complete. Where /proc is missing it cannot be named through its
// descriptor there: it arrives under an unfinished name instead, and still
// lands under its own.
#include "platform/ftp/UploadFile.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "support/HeldFolderSyncs.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <algorithm>
#include <iostream>
#include <optional>
#include <unistd.h>

namespace {

class UploadFileTest : public ::testing::Test {
protected:
    ~UploadFileTest() override { UploadFile::SetDescriptorFolderForTests("/proc/self/fd/"); }
    QStringList names() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }
    // Commits it and waits on the loop until it is in place: why not, if it is not.
    static QByteArray commit(UploadFile& file)
    {
        // The sync threads hand their results to a loop that is there.
        EnsureApplication();
        QObject context;
        std::optional<QByteArray> failure;
        if (!file.Commit(&context, [&](const rt::PlaceFailure& why) { failure = why.words; }))
            return "not committed: " + file.ErrorString().toLocal8Bit();
        PumpUntil([&] { return failure.has_value(); });
        return failure.value_or("not in place in time");
    }

    QTemporaryDir folder;
    QTemporaryDir empty;
};

TEST_F(UploadFileTest, AnUploadLandsUnderItsNameWithOrWithoutProc)
{
    struct Case {
        const char* descriptors;
        QString descriptorFolder;
        bool named;     // has a name of its own while it arrives
        bool linksSelf; // needs the right to link a descriptor itself (to read any folder)
    };
    for (const Case& c : {Case{"/proc", "/proc/self/fd/", false, false},
                          Case{"no /proc", folder.path() + "/no-proc/self/fd/", true, false},
                          Case{"a folder without descriptors", empty.path() + '/', false, true}}) {
        SCOPED_TRACE(c.descriptors);
        if (c.linksSelf && ::geteuid() != 0) {
            std::cout << "skipped: " << c.descriptors << ": only root links a descriptor itself here\n";
            continue;
        }
        UploadFile::SetDescriptorFolderForTests(rt::PathBytes(c.descriptorFolder));
        const QString target = folder.filePath("upload.dat");
        UploadFile file(rt::PathBytes(target));
        ASSERT_TRUE(file.Open()) << file.ErrorString().toStdString();
        ASSERT_TRUE(file.Write("first part, "));
        const QStringList arriving = names();
        if (c.named) {
            ASSERT_EQ(arriving.size(), 1);
            EXPECT_EQ(rt::TargetOfUnfinished(arriving[0]), "upload.dat") << arriving[0].toStdString();
            EXPECT_FALSE(rt::RemoveUnfinishedIfAbandoned(folder.filePath(arriving[0]))) << "marked in flight";
        } else {
            EXPECT_TRUE(arriving.isEmpty()) << arriving.join(' ').toStdString();
        }
        ASSERT_TRUE(file.Write("second part"));
        ASSERT_EQ(commit(file), "");
        EXPECT_EQ(names(), QStringList{"upload.dat"});
        QFile landed(target);
        ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
        EXPECT_EQ(landed.readAll(), "first part, second part");
        QFile::remove(target);
    }
}

// It is in place only once its folder is synced after the rename: the
// loop goes on meanwhile, and a folder's sync that fails fails the commit.
TEST_F(UploadFileTest, AnUploadIsInPlaceOnlyOnceItsFolderIsSynced)
{
    EnsureApplication();
    for (const int error : {0, EIO}) {
        SCOPED_TRACE(error == 0 ? "synced" : "its folder's sync fails");
        HeldFolderSyncs disk(true);
        UploadFile file(rt::PathBytes(folder.filePath("upload.dat")));
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write("bytes"));
        QObject context;
        std::optional<QByteArray> failure;
        ASSERT_TRUE(file.Commit(&context, [&](const rt::PlaceFailure& why) { failure = why.words; }));
        ASSERT_TRUE(PumpUntil([&] { return names() == QStringList{"upload.dat"} && disk.Seen() >= 1; }));
        PumpFor(100);
        EXPECT_FALSE(failure.has_value()) << "not in place while its folder's sync is out";
        disk.FailNext(error);
        disk.Hold(false);
        ASSERT_TRUE(PumpUntil([&] { return failure.has_value(); }));
        EXPECT_EQ(*failure, error == 0 ? QByteArray()
                                       : QByteArray("its new name may not be on disk: the sync of its folder failed"));
        QFile::remove(folder.filePath("upload.dat"));
    }
    // A failed folder sync began the durability point's failure episode:
    // it ends in this test, not in the next one.
    TempProgramFolder().EndFailureEpisode();
}

// A large file is read back from the disk whole, past memory, before it
// takes its name: one the disk gives back otherwise (a device that kept
// part of the write) never takes it.
TEST_F(UploadFileTest, AnUploadTheDiskGivesBackOtherwiseTakesNoName)
{
    EnsureApplication();
    constexpr qint64 Size = 3 << 20;
    const QByteArray bytes(Size, 'u');
    for (const bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "given back as written" : "zeros past two megabytes");
        OrderedDiskSync disk;
        if (!kept)
            disk.Keep([](const QByteArray&, qint64 offset, const QByteArray& read) {
                QByteArray back = read;
                for (qint64 at = std::max<qint64>(0, (2 << 20) - offset); at < back.size(); ++at)
                    back[at] = '\0';
                return rt::DiskRead{rt::DiskRead::Outcome::Read, back, 0};
            });
        UploadFile file(rt::PathBytes(folder.filePath("large.dat")));
        ASSERT_TRUE(file.Open());
        for (qint64 at = 0; at < Size; at += 64 << 10)
            ASSERT_TRUE(file.Write(bytes.mid(at, 64 << 10)));
        EXPECT_EQ(commit(file), kept ? QByteArray()
                                     : QByteArray("the sync of its new file failed: it returned, but the disk gives "
                                                  "back other bytes than were written"));
        EXPECT_EQ(names(), kept ? QStringList{"large.dat"} : QStringList{});
        QFile::remove(folder.filePath("large.dat"));
    }
}

// One that is given up leaves nothing behind, its unfinished name included.
TEST_F(UploadFileTest, AnUploadNeverCommittedLeavesNoName)
{
    UploadFile::SetDescriptorFolderForTests(rt::PathBytes(folder.path() + "/no-proc/"));
    {
        UploadFile file(rt::PathBytes(folder.filePath("upload.dat")));
        ASSERT_TRUE(file.Open());
        ASSERT_TRUE(file.Write("part"));
        EXPECT_EQ(names().size(), 1);
    }
    EXPECT_TRUE(names().isEmpty()) << names().join(' ').toStdString();
}

} // namespace
