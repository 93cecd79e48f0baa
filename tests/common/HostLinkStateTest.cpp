#include "HostConversationFixture.h"

#include "common/Settings.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/durability/SyncThreads.h"
#include "support/OpenFiles.h"
#include "support/OrderedDiskSync.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>

namespace {
struct HostLinkStateTest : HostConversationFixture {
    void writeFile(const QString& name, const QByteArray& bytes = "LOG|9|0|3|x\r\n")
    {
        folder.write("Temp/" + name, bytes);
    }
    QByteArray temp(const QString& name) const { return folder.file("Temp/" + name).toLocal8Bit(); }
};
} // namespace

TEST_F(HostLinkStateTest, StartUpEmptiesTheRingAndSeedsTheCounterWithinItsRange)
{
    QueueHostMessage("left over");
    HostLink().TransferFile = "x";
    HostLink().OperatorHandle = 7;
    for (const auto& [rnd, seed] : {std::pair{0.0, 0}, {0.5, 280000}, {0.9999999, 560000}}) {
        clock.queueRnd(rnd);
        ResetHostLinkState();
        EXPECT_EQ(HostLink().TransferFileCounter, seed) << rnd;
    }
    EXPECT_EQ(HostRingCount(), 0);
    EXPECT_EQ(HostLink().HostRingReadIndex, 0);
    EXPECT_TRUE(HostLink().HostRing[0].isEmpty());
    EXPECT_TRUE(HostLink().TransferFile.isEmpty());
    EXPECT_EQ(HostLink().OperatorHandle, 0);
}

TEST_F(HostLinkStateTest, ChannelComesFromCurrentNwmUnderTheTypeCode)
{
    struct Case {
        QByteArray value;
        qint16 channel;
    };
    // Only a number is a channel: the leading number of a damaged value
    // would link to another program's item.
    for (const Case& c : {Case{"3", 3}, Case{"2.5", 2}, Case{"0", 0}, Case{"abc", -1}, Case{"", -1}, Case{"3x", -1},
                          Case{"-", -1}}) {
        WriteToIniFile("DDEChannel", "702", c.value, "\\Temp\\Current.Nwm");
        GetDDEChannel(702);
        EXPECT_EQ(HostLink().NwmChannel, c.channel) << c.value.constData();
    }
    GetDDEChannel(507);
    EXPECT_EQ(HostLink().NwmChannel, -1);

    // A channel beyond 16 bits fails the caller's step and leaves no channel.
    WriteToIniFile("DDEChannel", "702", "70000", "\\Temp\\Current.Nwm");
    EXPECT_THROW(GetDDEChannel(702), rt::RuntimeError);
    EXPECT_EQ(HostLink().NwmChannel, -1);
}

TEST_F(HostLinkStateTest, TransferFileNamesRunUpToOneMillionAndOneThenStartAgain)
{
    HostLink().TransferFileCounter = 1000000;
    EXPECT_EQ(MakeTransferFileName(), temp("1000001.KVN"));
    EXPECT_EQ(HostLink().TransferFileCounter, 0);
    EXPECT_EQ(MakeTransferFileName(), temp("1.KVN"));

    ProgramProfile tandrel = Program();
    tandrel.transferExtension = "PXO";
    SetProgram(tandrel);
    HostLink().TransferFileCounter = 456;
    EXPECT_EQ(GetTransferFile(), temp("457.PXO"));
    EXPECT_EQ(GetTransferFile(), temp("457.PXO")) << "named once, on first use";
    EXPECT_FALSE(QFile::exists(folder.file("Temp/457.PXO"))) << "naming creates no file";
}

TEST_F(HostLinkStateTest, TransferFileIsHandedOverOnlyWithRecordsAndRoomInTheRing)
{
    SendTransferFile();
    EXPECT_EQ(HostRingCount(), 0) << "no current file";

    const QByteArray file = GetTransferFile();
    SendTransferFile();
    EXPECT_EQ(HostLink().TransferFile, file) << "the file does not exist yet";
    writeFile(QFileInfo(QString::fromLocal8Bit(file)).fileName(), "");
    SendTransferFile();
    EXPECT_EQ(HostLink().TransferFile, file) << "an empty file is never handed over";

    halvex::LogMessageToZEK1(9, 0, "record", file, 3);
    for (int i = 0; i < 57; ++i)
        QueueHostMessage("entry " + QByteArray::number(i));
    SendTransferFile();
    EXPECT_EQ(HostLink().TransferFile, file) << "held back while 57 entries wait";
    EXPECT_EQ(HostRingCount(), 57);

    HostLink().HostRingReadIndex = 1; // the host took one entry
    SendTransferFile();
    EXPECT_TRUE(HostLink().TransferFile.isEmpty());
    EXPECT_EQ(ringEntries().last(), "NTX:" + file);
    rt::Durability().Sync(); // the turn's continuation
    EXPECT_FALSE(HeldOpen(QString::fromLocal8Bit(file))) << "a file handed over is closed once synced";
}

TEST_F(HostLinkStateTest, AFullRingKeepsFurtherTextsInOrderUntilSlotsFree)
{
    for (int i = 1; i <= 70; ++i)
        QueueHostMessage("VQ7:" + QByteArray::number(i));
    EXPECT_EQ(HostRingCount(), 63) << "the 64th text must not make the ring look empty";
    EXPECT_EQ(HostLink().HostRingOverflow.size(), 7);
    EXPECT_EQ(ringEntries().first(), "VQ7:1");
    EXPECT_EQ(ringEntries().last(), "VQ7:70");
}

// Leftovers hold events already acknowledged to the modules: none may be
// dropped, however many a storm left, and the host gets the oldest first.
TEST_F(HostLinkStateTest, EveryLeftoverTransferFileIsRequeuedOldestFirst)
{
    const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
    for (const int files : {5, 62, 500}) {
        SCOPED_TRACE(files);
        QDir(folder.file("Temp")).removeRecursively();
        QDir().mkpath(folder.file("Temp"));
        HostLink() = HostLinkState{};
        // Counters run across 999 -> 1000, where text order goes wrong.
        QByteArrayList expected;
        for (int i = 0; i < files; ++i) {
            const QString name = QString::number(990 + i) + ".KVN";
            writeFile(name);
            QFile file(folder.file("Temp/" + name));
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_TRUE(file.setFileTime(start.addSecs(i), QFileDevice::FileModificationTime));
            expected << "NTX:" + temp(name);
        }
        RequeueLeftoverTransferFiles();
        EXPECT_EQ(ringEntries(), expected);
        EXPECT_EQ(QDir(folder.file("Temp")).entryList({"*.KVN"}).size(), files) << "nothing is deleted";
    }
}

// After the counter wrapped, 3.KVN is newer than 1000001.KVN; files of the
// same moment go by their counter.
TEST_F(HostLinkStateTest, LeftoversGoByTheirTimeFirstThenByTheirCounter)
{
    const QDateTime older = QDateTime::currentDateTime().addSecs(-60);
    const QDateTime newer = older.addSecs(30);
    const std::pair<const char*, QDateTime> files[] = {
        {"3.KVN", newer}, {"1000001.KVN", older}, {"20.KVN", newer}, {"999999.KVN", older}, {"4.KVN", newer}};
    for (const auto& [name, time] : files) {
        writeFile(name);
        QFile file(folder.file("Temp/" + QString::fromLatin1(name)));
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.setFileTime(time, QFileDevice::FileModificationTime));
    }
    RequeueLeftoverTransferFiles();
    EXPECT_EQ(ringEntries(), (QByteArrayList{"NTX:" + temp("999999.KVN"), "NTX:" + temp("1000001.KVN"),
                                             "NTX:" + temp("3.KVN"), "NTX:" + temp("4.KVN"), "NTX:" + temp("20.KVN")}));
}

// A new run's counter may land on a leftover still waiting for the host;
// adding records to it would mix two hand-overs of one file.
TEST_F(HostLinkStateTest, ANewTransferFilePassesOverNamesOfLeftoversStillWaiting)
{
    writeFile("457.KVN");
    writeFile("458.KVN");
    HostLink().TransferFileCounter = 456;
    EXPECT_EQ(GetTransferFile(), temp("459.KVN"));
    EXPECT_EQ(HostLink().TransferFileCounter, 459);
}

// Another account writing in Temp can put links at the coming names, to
// have the records written where they lead, or at the name of the file
// collecting records. Temp is the program's own: the link itself is removed
// with a line naming it and where it led, what it led to stays as it is,
// and the name is used.
TEST_F(HostLinkStateTest, ALinkAtATransferFileNameIsRemovedWithALineAndTheNameUsed)
{
    writeFile("outside.dat", "not ours");
    ASSERT_TRUE(QFile::link(folder.file("Temp/nowhere"), folder.file("Temp/457.KVN")));
    HostLink().TransferFileCounter = 456;
    EXPECT_EQ(GetTransferFile(), temp("457.KVN"));
    EXPECT_FALSE(QFileInfo(folder.file("Temp/457.KVN")).isSymLink());

    ASSERT_TRUE(QFile::link(folder.file("Temp/outside.dat"), folder.file("Temp/458.KVN")));
    HostLink().TransferFile.clear();
    EXPECT_EQ(GetTransferFile(), temp("458.KVN"));
    ASSERT_TRUE(QFile::link(folder.file("Temp/outside.dat"), folder.file("Temp/459.KVN")));
    HostLink().TransferFile = temp("459.KVN"); // the current file's name taken by a link
    EXPECT_EQ(GetTransferFile(), temp("459.KVN"));

    const struct {
        const char* name;
        const char* target;
        const char* procedure;
    } removed[] = {{"457.KVN", "nowhere", "MakeTransferFileName"},
                   {"458.KVN", "outside.dat", "MakeTransferFileName"},
                   {"459.KVN", "outside.dat", "GetTransferFile"}};
    for (const auto& r : removed) {
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(errorFile().contains(QByteArray(r.procedure) + ": " + temp(r.name) + " was a symbolic link (to "
                                         + temp(r.target) + ") at a transfer file's name: the link is removed"))
            << errorFile().constData();
        EXPECT_FALSE(QFileInfo(folder.file("Temp/" + QString(r.name))).isSymLink());
    }
    EXPECT_EQ(errorFile().count("was a symbolic link"), 3) << errorFile().constData();
    EXPECT_FALSE(QFileInfo::exists(folder.file("Temp/nowhere")));
    EXPECT_EQ(folder.read("Temp/outside.dat"), "not ours");
}

// A link named like a leftover is no leftover: the host is not sent to
// read (and then delete) where it leads; the link goes, with a line.
TEST_F(HostLinkStateTest, RequeueOffersNoLinkNamedLikeATransferFileAndRemovesIt)
{
    writeFile("outside.dat", "not ours");
    writeFile("12.KVN");
    ASSERT_TRUE(QFile::link(folder.file("Temp/outside.dat"), folder.file("Temp/11.KVN")));
    RequeueLeftoverTransferFiles();
    EXPECT_EQ(ringEntries(), QByteArrayList{"NTX:" + temp("12.KVN")});
    EXPECT_TRUE(errorFile().contains("RequeueLeftoverTransferFiles: " + temp("11.KVN") + " was a symbolic link"))
        << errorFile().constData();
    EXPECT_FALSE(QFileInfo(folder.file("Temp/11.KVN")).isSymLink());
    EXPECT_EQ(folder.read("Temp/outside.dat"), "not ours");
}

// A FIFO or a folder named like a transfer file (left in Temp, or put in
// place of the file collecting records) takes no record and is offered to
// no host: each is named as what it is once while it stays, and every
// record reaches a regular file.
TEST_F(HostLinkStateTest, AFifoOrAFolderAtATransferFileNameIsNamedOnceAndTakesNoRecord)
{
    ASSERT_EQ(::mkfifo(temp("457.KVN").constData(), 0666), 0);
    ASSERT_TRUE(QDir().mkpath(folder.file("Temp/458.KVN")));
    RequeueLeftoverTransferFiles();
    EXPECT_TRUE(ringEntries().isEmpty());
    HostLink().TransferFileCounter = 456;
    EXPECT_EQ(GetTransferFile(), temp("459.KVN"));
    LogToHost("first");

    // The file collecting records is replaced by a folder, the next one by
    // a FIFO: a new file takes the next records, whether the first record
    // or a poll finds it.
    ASSERT_TRUE(QFile::remove(folder.file("Temp/459.KVN")));
    ASSERT_TRUE(QDir().mkpath(folder.file("Temp/459.KVN")));
    LogToHost("second");
    EXPECT_EQ(HostLink().TransferFile, temp("460.KVN"));
    ASSERT_TRUE(QFile::remove(folder.file("Temp/460.KVN")));
    ASSERT_EQ(::mkfifo(temp("460.KVN").constData(), 0666), 0);
    for (int poll = 0; poll < 3; ++poll)
        SendTransferFile();
    EXPECT_TRUE(HostLink().TransferFile.isEmpty());
    LogToHost("third");
    EXPECT_EQ(HostLink().TransferFile, temp("461.KVN"));
    EXPECT_EQ(hostLogTexts(), QByteArrayList{"KVN: third"});

    const struct {
        const char* procedure;
        const char* name;
        const char* said;
    } lines[] = {
        {"RequeueLeftoverTransferFiles", "457.KVN", "a FIFO, not a regular file: not offered to the host"},
        {"RequeueLeftoverTransferFiles", "458.KVN", "a folder, not a regular file: not offered to the host"},
        {"GetTransferFile", "459.KVN", "a folder, not a regular file: records go to a new transfer file"},
        {"SendTransferFile", "460.KVN", "a FIFO, not a regular file: records go to a new transfer file"},
    };
    for (const auto& l : lines)
        EXPECT_TRUE(errorFile().contains(QByteArray(l.procedure) + ": " + temp(l.name) + " is " + l.said))
            << l.procedure << ' ' << l.name << '\n' << errorFile().constData();
    // Passed over by the naming in the same episode, polled three times:
    // no more lines.
    EXPECT_EQ(errorFile().count(" is a "), 4) << errorFile().constData();
}

// A FIFO met first by the naming of a new transfer file.
TEST_F(HostLinkStateTest, AFifoAtTheNextTransferFileNameIsNamedAndPassedOver)
{
    ASSERT_EQ(::mkfifo(temp("457.KVN").constData(), 0666), 0);
    HostLink().TransferFileCounter = 456;
    EXPECT_EQ(GetTransferFile(), temp("458.KVN"));
    EXPECT_TRUE(errorFile().contains("MakeTransferFileName: " + temp("457.KVN")
                                     + " is a FIFO, not a regular file: the name is passed over"))
        << errorFile().constData();
}

TEST_F(HostLinkStateTest, RequeueSkipsOtherExtensionsTheCurrentFileAndFilesAlreadyQueued)
{
    for (const char* name : {"1000.KVN", "999.KVN", "5.PXO", "7.kvn"})
        writeFile(name);
    HostLink().TransferFile = temp("999.KVN");          // still collecting records
    QueueHostMessage("NTX:" + temp("1000.KVN"));       // handed over meanwhile
    RequeueLeftoverTransferFiles();
    EXPECT_EQ(ringEntries(), (QByteArrayList{"NTX:" + temp("1000.KVN"), "NTX:" + temp("7.kvn")}));
}

TEST_F(HostLinkStateTest, NoHostMeansFiveFailedTriesOneBeepAndTheChannelStillTold)
{
    HostLink().NwmChannel = 3;
    OpenHostDDELink();
    EXPECT_EQ(rx.LinkMode(), 0);
    EXPECT_EQ(rx.LinkTopic, "ZEK1 Alarm Manager|frmDDE");
    EXPECT_EQ(rx.LinkItem, "labDDETXZEK1(3)");
    EXPECT_EQ(rx.LinkTimeout, 50);
    EXPECT_EQ(sound.beeps, 1);
    EXPECT_EQ(halvex::CurrentSetup().channel, 3);
}

TEST_F(HostLinkStateTest, NoChannelMeansNoLinkAttempt)
{
    HostLink().NwmChannel = -1;
    OpenHostDDELink();
    EXPECT_TRUE(rx.LinkItem.isEmpty());
    EXPECT_EQ(sound.beeps, 0);
}

TEST_F(HostLinkStateTest, LogToHostWritesAPrefixedStatusLineWithTheOperator)
{
    HostLink().OperatorHandle = 12;
    LogToHost("node 3 reset");
    ASSERT_EQ(hostLog().size(), 1);
    EXPECT_EQ(hostLog()[0], (halvex::LogRecord{9, 0, 12, "KVN: node 3 reset"}));
}

// A transfer file whose sync fails is never synced again: it takes records
// a second longer, as it would until its hand-over on a healthy disk, then
// goes to the host whole, its descriptor kept only until the host read it,
// and the records go on in a new file, handed over as usual.
TEST_F(HostLinkStateTest, AFileWhoseSyncFailsTakesRecordsASecondThenGoesAndHoldsBackNoFileBehindIt)
{
    OrderedDiskSync disk;
    const QByteArray failing = GetTransferFile();
    disk.Fail([failing](const QByteArray& target) { return target.endsWith(failing) ? EIO : 0; });
    LogToHost("in the failing file");
    rt::Durability().Sync();
    LogToHost("in the failing file too");
    EXPECT_EQ(HostLink().TransferFile, failing);
    EXPECT_FALSE(ringEntries().contains("NTX:" + failing));

    clock.advance(rt::DurabilityPoint::FailedTakesRecordsMs);
    LogToHost("in the next file");
    EXPECT_TRUE(ringEntries().contains("NTX:" + failing));
    const QByteArray next = GetTransferFile();
    ASSERT_NE(next, failing);
    SendTransferFile();
    EXPECT_TRUE(ringEntries().contains("NTX:" + next));
    rt::Durability().Sync();
    rt::Durability().HostAcknowledged(failing);
    EXPECT_EQ(OpenIn(folder.file("Temp")), 0);
    EXPECT_EQ(hostLogTexts(), (QByteArrayList{Program().hostLogPrefix + "in the failing file",
                                              Program().hostLogPrefix + "in the failing file too",
                                              Program().hostLogPrefix + "in the next file"}))
        << "the failed file goes whole";
}

// While syncs fail, a record's reply waits for the host, and so does the
// next event of a module that waits for each reply: a poll that finds the
// ring empty hands over everything written since the last, and a failed
// file that memory still holds as written shows at that very poll, with no
// check first; its records are safe as the host acknowledges it.
TEST_F(HostLinkStateTest, WhileSyncsFailAnIdlePollTakesWhatWasWrittenAtOnce)
{
    {
        OrderedDiskSync disk;
        disk.FailWith(EIO);
        const auto logged = [](const QByteArray& text) {
            rt::StakeCollector frame;
            LogToHost(text);
            rt::Durability().Sync();
            return frame.Take();
        };
        for (int poll = 1; poll <= 2; ++poll) {
            const rt::Stake stake = logged("event " + QByteArray::number(poll));
            const QByteArray file = HostLink().TransferFile;
            host("?" + QByteArray::number(poll));
            EXPECT_EQ(tx.Caption(), "NTX:" + file) << "shown at the poll that handed it over";
            EXPECT_TRUE(stake.Waiting()) << "shown is not acknowledged";
            host("MAK:NTX:" + file);
            EXPECT_TRUE(stake.Safe());
        }
        EXPECT_EQ(HostRingCount(), 0);
    }
    // A record synced well ends the failure's episode: none is left for
    // the next test.
    LogToHost("well");
    rt::Durability().Sync();
}

// Every sync hangs for an hour, an event a second, each handed over: the
// host has each record within two polls, whatever the syncs do; a reply's
// stake is safe only once the host acknowledged its file, never before;
// the descriptors kept stay under a small bound (those the stuck calls
// use); nothing is left once the disk is back.
TEST_F(HostLinkStateTest, AnHourOfHangingSyncsDeliversEveryRecordAndAcknowledgesItAfterTheHostsMak)
{
    OrderedDiskSync disk;
    disk.Hold();
    int mostOpen = 0, poll = 0;
    for (int second = 1; second <= 3600; ++second) {
        rt::Stake stake;
        {
            rt::StakeCollector frame;
            LogToHost("event " + QByteArray::number(second));
            stake = frame.Take();
        }
        SendTransferFile();
        QCoreApplication::sendPostedEvents(); // the turn's end: its syncs go to the threads
        ASSERT_TRUE(stake.Waiting()) << second;
        QByteArray shown;
        for (int i = 0; i < 2 && !shown.startsWith("NTX:"); ++i) {
            host("?" + QByteArray::number(++poll));
            shown = tx.Caption();
        }
        ASSERT_TRUE(shown.startsWith("NTX:")) << second << " " << shown.constData();
        EXPECT_TRUE(stake.Waiting()) << "shown is not acknowledged";
        host("MAK:" + shown);
        ASSERT_TRUE(stake.Safe()) << second;
        clock.advance(1000);
        if (second % 60 == 0)
            mostOpen = std::max(mostOpen, OpenIn(folder.file("Temp")));
    }
    EXPECT_LE(mostOpen, rt::SyncThreads::DefaultThreads);
    EXPECT_EQ(HostRingCount(), 0);
    EXPECT_TRUE(hostLogTexts().isEmpty()) << "every file acknowledged and deleted";

    disk.Release();
    rt::Durability().Sync();
    EXPECT_FALSE(rt::Durability().Waiting());
    EXPECT_TRUE(PumpUntil([&] { return OpenIn(folder.file("Temp")) == 0; }));
}

// Syncs that fail for an hour, an event a second, with a host that takes
// every file offered but acknowledges none: each file is synced once, fails
// and goes to the host whole; the files that wait for the host stay
// bounded (the oldest given up), the failure and the giving up are said
// once each, no record is taken as safe, and once the disk is back a new
// record is.
TEST_F(HostLinkStateTest, AnHourOfFailingSyncsKeepsFilesBoundedAndTrustsNoFailedSync)
{
    OrderedDiskSync disk;
    disk.FailWith(EIO);
    QList<rt::Stake> stakes;
    int mostOpen = 0;
    for (int second = 1; second <= 3600; ++second) {
        {
            // A peer's record: the program's own would be kept and written
            // again by the program until it lands (OwnRecords.h).
            rt::StakeCollector frame;
            halvex::LogMessageToZEK1(9, 0, Program().hostLogPrefix + "event", GetTransferFile(), 0);
            stakes << frame.Take();
        }
        HostLink().HostRingReadIndex = HostLink().HostRingWriteIndex;
        SendTransferFile();
        clock.advance(1000);
        QCoreApplication::sendPostedEvents(); // the turn's end: its syncs go to the threads
        ASSERT_TRUE(PumpUntil([] { return !rt::Durability().Syncing(); }));
        if (second % 10 == 0)
            mostOpen = std::max(mostOpen, OpenIn(folder.file("Temp")));
    }
    EXPECT_LE(mostOpen, rt::DurabilityPoint::MostAwaitingHost + 2);
    EXPECT_EQ(errorFile().count("Records cannot be made safe on disk"), 2) << errorFile().constData();
    EXPECT_EQ(errorFile().count("is given up as lost"), 1) << errorFile().constData();
    EXPECT_TRUE(std::none_of(stakes.begin(), stakes.end(), [](const rt::Stake& s) { return s.Safe(); }));
    EXPECT_TRUE(stakes.first().Lost());
    EXPECT_EQ(hostLogTexts().count(Program().hostLogPrefix + "event"), 3600);

    disk.FailWith(0);
    const auto logSafely = [] {
        rt::StakeCollector frame;
        LogToHost("the disk is back");
        rt::Durability().Sync();
        return frame.Take().Safe();
    };
    EXPECT_TRUE(logSafely());
    EXPECT_FALSE(errorFile().contains("Records are safe on disk again"))
        << "not while failed files wait for the host\n" << errorFile().constData();
    // The host will read none of them: they are lost, and the failure ends.
    rt::Durability().NotRead(rt::PathBytes(folder.file("Temp")));
    EXPECT_TRUE(logSafely());
    EXPECT_TRUE(errorFile().contains("Records are safe on disk again")) << errorFile().constData();
    EXPECT_EQ(OpenIn(folder.file("Temp")), 1); // the file collecting records
}
