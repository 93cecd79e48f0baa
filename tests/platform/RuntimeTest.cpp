#include "platform/runtime/Format.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/KeptOpenFile.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "support/FileSizeLimit.h"
#include "support/Pump.h"
#include "support/SmallFileSystem.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <csignal>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstring>
#include <sched.h>
#include <thread>
#include <functional>
#include <gtest/gtest.h>

using namespace rt;

struct ValCase {
    const char* text;
    double value;
};

void PrintTo(const ValCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ValTest : public ::testing::TestWithParam<ValCase> {};

TEST_P(ValTest, ReadsTheLeadingNumber)
{
    EXPECT_DOUBLE_EQ(Val(GetParam().text), GetParam().value) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(NumericReadingRule, ValTest,
                         ::testing::Values(ValCase{"", 0}, ValCase{"abc", 0}, ValCase{"12abc", 12}, ValCase{"  42", 42},
                                           ValCase{"-7", -7}, ValCase{"+3.5x", 3.5}, ValCase{"1 2 3", 123},
                                           ValCase{"2.5e2", 250}, ValCase{"1e", 1}, ValCase{".5", 0.5},
                                           ValCase{"-", 0}, ValCase{"1.2.3", 1.2}, ValCase{"1,5", 1},
                                           // plain integers, read the short way, up to where a double
                                           // stops being exact
                                           ValCase{"+12", 12}, ValCase{"007", 7}, ValCase{"+", 0},
                                           ValCase{"-123456789012345", -123456789012345.0},
                                           ValCase{"12345678901234567890", 12345678901234567890.0}));

TEST(CheckedConversion, RoundsHalvesToEven)
{
    EXPECT_EQ(CInt(2.5), 2);
    EXPECT_EQ(CInt(3.5), 4);
    EXPECT_EQ(CInt(-2.5), -2);
    EXPECT_EQ(CLng(0.5), 0);
    EXPECT_EQ(ValInt16("1.5"), 2);
}

TEST(CheckedConversion, FailsWithOverflowInsteadOfWrapping)
{
    EXPECT_EQ(CInt(32767), 32767);
    EXPECT_EQ(CInt(-32768), -32768);
    for (double bad : {32767.5, 32768.0, -32769.0, 1e300}) {
        try {
            CInt(bad);
            ADD_FAILURE() << bad << " converted";
        } catch (const RuntimeError& e) {
            EXPECT_EQ(e.number(), ErrOverflow);
            EXPECT_EQ(e.description(), "Overflow");
        }
    }
    EXPECT_THROW(CLng(2147483648.0), RuntimeError);
    EXPECT_EQ(CLng(-2147483648.0), std::numeric_limits<qint32>::min());
}

TEST(CheckedConversion, StrictNumberFailsWithTypeMismatch)
{
    EXPECT_DOUBLE_EQ(CDbl(" 12 "), 12);
    try {
        CDbl("12a");
        ADD_FAILURE();
    } catch (const RuntimeError& e) {
        EXPECT_EQ(e.number(), ErrTypeMismatch);
    }
    EXPECT_FALSE(IsNumeric(""));
}

struct NumberFormatCase {
    double value;
    const char* pattern;
    const char* text;
};

TEST(Format, NumberPatterns)
{
    const NumberFormatCase cases[] = {
        {1234567, "###,###,##0", "1,234,567"}, {0, "###,###,##0", "0"}, {999, "###,###,##0", "999"},
        {12, "00000", "00012"}, {0.5, "00000", "00001"}, {1.5 / 64 * 64 / 64, "00000", "00000"},
        {95.0 / 64, "00000", "00001"}, {96.0 / 64, "00000", "00002"}, {3, "00", "03"}, {123, "00", "123"},
        {-4, "0", "-4"}, {2.345, "0.00", "2.35"}, {1234.5, "#,##0.0", "1,234.5"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Format(c.value, c.pattern), c.text) << c.value << " " << c.pattern;
}

TEST(Format, DateTimePatternsTellMinutesFromMonths)
{
    const QDateTime when(QDate(2026, 3, 7), QTime(9, 5, 4));
    EXPECT_EQ(Format(when, "hh:mm:ss dd/mm/yy"), "09:05:04 07/03/26");
    EXPECT_EQ(Format(when, "hh:mm:ss dd:mm:yy"), "09:05:04 07:03:26");
    EXPECT_EQ(Format(when, "hh:mm:ss  dd/mm/yy"), "09:05:04  07/03/26");
    EXPECT_EQ(Format(when, "dd/mm/yyyy"), "07/03/2026");
}

TEST(Paths, BackslashPathsAreRootedInTheProgramFolder)
{
    TempProgramFolder folder;
    EXPECT_EQ(ResolvePath("\\Temp\\Current.Nwm"), folder.path() + "/Temp/Current.Nwm");
    EXPECT_EQ(ResolvePath("KVNMan.ini"), folder.path() + "/KVNMan.ini");
}

TEST(Paths, ExistingNamesAreFoundWhateverTheirCase)
{
    TempProgramFolder folder;
    folder.write("System/EML.log", "x");
    EXPECT_EQ(ResolvePath("\\system\\EML.Log"), folder.path() + "/System/EML.log");
    EXPECT_EQ(ResolvePath("\\SYSTEM\\New.txt"), folder.path() + "/System/New.txt");
}

// The helper keeps the paths it has built: one asked for again, after the
// program folder changed, after an absolute path, or after more names than
// it keeps, is still the path under the folder of the moment.
TEST(Paths, APathAskedForAgainIsBuiltUnderTheProgramFolderOfTheMoment)
{
    TempProgramFolder first;
    TempProgramFolder second;
    const QByteArray names[] = {"\\Temp\\KvnZtext\\7", "Temp/1.KVN", "\\System\\KVN.log"};
    for (int round = 0; round < 3; ++round) {
        for (const TempProgramFolder* folder : {&first, &second}) {
            SetProgramFolder(folder->path());
            for (const QByteArray& name : names) {
                EXPECT_EQ(ResolvePath(name), folder->file(QString::fromLatin1(name))) << round << " " << name.constData();
                EXPECT_EQ(ResolveAbsolute(folder->path().toUtf8() + "/Data/x"), folder->file("Data/x"));
            }
        }
    }
    for (int n = 0; n < 1000; ++n) // more names than are kept
        EXPECT_EQ(ResolvePath("Data\\" + QByteArray::number(n)), second.file("Data/" + QString::number(n)));
    EXPECT_EQ(ResolvePath(names[0]), second.file("Temp/KvnZtext/7"));
}

TEST(Paths, ZekHomeNamesTheProgramFolder)
{
    qputenv("ZEK1_HOME", "/tmp/zek1-home-test");
    EXPECT_EQ(ProgramFolder(), "/tmp/zek1-home-test");
    qunsetenv("ZEK1_HOME");
}

TEST(Files, WriteAtomicallyReplacesWholeFile)
{
    TempProgramFolder folder;
    const QString f = folder.file("Data/x.txt");
    WriteFileAtomically(f, "one");
    WriteFileAtomically(f, "two\xC7\xCA");
    EXPECT_EQ(ReadWholeFile(f), QByteArray("two\xC7\xCA"));
    EXPECT_THROW(ReadWholeFile(folder.file("nope")), RuntimeError);
    EXPECT_THROW(AppendToFile(folder.file("NoFolder/x"), "a"), RuntimeError);
}

// A full disk shows only when the written bytes leave the buffer; the old
// file must then stay as it was, not give way to an empty one.
TEST(Files, AWriteThatMeetsAFullDiskFailsAndLeavesTheOldFileWhole)
{
    TempProgramFolder folder;
    SmallFileSystem disk(folder.file("Full"), 256 * 1024);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().constData();
    const QString f = folder.file("Full/queue.dat");
    WriteFileAtomically(f, "kept\n");
    ASSERT_TRUE(disk.fill());
    EXPECT_THROW(WriteFileAtomically(f, QByteArray(300, 'x')), RuntimeError);
    EXPECT_EQ(ReadWholeFile(f), "kept\n");
    EXPECT_EQ(QDir(folder.file("Full")).entryList(QDir::Files).size(), 2) << "no copy left beside it";

    disk.freeUp();
    WriteFileAtomically(f, "room again\n");
    EXPECT_EQ(ReadWholeFile(f), "room again\n");
}

// A test process killed with a small file system mounted (a run's
// time-out, which runs no destructor) leaves no mount behind.
TEST(Files, ASmallFileSystemIsUnmountedWhenItsTestProcessIsKilled)
{
    TempProgramFolder folder;
    const QString over = folder.file("Small");
    const auto mountedOver = [&] {
        QFile mounts("/proc/self/mountinfo");
        return mounts.open(QIODevice::ReadOnly) && mounts.readAll().contains(" " + QFile::encodeName(over) + " ");
    };
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t test = ::fork();
    if (test == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL); // never outlives this test
        SmallFileSystem disk(over, 64 * 1024);
        const char said = disk.mounted() ? 'm' : 'n';
        (void)::write(ready[1], &said, 1);
        ::pause(); // killed here
        ::_exit(0);
    }
    ::close(ready[1]);
    char said = 'n';
    (void)::read(ready[0], &said, 1);
    ::close(ready[0]);
    const bool mounted = said == 'm' && mountedOver();
    ::kill(test, SIGKILL);
    ::waitpid(test, nullptr, 0);
    if (!mounted)
        GTEST_SKIP() << "no small file system could be mounted";
    EXPECT_TRUE(PumpUntil([&] { return !mountedOver(); }, 10000)) << "still mounted over " << over.toStdString();
}

// Appended records and lines: the part that fits the disk's last room is
// not left behind as a record or line cut short.
TEST(Files, AnAppendThatMeetsAFullDiskAddsNothing)
{
    KeptOpenFile kept;
    const std::vector<std::pair<const char*, std::function<void(const QString&, const QByteArray&)>>> appenders = {
        {"AppendToFile", [](const QString& path, const QByteArray& bytes) { AppendToFile(path, bytes); }},
        {"KeptOpenFile", [&](const QString& path, const QByteArray& bytes) { kept.Append(PathBytes(path), bytes); }},
    };
    for (const auto& [name, append] : appenders) {
        SCOPED_TRACE(name);
        TempProgramFolder folder;
        SmallFileSystem disk(folder.file("Full"), 256 * 1024);
        if (!disk.mounted())
            GTEST_SKIP() << disk.why().constData();
        const QString f = folder.file("Full/records");
        append(f, "whole\n");
        ASSERT_TRUE(disk.fill());
        // Past the room left in the file's last page.
        EXPECT_THROW(append(f, QByteArray(8192, 'x') + '\n'), RuntimeError);
        EXPECT_EQ(ReadWholeFile(f), "whole\n");
        disk.freeUp();
        append(f, "next\n");
        EXPECT_EQ(ReadWholeFile(f), "whole\nnext\n");
    }
}

// A log that a power cut left ending in NUL bytes loses them before the
// first line of the next run, once: NUL bytes within it stay, and so does
// a tail that comes back later in the run (a line of its own, not a cut).
TEST(Files, ANulTailIsDroppedOnceBeforeTheFirstAppend)
{
    TempProgramFolder folder;
    const QByteArray nuls5000(5000, '\0'); // past one read of the tail
    const struct {
        const char* name;
        QByteArray before;
        qint64 dropped;
        QByteArray after;
    } cases[] = {
        {"a tail", "line\r\n" + QByteArray(27, '\0'), 27, "line\r\n"},
        {"no tail", "line\r\n", 0, "line\r\n"},
        {"NUL bytes within", QByteArray("a\0\0b", 4), 0, QByteArray("a\0\0b", 4)},
        {"a long tail", "line\r\n" + nuls5000, 5000, "line\r\n"},
        {"nothing but NUL bytes", nuls5000, 5000, ""},
        {"empty", "", 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString relative = QString("System/%1.log").arg(c.name);
        const QString log = folder.file(relative);
        folder.write(relative, c.before);
        EXPECT_EQ(DropNulTailOnce(log), c.dropped);
        EXPECT_EQ(folder.read(relative), c.after);
        AppendToFile(log, QByteArray(3, '\0'));
        EXPECT_EQ(DropNulTailOnce(log), 0) << "once";
        EXPECT_EQ(ReadWholeFile(log), c.after + QByteArray(3, '\0'));
    }
    EXPECT_EQ(DropNulTailOnce(folder.file("System/missing.log")), 0);
    EXPECT_FALSE(QFile::exists(folder.file("System/missing.log")));
}

namespace {
// Runs the step on a thread of its own that sees an empty /proc, as a
// program does where a sandbox hides it: the thread takes a mount table of
// its own, made private first so that nothing reaches the machine's, with
// a tmpfs over /proc; it goes with the thread. Empty when the step ran,
// else why not (mounting needs privileges).
QByteArray withoutProc(const std::function<void()>& step)
{
    QByteArray why;
    std::thread thread([&] {
        if (::unshare(CLONE_NEWNS) != 0)
            why = "no mount table of its own: " + QByteArray(std::strerror(errno));
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            why = "its mounts cannot be made private: " + QByteArray(std::strerror(errno));
        else if (::mount("none", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") != 0)
            why = "/proc cannot be hidden: " + QByteArray(std::strerror(errno));
        else
            step();
    });
    thread.join();
    return why;
}
} // namespace

// Where /proc is hidden (a sandbox), the tail is dropped all the same and
// the line that follows it is written.
TEST(Files, ANulTailIsDroppedWhereProcIsHidden)
{
    TempProgramFolder folder;
    const QString relative = "System/no proc.log";
    const QString log = folder.file(relative);
    folder.write(relative, "line\r\n" + QByteArray(27, '\0'));
    qint64 dropped = -1;
    QByteArray failed;
    const QByteArray why = withoutProc([&] {
        if (QFileInfo::exists("/proc/self/fd")) {
            failed = "/proc is still there";
            return;
        }
        try {
            dropped = DropNulTailOnce(log);
            AppendToFile(log, "next\r\n");
        } catch (const RuntimeError& e) {
            failed = QByteArray::number(e.number()) + ' ' + e.description();
        }
    });
    if (!why.isEmpty())
        GTEST_SKIP() << why.constData();
    EXPECT_EQ(failed, "");
    EXPECT_EQ(dropped, 27);
    EXPECT_EQ(folder.read(relative), "line\r\nnext\r\n");
}

// An append the disk refuses, or cuts short, fails with the error it met
// and adds nothing: a file past the size this process may write is no full
// disk, and a record of the kept file must not be told as one.
TEST(Files, AnAppendThatFailsSaysTheErrorItMetAndAddsNothing)
{
    EnsureApplication();
    TempProgramFolder folder;
    KeptOpenFile kept;
    const std::vector<std::pair<const char*, std::function<void(const QString&, const QByteArray&)>>> appenders = {
        {"AppendToFile", [](const QString& path, const QByteArray& bytes) { AppendToFile(path, bytes); }},
        {"KeptOpenFile", [&](const QString& path, const QByteArray& bytes) { kept.Append(PathBytes(path), bytes); }},
    };
    const struct {
        const char* write;
        qint64 room; // left below the limit
    } writes[] = {{"cut short", 4}, {"refused", 0}};
    constexpr qint64 Limit = qint64(1) << 30;
    for (const auto& [name, append] : appenders) {
        for (const auto& w : writes) {
            SCOPED_TRACE(std::string(name) + ", " + w.write);
            const QString f = folder.file(QString("Temp/%1-%2.rec").arg(name).arg(w.room));
            // Sparse: it ends just short of the limit without taking the disk's room.
            QDir().mkpath(folder.file("Temp"));
            QFile file(f);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.resize(Limit - w.room));
            file.close();
            QByteArray said = "none";
            {
                const FileSizeLimit limit(Limit);
                try {
                    append(f, "a record\r\n");
                } catch (const RuntimeError& e) {
                    said = QByteArray::number(e.number()) + ' ' + e.description();
                }
            }
            EXPECT_EQ(said, "75 Path/File access error: File too large");
            EXPECT_EQ(QFileInfo(f).size(), Limit - w.room) << "nothing added";
        }
    }
    // No failure episode is left for the next test: a record synced well ends it.
    const QByteArray well = PathBytes(folder.file("Temp/well.rec"));
    kept.Append(well, "well\r\n");
    kept.Release(well);
    Durability().Sync();
}
