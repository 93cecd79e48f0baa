// A received file is nameless while it arrives and takes its name once
// complete. Where /proc is missing it cannot be named through its
// descriptor there: it arrives under an unfinished name instead, and still
// lands under its own.
#include "platform/ftp/UploadFile.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

namespace {

class UploadFileTest : public ::testing::Test {
protected:
    ~UploadFileTest() override { UploadFile::SetDescriptorFolderForTests("/proc/self/fd/"); }
    QStringList names() const { return QDir(folder.path()).entryList(QDir::Files | QDir::Hidden); }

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
        ASSERT_TRUE(file.Commit()) << file.ErrorString().toStdString();
        EXPECT_EQ(names(), QStringList{"upload.dat"});
        QFile landed(target);
        ASSERT_TRUE(landed.open(QIODevice::ReadOnly));
        EXPECT_EQ(landed.readAll(), "first part, second part");
        QFile::remove(target);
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
