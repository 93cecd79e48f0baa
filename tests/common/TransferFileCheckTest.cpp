// A transfer file the host cannot read whole is mended before it is
// offered: its records stay as they are, the rest goes to a file beside the
// error file, named in one line with its byte count.
#include "HostConversationFixture.h"

#include "common/TransferFileCheck.h"
#include "support/BackgroundReplacements.h"
#include "support/SetAsideFiles.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "support/OrderedDiskSync.h"
#include "support/SmallFileSystem.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRandomGenerator>
#include <atomic>
#include <chrono>
#include <future>
#include <optional>
#include <thread>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <fcntl.h>
#include <sys/file.h>

namespace {
const QByteArray Log = "LOG|9|0|3|first\r\n";
QByteArray eventWith(int slotCount)
{
    QByteArray data = "0";
    for (int i = 1; i < slotCount; ++i)
        data += " 0";
    return "EVENT|1|-2146957745|-1|ENTRANCE|Smoke \\xC7 detector|Zone 1|" + data + "\r\n";
}
const QByteArray Event = eventWith(25);   // Brennor's input events
const QByteArray Event33 = eventWith(33); // Tandrel's, and every other one
const QByteArray Attribute = "ATTRIBUTE|-2146957745|13|1\r\n";
const QByteArray Lf = "LOG|9|0|3|first\nATTRIBUTE|-2146957745|13|1\n";
const QByteArray Nuls(4096, '\0');

struct TransferFileCheckTest : HostConversationFixture {
    QByteArray path(const QString& name) const { return folder.file("Temp/" + name).toLocal8Bit(); }
    std::optional<QByteArray> contents(const QString& name) const
    {
        if (!QFile::exists(folder.file("Temp/" + name)))
            return std::nullopt;
        return folder.read("Temp/" + name);
    }

    QList<SetAsideFile> setAside() const { return SetAsideFiles(errorFile()); }
    QStringList filesIn(const QString& sub) const { return QDir(folder.file(sub)).entryList(QDir::Files); }
    // The checks handed to the sync threads have come back.
    static bool checksBack()
    {
        return PumpUntil([] { return rt::SyncPool().Outstanding() == 0; });
    }
    void appendTo(const QByteArray& file, const QByteArray& bytes)
    {
        QFile f(QString::fromLocal8Bit(file));
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write(bytes);
    }
};

struct Case {
    const char* name;
    QByteArray contents;
    std::optional<QByteArray> kept; // nullopt: the file is removed
    QByteArray setAside;            // empty: the file reads whole
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class TransferFileCheckCases : public TransferFileCheckTest, public ::testing::WithParamInterface<Case> {};

TEST_P(TransferFileCheckCases, KeepsTheRecordsAndSetsAsideTheRest)
{
    const Case& c = GetParam();
    folder.write("Temp/40.KVN", c.contents);
    EXPECT_EQ(CheckTransferFile("CheckTest", path("40.KVN")), c.kept.has_value());
    EXPECT_EQ(contents("40.KVN"), c.kept);
    const QList<SetAsideFile> lines = setAside();
    if (c.setAside.isEmpty()) {
        EXPECT_TRUE(lines.isEmpty()) << errorFile().constData();
        return;
    }
    ASSERT_EQ(lines.size(), 1) << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("CheckTest: " + path("40.KVN") + " holds ")) << errorFile().constData();
    EXPECT_EQ(QFileInfo(lines[0].file).absolutePath(), folder.file("System")) << "beside the error file";
    EXPECT_EQ(lines[0].transferFile, QString::fromLocal8Bit(path("40.KVN")));
    EXPECT_EQ(SetAsideBytes(lines[0]), c.setAside);
    EXPECT_EQ(lines[0].bytes, c.setAside.size());
}

INSTANTIATE_TEST_SUITE_P(
    Files, TransferFileCheckCases,
    ::testing::Values(
        Case{"WholeCrLf", Log + Event + Attribute, Log + Event + Attribute, {}},
        Case{"WholeLf", Lf, Lf, {}},
        // Whole means with the line end and every slot: a power cut may end
        // an append anywhere, even where what is left would parse.
        Case{"LastLineWithoutItsEnd", Log + Attribute.chopped(2), Log, Attribute.chopped(2)},
        Case{"LastLineWithoutItsLf", Log + Attribute.chopped(1), Log, Attribute.chopped(1)},
        Case{"CutInsideItsSlots", Log + Event.chopped(9), Log, Event.chopped(9)},
        Case{"CutInsideItsSlots33", Event33 + Event33.chopped(9), Event33, Event33.chopped(9)},
        Case{"CutTo25Of33Slots", Log + Event33.left(Event.size() - 2), Log, Event33.left(Event.size() - 2)},
        Case{"SlotsMissingWithTheLineEnd", Log + eventWith(22) + Attribute, Log + Attribute, eventWith(22)},
        // Bytes another process appended, no line end, before a record the
        // program wrote: they go, the record stays.
        Case{"ForeignBytesBeforeARecord", Log + "junk" + Event + Attribute, Log + Event + Attribute, "junk"},
        Case{"NulsBeforeARecord", Log + QByteArray(100, '\0') + Attribute, Log + Attribute, QByteArray(100, '\0')},
        Case{"RecordLikeBytesBeforeARecord", "LOG|9|0|3" + Event33, Event33, "LOG|9|0|3"},
        Case{"ForeignBytesBeforeACutRecord", Log + "junk" + Event.chopped(9), Log, "junk" + Event.chopped(9)},
        Case{"EmptyLines", "\r\n" + Log + "\r\n\n" + Attribute, "\r\n" + Log + "\r\n\n" + Attribute, {}},
        Case{"Empty", "", QByteArray(""), {}},
        Case{"CutMidRecord", Log + Event + Event.left(20), Log + Event, Event.left(20)},
        Case{"TrailingNulBlock", Log + Event + Nuls, Log + Event, Nuls},
        Case{"AllNuls", Nuls, std::nullopt, Nuls},
        Case{"NulsBetweenRecords", Log + QByteArray(100, '\0') + "\r\n" + Attribute, Log + Attribute,
             QByteArray(100, '\0') + "\r\n"},
        Case{"BadLinesAmongEmptyOnesLf", "LOG|9|zero|3|x\n\nLOG|9|0|3|first\nEVENT|1\n",
             QByteArray("LOG|9|0|3|first\n"), "LOG|9|zero|3|x\nEVENT|1\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(TransferFileCheckTest, TheLineSaysWhatIsWrongAndWhatBecomesOfTheFile)
{
    folder.write("Temp/41.KVN", Log + "EVENT|1|-2146957745\r\n");
    folder.write("Temp/42.KVN", Nuls);
    CheckTransferFile("CheckTest", path("41.KVN"));
    CheckTransferFile("CheckTest", path("42.KVN"));
    EXPECT_TRUE(errorFile().contains("(line 2: EVENT record needs 8 fields, found 3): they are set aside in "))
        << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("; its 1 record goes to the host")) << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("; the transfer file, with no record left, is removed"))
        << errorFile().constData();
}

// Megabytes of foreign bytes: on one line before a record (record-like
// bytes, full of separators and type names, and NULs), and on lines of
// their own between records. Each record stays byte for byte and every
// foreign byte is set aside, in one check whose cost follows the file's
// size (bench/transfercheck gives its time per megabyte).
TEST_F(TransferFileCheckTest, MegabytesOfForeignBytesAmongRecordsAreMendedWhole)
{
    QByteArray recordLike;
    while (recordLike.size() < 1024 * 1024)
        recordLike += "EVENT|1|LOG|9|ATTRIBUTE|";
    const QByteArrayList foreign = {recordLike, QByteArray(1024 * 1024, '\0'), "junk|LOG|\r\n", "EVENT|1\n"};
    QByteArray file, records, junk;
    for (int i = 0; i < 4000; ++i) {
        const QByteArray record = i % 2 ? Event33 : "LOG|9|0|3|record " + QByteArray::number(i) + "\r\n";
        const QByteArray& bytes = foreign[i < 4 ? i % 2 : 2 + i % 2];
        file += bytes + record;
        records += record;
        junk += bytes;
    }
    folder.write("Temp/46.KVN", file);
    EXPECT_TRUE(CheckTransferFile("CheckTest", path("46.KVN")));
    EXPECT_TRUE(contents("46.KVN") == records) << "the records, byte for byte";
    const QList<SetAsideFile> lines = setAside();
    ASSERT_EQ(lines.size(), 1) << errorFile().constData();
    EXPECT_EQ(lines[0].bytes, junk.size());
    EXPECT_TRUE(SetAsideBytes(lines[0]) == junk) << "the foreign bytes, byte for byte";
}

// The same file damaged again in the same second (changed once more by
// another process) does not take the name of the bytes set aside before.
TEST_F(TransferFileCheckTest, ASetAsideFileNeverReplacesAnEarlierOne)
{
    for (const QByteArray& damage : {QByteArray("first damage"), QByteArray("second damage")}) {
        folder.write("Temp/43.KVN", Log + damage);
        ASSERT_TRUE(CheckTransferFile("CheckTest", path("43.KVN")));
    }
    const QList<SetAsideFile> lines = setAside();
    ASSERT_EQ(lines.size(), 2) << errorFile().constData();
    EXPECT_NE(lines[0].file, lines[1].file);
    EXPECT_EQ(SetAsideBytes(lines[0]), "first damage");
    EXPECT_EQ(SetAsideBytes(lines[1]), "second damage");
    EXPECT_TRUE(lines[0].file.contains("43.KVN.20261214-102030")) << lines[0].file.toStdString();
}

// A power cut may leave many damaged leftovers: each is offered with its
// records, and each line that names a set-aside file is written, past the
// limit on lines of a kind in a minute.
TEST_F(TransferFileCheckTest, DamagedLeftoversGoWithTheirRecordsAndEveryLineIsWritten)
{
    constexpr int Damaged = 15;
    QByteArrayList expected;
    for (int i = 0; i < Damaged; ++i) {
        const QString name = QString::number(100 + i) + ".KVN";
        folder.write("Temp/" + name, Log + Nuls);
        expected << "NTX:" + path(name);
    }
    folder.write("Temp/99.KVN", Nuls);
    RequeueLeftoverTransferFiles();

    QByteArrayList ring = ringEntries();
    std::sort(ring.begin(), ring.end());
    EXPECT_EQ(ring, expected);
    EXPECT_EQ(contents("99.KVN"), std::nullopt) << "nothing readable was in it";
    for (int i = 0; i < Damaged; ++i)
        EXPECT_EQ(contents(QString::number(100 + i) + ".KVN"), Log);
    EXPECT_EQ(setAside().size(), Damaged + 1) << errorFile().constData();
    EXPECT_FALSE(errorFile().contains("more like it")) << errorFile().constData();
}

// The host polled again without acknowledging the file it was shown: the
// file changed since it was handed over (NULs a power cut left, another
// process). It is shown again with its records only; with none left its
// entry goes and the next entry is shown.
TEST_F(TransferFileCheckTest, AFileThePollPassesOverIsMendedOrLeavesTheRing)
{
    const QByteArray file = handOverTransferFile();
    const QByteArray entry = "NTX:" + file;
    const QString name = QFileInfo(QString::fromLocal8Bit(file)).fileName();
    const QByteArray record = folder.read("Temp/" + name);
    QueueHostMessage("VQ7:NWMOFFSET");
    host("?1");
    ASSERT_EQ(tx.Caption(), entry);
    QFile damaged(QString::fromLocal8Bit(file));
    ASSERT_TRUE(damaged.open(QIODevice::Append));
    damaged.write(Nuls);
    damaged.close();

    host("?2");
    EXPECT_EQ(tx.Caption(), "");
    EXPECT_EQ(contents(name), record);
    host("?3");
    EXPECT_EQ(tx.Caption(), entry) << "the mended file is offered again";

    ASSERT_TRUE(damaged.open(QIODevice::WriteOnly | QIODevice::Truncate));
    damaged.write(Nuls);
    damaged.close();
    host("?4");
    EXPECT_EQ(tx.Caption(), "");
    EXPECT_EQ(contents(name), std::nullopt);
    host("?5");
    EXPECT_EQ(tx.Caption(), "VQ7:NWMOFFSET");
    EXPECT_EQ(HostRingCount(), 1);
    EXPECT_EQ(setAside().size(), 2) << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("labDDERX_Change: " + file + " holds 4096 bytes")) << errorFile().constData();
}

// A transfer file whose sync failed may read back otherwise than it was
// written: where the disk dropped the pages it failed to write, zeros. It
// is checked before the host first sees it, on a sync thread, so the host
// never holds it (nor every entry behind it) for polls: the polls meanwhile
// show what is ready; what the host cannot read is set aside with its
// line, and a file with nothing left leaves the ring.
struct FailedSyncCase {
    const char* name;
    QByteArray readBack;                // what the disk gives back of the file
    std::optional<QByteArray> shown;    // what the host is shown of it; nullopt: not shown
    QByteArray setAside;
};
void PrintTo(const FailedSyncCase& c, std::ostream* os) { *os << c.name; }

class FailedSyncCases : public TransferFileCheckTest, public ::testing::WithParamInterface<FailedSyncCase> {};

TEST_P(FailedSyncCases, AFileWhoseSyncFailedIsCheckedBeforeTheHostSeesIt)
{
    const FailedSyncCase& c = GetParam();
    {
        OrderedDiskSync disk;
        disk.Fail([](const QByteArray& target) { return target.endsWith(".KVN") ? EIO : 0; });
        const QByteArray file = handOverTransferFile();
        rt::Durability().Sync();
        QueueOffsetNotice();
        const QString name = QFileInfo(QString::fromLocal8Bit(file)).fileName();
        folder.write("Temp/" + name, c.readBack);

        host("?1");
        EXPECT_EQ(tx.Caption(), "VQ7:NWMOFFSET") << "what is ready, while the check is out";
        host("MAK:VQ7:NWMOFFSET");
        ASSERT_TRUE(checksBack());
        host("?2");
        EXPECT_EQ(tx.Caption(), c.shown ? "NTX:" + file : QByteArray("+?2"));
        EXPECT_EQ(ringEntries().size(), c.shown ? 1 : 0);
        EXPECT_EQ(contents(name), c.shown);
        const QList<SetAsideFile> lines = setAside();
        if (c.setAside.isEmpty()) {
            EXPECT_TRUE(lines.isEmpty()) << errorFile().constData();
        } else {
            ASSERT_EQ(lines.size(), 1) << errorFile().constData();
            EXPECT_EQ(SetAsideBytes(lines[0]), c.setAside);
            EXPECT_TRUE(errorFile().contains("labDDERX_Change: " + file + " holds ")) << errorFile().constData();
        }
    }
    // A record synced well ends the failure's episode: none is left for
    // the next test.
    rt::Durability().NotRead(rt::PathBytes(folder.file("Temp"))); // no host reads the failed file
    halvex::LogMessageToZEK1(9, 0, "well", GetTransferFile(), 3);
    rt::Durability().Sync();
}

INSTANTIATE_TEST_SUITE_P(
    ReadBack, FailedSyncCases,
    ::testing::Values(FailedSyncCase{"AllZeros", Nuls, std::nullopt, Nuls},
                      FailedSyncCase{"ZerosAfterARecord", Log + Nuls, Log, Nuls},
                      FailedSyncCase{"Whole", Log + Attribute, Log + Attribute, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The check of a file whose sync failed waits for the disk on a sync
// thread, never on the loop: while the set-aside copy's folder's sync is
// held, the host's polls are answered from the entries that are ready, and
// the file is shown once checked, once.
TEST_F(TransferFileCheckTest, AFailedFilesCheckWaitsForTheDiskOffTheLoop)
{
    // The set-aside copy's folder's sync returns when the test lets it go,
    // once the polls are answered; a loop that waited for it would wait out
    // the bound instead. (Made before the disk, whose end waits for its calls.)
    std::promise<void> letGo;
    const std::shared_future<void> letGone = letGo.get_future().share();
    std::atomic<bool> held{false}, letGoByTheTest{false};
    OrderedDiskSync disk;
    disk.Fail([](const QByteArray& target) { return target.endsWith(".KVN") ? EIO : 0; });
    const QByteArray failed = handOverTransferFile();
    rt::Durability().Sync();
    const QString name = QFileInfo(QString::fromLocal8Bit(failed)).fileName();
    folder.write("Temp/" + name, Log + Nuls);
    QueueOffsetNotice();
    const QByteArray besideErrorFile = "folder " + rt::PathBytes(folder.file("System"));
    disk.Fail([&, letGone](const QByteArray& target) {
        if (target == besideErrorFile) {
            held = true;
            letGoByTheTest = letGone.wait_for(std::chrono::milliseconds(WaitMs(30000))) == std::future_status::ready;
        }
        return 0;
    });

    host("?1");
    EXPECT_EQ(tx.Caption(), "VQ7:NWMOFFSET");
    ASSERT_TRUE(PumpUntil([&] { return held.load(); })) << "the check reached the disk";
    host("MAK:VQ7:NWMOFFSET");
    host("?2");
    EXPECT_EQ(tx.Caption(), "+?2") << "nothing else is ready";
    EXPECT_EQ(ringEntries(), QByteArrayList{"NTX:" + failed});
    letGo.set_value();

    ASSERT_TRUE(checksBack());
    EXPECT_TRUE(letGoByTheTest) << "the polls waited for the disk";
    host("?3");
    EXPECT_EQ(tx.Caption(), "NTX:" + failed);
    EXPECT_EQ(contents(name), Log);
    EXPECT_EQ(setAside().size(), 1) << errorFile().constData();
    host("MAK:NTX:" + failed);
    EXPECT_EQ(HostRingCount(), 0);
    EXPECT_EQ(disk.Count(besideErrorFile), 1) << "checked once";
    // A record synced well ends the failure's episode: none is left for
    // the next test.
    halvex::LogMessageToZEK1(9, 0, "well", GetTransferFile(), 3);
    rt::Durability().Sync();
}

// A disk whose transfer files' syncs fail until it is healed, and which
// notes the sync of one folder. It holds no lock, unlike OrderedDiskSync:
// nothing here orders a sync thread's steps before the loop's, so
// ThreadSanitizer sees each access that the program leaves unordered.
class FailingTransferDisk : public rt::DiskSync {
public:
    explicit FailingTransferDisk(QByteArray folder) : folder_(std::move(folder))
    {
        rt::Durability().SetDiskSync(this);
    }
    ~FailingTransferDisk() override { rt::Durability().SetDiskSync(nullptr); }
    FailingTransferDisk(const FailingTransferDisk&) = delete;
    FailingTransferDisk& operator=(const FailingTransferDisk&) = delete;

    int SyncData(int fd) override
    {
        char link[4096];
        const ssize_t length = ::readlink(("/proc/self/fd/" + QByteArray::number(fd)).constData(), link, sizeof link);
        if (failing_.load(std::memory_order_relaxed) && length > 0 && QByteArray(link, length).endsWith(".KVN"))
            return EIO;
        return rt::DiskSync::SyncData(fd);
    }
    int SyncFolder(const QByteArray& folder) override
    {
        if (folder == folder_)
            reached_.store(true, std::memory_order_relaxed);
        return rt::DiskSync::SyncFolder(folder);
    }
    void Heal() { failing_.store(false, std::memory_order_relaxed); }
    // The folder's sync was asked for.
    bool Reached() const { return reached_.load(std::memory_order_relaxed); }

private:
    const QByteArray folder_;
    std::atomic<bool> failing_{true};
    std::atomic<bool> reached_{false};
};

// The check of a failed file runs on a sync thread while the loop goes on
// replacing files: the thread reads none of the loop's tables (what it
// must see of the bytes in flight, the loop hands it). ThreadSanitizer
// (scripts/tsan) reports a read of them there as a race with the loop.
TEST_F(TransferFileCheckTest, AFailedFilesCheckReadsNothingTheLoopChanges)
{
    const BackgroundReplacements background;
    // The check's last step, once the file is read and parted, is the sync
    // of its set-aside copy's folder.
    FailingTransferDisk disk(rt::PathBytes(folder.file("System")));
    const QByteArray failed = handOverTransferFile();
    rt::Durability().Sync();
    const QString name = QFileInfo(QString::fromLocal8Bit(failed)).fileName();
    // Megabytes to part: the check takes a while.
    const QByteArray foreign(4 << 20, '\0');
    folder.write("Temp/" + name, Log + foreign);
    QueueOffsetNotice();
    const QStringList others{folder.file("Temp/First.ini"), folder.file("Temp/Second.ini")};

    host("?1");
    EXPECT_EQ(tx.Caption(), "VQ7:NWMOFFSET") << "what is ready, while the check is out";
    QElapsedTimer waited;
    waited.start();
    for (int turn = 0; !disk.Reached() && waited.elapsed() < WaitMs(30000); ++turn) {
        rt::WriteFileAtomically(others[turn % 2], "turn " + QByteArray::number(turn));
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(disk.Reached());
    for (const QString& other : others)
        rt::WriteFileAtomically(other, "last");

    ASSERT_TRUE(checksBack());
    host("MAK:VQ7:NWMOFFSET");
    host("?2");
    EXPECT_EQ(tx.Caption(), "NTX:" + failed);
    EXPECT_EQ(contents(name), Log);
    ASSERT_EQ(setAside().size(), 1) << errorFile().constData();
    EXPECT_EQ(SetAsideBytes(setAside()[0]), foreign);
    for (const QString& other : others)
        EXPECT_EQ(folder.read(QFileInfo(other).dir().dirName() + '/' + QFileInfo(other).fileName()), "last");
    // A record synced well ends the failure's episode: none is left for
    // the next test.
    host("MAK:NTX:" + failed);
    disk.Heal();
    halvex::LogMessageToZEK1(9, 0, "well", GetTransferFile(), 3);
    rt::Durability().Sync();
}

// A failed file may read as zeros only after its check found it whole: the
// system drops the pages whose write-back failed whenever it needs memory.
// Once the host holds one such file, the others found whole are checked
// again at once: the one that reads as zeros now leaves the ring unshown
// rather than costing the host its polls in turn.
TEST_F(TransferFileCheckTest, OnceTheHostHoldsAFileTheOthersFoundWholeAreCheckedAgain)
{
    {
        OrderedDiskSync disk;
        disk.Fail([](const QByteArray& target) { return target.endsWith(".KVN") ? EIO : 0; });
        const QByteArray first = handOverTransferFile();
        const QByteArray second = handOverTransferFile();
        rt::Durability().Sync();
        host("?1");
        ASSERT_EQ(tx.Caption(), "NTX:" + first) << "memory holds it as written: found whole at once";
        for (const QByteArray& file : {first, second})
            folder.write("Temp/" + QFileInfo(QString::fromLocal8Bit(file)).fileName(), Nuls);

        host("?2"); // held: the host could not read it
        ASSERT_TRUE(checksBack());
        host("?3");
        EXPECT_EQ(tx.Caption(), "+?3") << "the file that reads as zeros now was shown";
        EXPECT_EQ(HostRingCount(), 0);
        EXPECT_EQ(setAside().size(), 2) << errorFile().constData();
    }
    rt::Durability().NotRead(rt::PathBytes(folder.file("Temp")));
    halvex::LogMessageToZEK1(9, 0, "well", GetTransferFile(), 3);
    rt::Durability().Sync();
}

// Only the program's own transfer files are checked: an entry naming
// another file (a host's echo, a file elsewhere) is never changed.
TEST_F(TransferFileCheckTest, APassedOverEntryNamingAnotherFileIsLeftAlone)
{
    folder.write("Data/7.KVN", Nuls);
    const QByteArray entry = "NTX:" + folder.file("Data/7.KVN").toLocal8Bit();
    QueueHostMessage(entry);
    host("?1");
    host("?2");
    host("?3");
    EXPECT_EQ(tx.Caption(), entry);
    EXPECT_EQ(folder.read("Data/7.KVN"), Nuls);
    EXPECT_TRUE(setAside().isEmpty()) << errorFile().constData();
}

// Another process appends bytes without a line end to the file collecting
// records: the program's next record never shares their line. The file is
// handed over checked (its records only), and the records go on in a new
// file, also those of a step that still holds the old name.
TEST_F(TransferFileCheckTest, AFileThatGrewOtherwiseIsHandedOverMendedAndRecordsGoOnInANewFile)
{
    const QByteArray grown = GetTransferFile();
    halvex::LogMessageToZEK1(9, 0, "before", grown, 3);
    appendTo(grown, "junk");
    halvex::LogMessageToZEK1(9, 0, "after", GetTransferFile(), 3);
    halvex::LogMessageToZEK1(9, 0, "held name", grown, 3);

    EXPECT_EQ(ringEntries(), QByteArrayList{"NTX:" + grown});
    EXPECT_EQ(QFile(QString::fromLocal8Bit(grown)).size(), QByteArray("LOG|9|0|3|before\r\n").size());
    const QByteArray current = GetTransferFile();
    ASSERT_NE(current, grown);
    QFile now(QString::fromLocal8Bit(current));
    ASSERT_TRUE(now.open(QIODevice::ReadOnly));
    EXPECT_EQ(now.readAll(), "LOG|9|0|3|after\r\nLOG|9|0|3|held name\r\n");
    const QList<SetAsideFile> lines = setAside();
    ASSERT_EQ(lines.size(), 1) << errorFile().constData();
    EXPECT_EQ(SetAsideBytes(lines[0]), "junk");
}

// The bytes came after the file's last record: it is checked as it is
// handed over, so the host is offered only what it reads.
TEST_F(TransferFileCheckTest, AFileThatGrewAfterItsLastRecordIsCheckedAsItIsHandedOver)
{
    const QByteArray file = GetTransferFile();
    halvex::LogMessageToZEK1(9, 0, "only", file, 3);
    appendTo(file, QByteArray(64, '\0'));
    SendTransferFile();
    EXPECT_EQ(ringEntries(), QByteArrayList{"NTX:" + file});
    EXPECT_EQ(contents(QFileInfo(QString::fromLocal8Bit(file)).fileName()), "LOG|9|0|3|only\r\n");
    EXPECT_EQ(setAside().size(), 1) << errorFile().constData();
}

// A set-aside copy that cannot be written whole leaves nothing behind (a
// failing disk would otherwise fill the folder with a copy at each try):
// the transfer file stays as it was, no line is written, and the next try
// on a disk with room sets the bytes aside once.
TEST_F(TransferFileCheckTest, ASetAsideCopyThatCannotBeWrittenLeavesNothingBehind)
{
    SmallFileSystem disk(folder.file("System"), 256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().constData();
    const QByteArray damaged = Log + QByteArray(512 * 1024, '\0'); // more than the disk holds
    folder.write("Temp/44.KVN", damaged);
    EXPECT_THROW(CheckTransferFile("CheckTest", path("44.KVN")), rt::RuntimeError);
    EXPECT_EQ(filesIn("System"), QStringList()) << "no part of a copy is left";
    EXPECT_EQ(contents("44.KVN"), damaged);

    folder.write("Temp/45.KVN", Log + Nuls);
    ASSERT_TRUE(disk.fill());
    for (int i = 0; i < 3; ++i)
        EXPECT_THROW(CheckTransferFile("CheckTest", path("45.KVN")), rt::RuntimeError);
    disk.freeUp();
    EXPECT_EQ(filesIn("System"), QStringList());
    EXPECT_TRUE(CheckTransferFile("CheckTest", path("45.KVN")));
    EXPECT_EQ(contents("45.KVN"), Log);
    const QList<SetAsideFile> lines = setAside();
    ASSERT_EQ(lines.size(), 1) << errorFile().constData();
    EXPECT_EQ(SetAsideBytes(lines[0]), Nuls);
    EXPECT_EQ(filesIn("System"), QStringList({QFileInfo(lines[0].file).fileName(), "KVNNWM.Err"}));
}

// A check that cannot be written (the set-aside folder full) leaves its
// file behind every other entry waiting, before its first showing or once
// the host passed it over, and the host is shown the next: a file the host
// may not read holds none of them back. Its turn comes round again, and it
// goes with its records once the disk has room.
TEST_F(TransferFileCheckTest, AFileWhoseCheckCannotBeWrittenWaitsBehindTheOthers)
{
    SmallFileSystem disk(folder.file("System"), 256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().constData();
    const auto nameOf = [](const QByteArray& file) { return QFileInfo(QString::fromLocal8Bit(file)).fileName(); };
    QByteArray failed;
    {
        OrderedDiskSync sync;
        sync.Fail([](const QByteArray& target) { return target.endsWith(".KVN") ? EIO : 0; });
        failed = handOverTransferFile();
        rt::Durability().Sync();
    }
    folder.write("Temp/" + nameOf(failed), Log + Nuls);
    const QByteArray shown = handOverTransferFile();
    QueueOffsetNotice();
    ASSERT_TRUE(disk.fill());

    host("?1");
    EXPECT_EQ(tx.Caption(), "NTX:" + shown) << "the next entry, at the same poll";
    ASSERT_TRUE(checksBack());
    EXPECT_EQ(contents(nameOf(failed)), Log + Nuls) << "left as it was, for a later check";
    appendTo(shown, Nuls);
    host("?2");
    EXPECT_EQ(tx.Caption(), "") << "passed over: the check cannot be written";
    host("?3");
    EXPECT_EQ(tx.Caption(), "VQ7:NWMOFFSET");
    host("MAK:VQ7:NWMOFFSET");
    EXPECT_EQ(ringEntries(), (QByteArrayList{"NTX:" + failed, "NTX:" + shown}));

    disk.freeUp();
    host("?4");
    EXPECT_EQ(tx.Caption(), "NTX:" + shown) << "checked again, off the loop: the next meanwhile";
    ASSERT_TRUE(checksBack());
    EXPECT_EQ(contents(nameOf(failed)), Log);
    host("?5");
    EXPECT_EQ(tx.Caption(), "") << "passed over again, and mended now";
    EXPECT_EQ(contents(nameOf(shown)), QByteArray("LOG|9|0|3|record\r\n"));
    host("?6");
    EXPECT_EQ(tx.Caption(), "NTX:" + shown);
    host("MAK:NTX:" + shown);
    host("?7");
    EXPECT_EQ(tx.Caption(), "NTX:" + failed);
    host("MAK:NTX:" + failed);
    EXPECT_EQ(HostRingCount(), 0);
    EXPECT_EQ(setAside().size(), 2) << errorFile().constData();
    // A record synced well ends the failure's episode: none is left for
    // the next test.
    rt::Durability().NotRead(rt::PathBytes(folder.file("Temp"))); // no host reads the failed file
    halvex::LogMessageToZEK1(9, 0, "well", GetTransferFile(), 3);
    rt::Durability().Sync();
}

// Polls that queued up behind a busy program show the host an entry again
// and again before its acknowledgement arrives: a file that read whole is
// not read again at each of them while it stays as it is. Changed, it is
// checked again.
TEST_F(TransferFileCheckTest, AFilePassedOverAgainAndAgainIsReadAgainOnlyOnceChanged)
{
    const auto bytesRead = [] {
        QFile io("/proc/self/io");
        if (!io.open(QIODevice::ReadOnly))
            return qint64(-1);
        for (const QByteArray& line : io.readAll().split('\n'))
            if (line.startsWith("rchar: "))
                return line.mid(7).toLongLong();
        return qint64(-1);
    };
    if (bytesRead() < 0)
        GTEST_SKIP() << "no /proc/self/io to count the bytes read";
    const QByteArray whole = Event33.repeated(10000);
    folder.write("Temp/43.KVN", whole);
    QueueTransferFile(path("43.KVN"));
    host("?1");
    const qint64 before = bytesRead();
    for (int poll = 2; poll <= 21; ++poll) // ten of them pass it over
        host("?" + QByteArray::number(poll));
    EXPECT_LT(bytesRead() - before, 2 * whole.size());
    EXPECT_EQ(tx.Caption(), "NTX:" + path("43.KVN"));

    appendTo(path("43.KVN"), Nuls);
    host("?22");
    EXPECT_EQ(setAside().size(), 1) << errorFile().constData();
    EXPECT_EQ(contents("43.KVN"), whole);
}

// The set-aside copy's new name is synced in its folder before the line
// naming it is written: a power cut keeps the copy the line gives. A
// folder that cannot be synced fails the check and leaves nothing behind.
TEST_F(TransferFileCheckTest, ASetAsideCopysNameIsOnDiskBeforeTheLineNamingIt)
{
    OrderedDiskSync disk;
    const QByteArray besideErrorFile = "folder " + rt::PathBytes(folder.file("System"));
    disk.Fail([&](const QByteArray& target) { return target == besideErrorFile ? EIO : 0; });
    folder.write("Temp/41.KVN", Log + Nuls);
    EXPECT_THROW(CheckTransferFile("CheckTest", path("41.KVN")), rt::RuntimeError);
    EXPECT_EQ(contents("41.KVN"), Log + Nuls);
    EXPECT_EQ(filesIn("System"), QStringList()) << "no copy is left";

    disk.Fail({});
    disk.Clear();
    disk.SetProbe([this] { return errorFile().contains("set aside in"); });
    EXPECT_TRUE(CheckTransferFile("CheckTest", path("41.KVN")));
    ASSERT_EQ(setAside().size(), 1) << errorFile().constData();
    const qsizetype synced = disk.Targets().indexOf(besideErrorFile);
    ASSERT_GE(synced, 0) << disk.Targets().join('\n').constData();
    EXPECT_FALSE(disk.LeftBefore().at(synced)) << "the line came before the sync";
}

// On a file system that refuses the rename that never replaces, and hard
// links too (some network and FAT ones), a damaged leftover is mended all
// the same: its set-aside copy is made by a copy and is there when the
// line names it, nothing unfinished is left, and the transfer files after
// it go to the host.
TEST_F(TransferFileCheckTest, WithoutLinksAMendCompletesAndTheLaterFilesFlow)
{
    struct NoHardLinks {
        NoHardLinks() { rt::RefuseHardLinksForTests(true); }
        ~NoHardLinks() { rt::RefuseHardLinksForTests(false); }
    } refused;
    folder.write("Temp/12.KVN", Log + Nuls);
    RequeueLeftoverTransferFiles();
    const QByteArray later = handOverTransferFile();

    EXPECT_EQ(ringEntries(), QByteArrayList({"NTX:" + path("12.KVN"), "NTX:" + later}));
    EXPECT_EQ(contents("12.KVN"), Log);
    const QList<SetAsideFile> lines = setAside();
    ASSERT_EQ(lines.size(), 1) << errorFile().constData();
    EXPECT_EQ(SetAsideBytes(lines[0]), Nuls);
    EXPECT_EQ(filesIn("System"), QStringList({QFileInfo(lines[0].file).fileName(), "KVNNWM.Err"}));
    EXPECT_EQ(filesIn("Temp").filter("unfinished"), QStringList());
    host("?1");
    EXPECT_EQ(tx.Caption(), "NTX:" + path("12.KVN"));
}

// At the next start only what the program's own mends and any rewrite of
// a file left under their unfinished names goes, each named in a line, in
// every folder the programs write; an operator's copies (as cp, an editor
// or a log rotation names them), other programs' mends and a rewrite a
// running program still has in flight stay byte for byte. Brennor's and
// Tandrel's alike.
class UnfinishedMendCases : public TransferFileCheckTest, public ::testing::WithParamInterface<const char*> {
protected:
    void SetUp() override
    {
        ProgramProfile program = Program();
        program.transferExtension = GetParam();
        program.errorFile = "\\System\\" + QByteArray(GetParam()) + "NWM.Err";
        SetProgram(program);
    }
    QString named(const char* pattern) const { return QString::fromLatin1(pattern).replace("%1", GetParam()); }
    QByteArray lines() const { return folder.read("System/" + QString::fromLatin1(GetParam()) + "NWM.Err"); }
};

TEST_P(UnfinishedMendCases, OnlyTheMendsOwnLeftoversGoAndEachIsNamed)
{
    const char* const kept[] = {
        "Temp/5.%1.bak", "Temp/100.%1.old", "Temp/7.%1.1", "Temp/11.%1.tmp", "Temp/12.%1.orig",
        "Temp/3.%1.save", "Temp/8.%1.copy", "Temp/9.%1.2026", "Temp/13.%1.k3j9x1", "Temp/14.%1.swp",
        "Temp/15.%1.gz", "Temp/16.%1.zek1-unfinished", "Temp/17.%1.zek1-unfinished.K3J9X1",
        "Temp/18.%1.zek1-unfinished.k3j9x1.1", "Temp/12.%1",
        "System/12.%1.20261214-102030.unreadable.bak", "System/12.%1.20261214-102030.unreadable.1",
        "System/12.%1.20261214-102030.unreadable.gz", "System/12.%1.20261214-102030.unreadable.old",
        "System/12.%1.20261214-102030.unreadable.x9", "System/12.%1.20261214-102030.unreadable",
        "System/%1NWM.Err.1", "Data/Nodes.ini.zek1-unfinished.live",
    };
    const char* const removed[] = {
        "Temp/12.%1.zek1-unfinished.k3j9x1",
        "Temp/7.%1.zek1-unfinished.0",
        "System/12.%1.20261214-102031.unreadable.zek1-unfinished.x9",
        "System/12.%1.20261214-102030-2.unreadable.zek1-unfinished.zz",
        "Temp/Current.Nwm.zek1-unfinished.k3j9x1",
        "System/%1NWM.Err.zek1-unfinished.x9",
        "Temp/KvnZtext/1.zek1-unfinished.ab12",
        "Data/00000.kvn.zek1-unfinished.x1",
        "settings.ini.zek1-unfinished.q7",
    };
    const QByteArray otherProgram = QByteArray(GetParam()) == "KVN" ? "PXO" : "KVN";
    const QString other = "Temp/12." + otherProgram + ".zek1-unfinished.k3j9x1";
    folder.write(other, "another program's");
    for (const char* name : kept)
        folder.write(named(name), "kept: " + named(name).toUtf8());
    for (const char* name : removed)
        folder.write(named(name), "LOG|9|0|3|first\r\n");
    // A rewrite another running program has in flight: locked by it.
    const rt::FileDescriptor live(::open(folder.file("Data/Nodes.ini.zek1-unfinished.live").toLocal8Bit().constData(), O_RDONLY));
    ASSERT_EQ(::flock(live.get(), LOCK_EX), 0);

    RemoveUnfinishedMends();

    for (const char* name : kept)
        EXPECT_EQ(folder.read(named(name)), "kept: " + named(name).toUtf8()) << named(name).toStdString();
    EXPECT_EQ(folder.read(other), "another program's");
    for (const char* name : removed) {
        EXPECT_FALSE(QFile::exists(folder.file(named(name)))) << named(name).toStdString();
        EXPECT_TRUE(lines().contains("RemoveUnfinishedMends: " + folder.file(named(name)).toLocal8Bit() + " is removed"))
            << lines().constData();
    }
    EXPECT_EQ(lines().count("is removed"), qsizetype(std::size(removed))) << lines().constData();
}

// Where the file system takes no locks, a rewrite's leftover cannot be told
// from one another program has in flight: it stays, and the folder is
// named once with the reason and what the operator does.
TEST_P(UnfinishedMendCases, LeftoversOnAFileSystemWithoutLocksStayAndAreSaidOnce)
{
    struct NoLocks {
        NoLocks() { rt::RefuseLocksForTests(true); }
        ~NoLocks() { rt::RefuseLocksForTests(false); }
    } noLocks;
    const QStringList left = {"Temp/Current.Nwm.zek1-unfinished.k3j9x1", "Temp/Other.ini.zek1-unfinished.x9"};
    for (const QString& name : left)
        folder.write(name, "left");

    RemoveUnfinishedMends();

    for (const QString& name : left)
        EXPECT_TRUE(QFile::exists(folder.file(name))) << name.toStdString();
    const QByteArray said = "RemoveUnfinishedMends: the unfinished files (*.zek1-unfinished.*) in "
        + folder.file("Temp").toLocal8Bit() + " stay: its file system takes no locks (";
    EXPECT_EQ(lines().count(said), 1) << lines().constData();
    EXPECT_EQ(lines().count("is removed"), 0) << lines().constData();
}

// A kill after the set-aside copy took its name, before its unfinished
// name went: the line naming it may be missing, so the start names it. A
// copy cut short (on a file system without links it is made by a copy)
// goes like the rest.
TEST_P(UnfinishedMendCases, ASetAsideCopyThatTookItsNameIsNamedAndACutOneGoes)
{
    const QString whole = named("System/12.%1.20261214-102030.unreadable");
    const QString cut = named("System/13.%1.20261214-102030.unreadable");
    for (const QString& copy : {whole, cut})
        folder.write(copy + ".zek1-unfinished.x9", Nuls);
    folder.write(whole, Nuls);
    folder.write(cut, Nuls.left(100));

    RemoveUnfinishedMends();

    const QList<SetAsideFile> settled = SetAsideFiles(lines());
    ASSERT_EQ(settled.size(), 1) << lines().constData();
    EXPECT_EQ(settled[0].file, folder.file(whole));
    EXPECT_EQ(settled[0].transferFile, folder.file(named("Temp/12.%1")));
    EXPECT_EQ(SetAsideBytes(settled[0]), Nuls);
    EXPECT_FALSE(QFile::exists(folder.file(cut)));
    EXPECT_EQ(filesIn("System"), QStringList({QFileInfo(whole).fileName(), QString::fromLatin1(GetParam()) + "NWM.Err"}));
}

INSTANTIATE_TEST_SUITE_P(Programs, UnfinishedMendCases, ::testing::Values("KVN", "PXO"),
                         [](const auto& info) { return std::string(info.param); });

// A program starting while another one, sharing the host folder, rewrites
// its settings file in place (as Maivel writes EmailDat/Email.Dat): the
// start's cleanup, run again and again meanwhile, removes none of the
// writer's new files, and each rewrite takes its place.
TEST_F(TransferFileCheckTest, AStartsCleanupRemovesNoFileAnotherProgramIsWriting)
{
    QDir().mkpath(folder.file("EmailDat"));
    const QString target = folder.file("EmailDat/Email.Dat");
    std::atomic<bool> done = false;
    int rewrites = 0;
    QByteArrayList failures;
    std::thread writer([&] {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        for (; std::chrono::steady_clock::now() < end; ++rewrites) {
            try {
                rt::PreparedFile file(target);
                const QByteArray bytes = "[Mail]\r\nRewrite=" + QByteArray::number(rewrites) + "\r\n";
                rt::WriteAll(file.fd(), bytes.constData(), bytes.size());
                std::this_thread::sleep_for(std::chrono::microseconds(200)); // the write takes a moment
                file.PutInPlace();
            } catch (const rt::RuntimeError& e) {
                failures << e.description();
            }
        }
        done = true;
    });
    while (!done)
        RemoveUnfinishedMends();
    writer.join();

    EXPECT_TRUE(failures.isEmpty()) << failures.size() << " of " << rewrites << " rewrites failed, the first: "
                                    << failures.value(0).constData();
    EXPECT_EQ(folder.read("EmailDat/Email.Dat"), "[Mail]\r\nRewrite=" + QByteArray::number(rewrites - 1) + "\r\n");
    EXPECT_FALSE(errorFile().contains("is removed")) << errorFile().constData();
    EXPECT_EQ(filesIn("EmailDat"), QStringList{"Email.Dat"});
}

// A start that a kill ends in the middle of its mends, again and again:
// each round adds damage to every leftover and is killed at a random
// point of its checks. After the last start no temporary file is left,
// every set-aside file is named by a line, and every record is there.
TEST_F(TransferFileCheckTest, KillsAtRandomPointsOfMendsLeaveNothingUnnamedAndLoseNoRecord)
{
    constexpr int Files = 3;
    constexpr int Rounds = 20;
    QByteArray records;
    for (int i = 0; i < 4000; ++i)
        records += "LOG|9|0|3|record " + QByteArray::number(i) + "\r\n";
    const QByteArrayList damage = {QByteArray(64 * 1024, '\0'), Event.chopped(9), "junk\r\n", Attribute.chopped(2)};
    for (int f = 0; f < Files; ++f)
        folder.write("Temp/" + QString::number(50 + f) + ".KVN", records);

    const auto start = [&] {
        RemoveUnfinishedMends();
        for (int f = 0; f < Files; ++f)
            CheckTransferFile("KillTest", path(QString::number(50 + f) + ".KVN"));
    };
    // A round: the damage, then a start in a child that is killed after
    // `delayUs` (or runs to its end when negative); how long it ran.
    const auto round = [&](int n, qint64 delayUs) {
        for (int f = 0; f < Files; ++f) {
            QFile file(folder.file("Temp/" + QString::number(50 + f) + ".KVN"));
            EXPECT_TRUE(file.open(QIODevice::Append));
            file.write(damage[(n + f) % damage.size()]);
        }
        QElapsedTimer ran;
        ran.start();
        const pid_t child = ::fork();
        if (child == 0) {
            try {
                start();
            } catch (...) {
            }
            ::_exit(0);
        }
        if (delayUs >= 0) {
            ::usleep(useconds_t(delayUs));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        return ran.nsecsElapsed() / 1000;
    };
    // The kill points are drawn from a seed that a failure can replay:
    // ZEK1_KILL_SEED=<seed>.
    bool given = false;
    const quint32 seed = quint32(qEnvironmentVariable("ZEK1_KILL_SEED").toUInt(&given));
    const quint32 drawn = given ? seed : QRandomGenerator::system()->generate();
    std::printf("kill points drawn with ZEK1_KILL_SEED=%u\n", drawn);
    SCOPED_TRACE("ZEK1_KILL_SEED=" + std::to_string(drawn));
    QRandomGenerator points(drawn);
    const qint64 wholeUs = round(0, -1);
    for (int n = 1; n <= Rounds; ++n)
        round(n, qint64(points.bounded(double(wholeUs) * 1.2)));
    start();

    for (const QString& name : filesIn("Temp"))
        EXPECT_TRUE(QRegularExpression(R"(^\d+\.KVN$)").match(name).hasMatch()) << name.toStdString();
    QSet<QString> named;
    for (const SetAsideFile& aside : setAside())
        named << QFileInfo(aside.file).fileName();
    for (const QString& name : filesIn("System")) {
        if (name != "KVNNWM.Err") {
            EXPECT_TRUE(named.contains(name)) << name.toStdString() << " is named by no line";
        }
    }
    for (int f = 0; f < Files; ++f)
        EXPECT_EQ(contents(QString::number(50 + f) + ".KVN"), records) << f;
}

} // namespace
