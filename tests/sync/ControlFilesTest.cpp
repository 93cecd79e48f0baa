// Control files become queue entries exactly, and are deleted only once
// their entries are in the kept queue, in place on disk.
#include "SyncFixture.h"
#include "platform/profile/PrivateProfile.h"
#include "support/HeldFolderSyncs.h"
#include "support/Pump.h"
#include "sync/ControlFiles.h"

#include <QCoreApplication>

#include <unistd.h>

namespace {
// Bytes this process has read so far ("rchar" of /proc/self/io).
qint64 bytesRead()
{
    QFile io("/proc/self/io");
    if (!io.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : io.readAll().split('\n'))
        if (line.startsWith("rchar:"))
            return line.mid(6).trimmed().toLongLong();
    return -1;
}
} // namespace

class ControlFilesTest : public SyncFixture {
protected:
    ControlFilesTest() { QDir(folder.path()).mkpath("Sync/Ctrl"); }

    // "[n]\r\nFileName=...\r\nDestination=...\r\n" for each (n, file, destination).
    void writeControl(const QString& name, const QList<std::tuple<int, QByteArray, QByteArray>>& entries)
    {
        QByteArray text;
        for (const auto& [n, file, destination] : entries)
            text += "[" + QByteArray::number(n) + "]\r\nDestination=" + destination + "\r\nFileName=" + file + "\r\n";
        folder.write("Sync/Ctrl/" + name, text);
    }
    bool exists(const QString& relative) const { return QFile::exists(folder.file(relative)); }
    // Deleted, once what it asked for is kept (the kept queue lands after a
    // turn of the loop, its folder's sync on a sync thread).
    bool goneOnceKept(const QString& relative) const
    {
        return PumpUntil([&] { return !exists(relative); });
    }
    QByteArrayList queued() const
    {
        QByteArrayList entries;
        for (int i = 0; i < queue.Count(); ++i)
            entries << queue.Item(i).DestinationIp + ">" + queue.Item(i).TransferFilename;
        return entries;
    }

    OrlaineLog log;
    TransferQueue queue{log};
};

TEST_F(ControlFilesTest, TheListEndsAtTheFirstSectionWithoutFileName)
{
    makeFile("Data/a.dat");
    makeFile("Data/b.dat");
    makeFile("Data/d.dat");
    writeControl("data.ctl", {{1, "C:\\ZEK1\\Data\\a.dat", "10.0.0.2"},
                              {2, "C:\\ZEK1\\Data\\b.dat", "10.0.0.3"},
                              {4, "C:\\ZEK1\\Data\\d.dat", "10.0.0.4"}});
    CheckForControlFiles(queue);
    EXPECT_EQ(queued(), (QByteArrayList{"10.0.0.2>C:\\ZEK1\\Data\\a.dat", "10.0.0.3>C:\\ZEK1\\Data\\b.dat"}));
    EXPECT_TRUE(goneOnceKept("Sync/Ctrl/data.ctl"));
}

// The host's request goes only once the queue that holds its entries is in
// place: synced, renamed, and its folder synced after the rename; a power
// cut before that would lose both.
TEST_F(ControlFilesTest, AControlFileStaysUntilTheQueueHoldingItsEntriesIsInItsFoldersSync)
{
    makeFile("Data/a.dat");
    writeControl("data.ctl", {{1, "\\Data\\a.dat", "10.0.0.2"}});
    HeldFolderSyncs disk(true);
    CheckForControlFiles(queue);
    ASSERT_TRUE(PumpUntil([&] {
        QFile kept(folder.file("Sync/Temp/queue.ctl"));
        return kept.open(QIODevice::ReadOnly) && kept.readAll().contains("a.dat");
    }));
    QCoreApplication::processEvents(); // what the write's own turn leaves
    EXPECT_TRUE(exists("Sync/Ctrl/data.ctl")) << disk.Seen() << " folder syncs begun, none returned";

    disk.Hold(false);
    EXPECT_TRUE(goneOnceKept("Sync/Ctrl/data.ctl"));
    EXPECT_GE(disk.Seen(), 1);
}

TEST_F(ControlFilesTest, EntriesWithoutDestinationOrFileAreSkippedAndTheRestRead)
{
    makeFile("Data/a.dat");
    makeFile("Data/c.dat");
    writeControl("data.ctl", {{1, "\\Data\\a.dat", ""},
                              {2, "\\Data\\missing.dat", "10.0.0.2"},
                              {3, "\\Data\\c.dat", "10.0.0.2"}});
    CheckForControlFiles(queue);
    EXPECT_EQ(queued(), QByteArrayList{"10.0.0.2>\\Data\\c.dat"});
    EXPECT_TRUE(errorLog().isEmpty()) << errorLog().constData();
    EXPECT_TRUE(goneOnceKept("Sync/Ctrl/data.ctl"));
}

TEST_F(ControlFilesTest, AnalogIsTakenBeforeDataOnePerPoll)
{
    makeFile("Data/a.dat");
    makeFile("History/Analog/1.lav");
    writeControl("data.ctl", {{1, "C:\\ZEK1\\Data\\a.dat", "10.0.0.2"}});
    writeControl("analog.ctl", {{1, "C:\\ZEK1\\History\\Analog\\1.lav", "10.0.0.3"}});

    CheckForControlFiles(queue);
    EXPECT_EQ(queued(), QByteArrayList{"10.0.0.3>C:\\ZEK1\\History\\Analog\\1.lav"});
    EXPECT_TRUE(goneOnceKept("Sync/Ctrl/analog.ctl"));
    EXPECT_TRUE(exists("Sync/Ctrl/data.ctl"));

    CheckForControlFiles(queue);
    EXPECT_EQ(queue.Count(), 2);
    EXPECT_TRUE(goneOnceKept("Sync/Ctrl/data.ctl"));
}

TEST_F(ControlFilesTest, MalformedLinesAreReportedNamingTheFileAndTheEntriesStillQueued)
{
    makeFile("Data/a.dat");
    makeFile("Data/b.dat");
    folder.write("Sync/Ctrl/data.ctl", "[1]\r\nFileName=\\Data\\a.dat\r\nDestination=10.0.0.2\r\n"
                                       "this line is no key\r\n\x01\x02\x03\r\n"
                                       "[2]\r\nFileName=\\Data\\b.dat\r\nDestination=10.0.0.2\r\n");
    CheckForControlFiles(queue);
    EXPECT_EQ(queue.Count(), 2);
    EXPECT_TRUE(errorLog().contains("line 4 of \\Sync\\Ctrl\\data.ctl skipped")) << errorLog().constData();
    EXPECT_TRUE(goneOnceKept("Sync/Ctrl/data.ctl"));
}

TEST_F(ControlFilesTest, FilesOutsideTheProgramFolderAreRefused)
{
    makeFile("Data/a.dat");
    writeControl("data.ctl", {{1, "\\Data\\..\\..\\etc\\passwd", "10.0.0.2"},
                              {2, "/etc/passwd", "10.0.0.2"},
                              {3, "\\Data\\a.dat", "10.0.0.2"}});
    CheckForControlFiles(queue);
    EXPECT_EQ(queued(), QByteArrayList{"10.0.0.2>\\Data\\a.dat"});
    EXPECT_TRUE(errorLog().contains("entry 1 of \\Sync\\Ctrl\\data.ctl names \\Data\\..\\..\\etc\\passwd, which is "
                                    "outside the program folder; skipped"))
        << errorLog().constData();
    EXPECT_TRUE(errorLog().contains("entry 2 of \\Sync\\Ctrl\\data.ctl names /etc/passwd"));
}

TEST_F(ControlFilesTest, AControlFileThatCannotBeReadIsKeptForTheNextPoll)
{
    // A folder of that name can't be read as a file; a file that can't be
    // opened is treated the same way.
    EXPECT_EQ(ParseControlFile("\\Sync\\Ctrl", queue), ControlFileRead::Unreadable);
    EXPECT_TRUE(errorLog().contains("ParseControlFile: \\Sync\\Ctrl can't be read; left for the next poll"))
        << errorLog().constData();
}

// A control file far above any real one (here a sparse one of 64 MiB) is
// refused from its size: no more than the bound is read, one line says so,
// and it goes, so no later poll meets it again.
TEST_F(ControlFilesTest, AControlFileAboveTheBoundIsRefusedUnreadOnceAndRemoved)
{
    makeFile("Data/a.dat");
    writeControl("data.ctl", {{1, "\\Data\\a.dat", "10.0.0.2"}});
    const QString path = folder.file("Sync/Ctrl/data.ctl");
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), 64 << 20), 0);
    const qint64 before = bytesRead();
    ASSERT_GE(before, 0);

    CheckForControlFiles(queue);
    EXPECT_LT(bytesRead() - before, 2 * profile::MaxFileSize);
    EXPECT_EQ(queue.Count(), 0);
    EXPECT_TRUE(goneOnceKept("Sync/Ctrl/data.ctl"));
    EXPECT_EQ(errorLog().count("\r\n"), 1) << errorLog().constData();
    EXPECT_TRUE(errorLog().contains("ParseControlFile: \\Sync\\Ctrl\\data.ctl is not read")) << errorLog().constData();
    EXPECT_TRUE(errorLog().contains("larger than 1048576 bytes")) << errorLog().constData();

    CheckForControlFiles(queue);
    EXPECT_EQ(errorLog().count("\r\n"), 1) << errorLog().constData();

    // At the bound it is still a control file.
    writeControl("data.ctl", {{1, "\\Data\\a.dat", "10.0.0.2"}});
    ASSERT_EQ(::truncate(QFile::encodeName(path).constData(), profile::MaxFileSize), 0);
    CheckForControlFiles(queue);
    EXPECT_EQ(queue.Count(), 1);
    EXPECT_TRUE(goneOnceKept("Sync/Ctrl/data.ctl"));
}

TEST_F(ControlFilesTest, AtMost128EntriesAreReadAndTheQueueKeepsItsLimit)
{
    QList<std::tuple<int, QByteArray, QByteArray>> entries;
    for (int n = 1; n <= 130; ++n) {
        makeFile(QString("Data/%1.dat").arg(n));
        entries.append({n, "\\Data\\" + QByteArray::number(n) + ".dat", "10.0.0.2"});
    }
    writeControl("data.ctl", entries);
    CheckForControlFiles(queue);
    EXPECT_EQ(queue.Count(), TransferQueue::MaxEntries);
    EXPECT_EQ(queue.Item(queue.Count() - 1).TransferFilename, "\\Data\\128.dat");
    EXPECT_EQ(queue.TransferKeyCounter(), 128);
    EXPECT_EQ(eventLog().count("dropped from the full queue"), 28);
}

// What a control file names past its 128th section goes with the file: one
// line says so, once for the file, however many there are; a file that
// ends within 128 sections, or whose list ends before them, says nothing.
TEST_F(ControlFilesTest, FilesNamedPastTheLastSectionReadAreSaidOnceForTheFile)
{
    const struct {
        const char* name;
        QList<int> sections;
        bool said;
    } cases[] = {
        {"128 sections", {}, false},
        {"one more", {129}, true},
        {"many more", {129, 130, 131, 200}, true},
        {"a gap before the 128th ends the list", {-5, 129}, false},
    };
    makeFile("Data/x.dat");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QList<std::tuple<int, QByteArray, QByteArray>> entries;
        QList<int> numbers;
        for (int n = 1; n <= 128; ++n)
            if (!c.sections.contains(-n))
                numbers << n;
        for (const int n : c.sections)
            if (n > 0)
                numbers << n;
        for (const int n : numbers)
            entries.append({n, "\\Data\\x.dat", "10.0.0." + QByteArray::number(n % 250)});
        writeControl("data.ctl", entries);
        folder.write("System/Orlaine.err", "");
        CheckForControlFiles(queue);
        ASSERT_TRUE(goneOnceKept("Sync/Ctrl/data.ctl"));
        const QByteArray line = "ParseControlFile: \\Sync\\Ctrl\\data.ctl names more than 128 files; those from its "
                                "section 129 on are not queued";
        EXPECT_EQ(errorLog().count(line), c.said ? 1 : 0) << errorLog().constData();
        EXPECT_EQ(errorLog().count("\n"), c.said ? 1 : 0) << errorLog().constData();
        queue.Clear();
    }
}
