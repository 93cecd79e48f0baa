#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "common/RepeatedLines.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/KeptOpenFile.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sound/Sound.h"
#include "support/RecordingSound.h"
#include "support/FakeClock.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/SmallFileSystem.h"
#include "support/TempProgramFolder.h"

#include <QDir>
#include <gtest/gtest.h>

namespace {
struct ErrorFileFixture : ::testing::Test {
    ErrorFileFixture()
    {
        ProgramProfile p;
        p.major = 2;
        p.minor = 1;
        p.revision = 45;
        p.onErrorLogged = [this](const QByteArray&) { ++errorsCounted; };
        SetProgram(p);
    }
    ~ErrorFileFixture() override { SetProgram(ProgramProfile{}); }
    TempProgramFolder folder;
    FakeClock clock;
    RecordingSound sound;
    int errorsCounted = 0;
};
} // namespace

TEST_F(ErrorFileFixture, ReportingGuardLogsAndGoesOnWithTheNextStep)
{
    const ReportingGuard guard("MakeStringSafe", Container::Module, "NWM_Subs");
    int stepsRun = 0;
    EXPECT_FALSE(guard([] { rt::CInt(40000); }));
    EXPECT_TRUE(guard([&] { ++stepsRun; }));
    EXPECT_EQ(stepsRun, 1);
    EXPECT_EQ(folder.read("System/KVNNWM.Err"),
              "10:20:30 14/12/26 : 6 Overflow - Error 6 (Overflow) in procedure MakeStringSafe of Module NWM_Subs"
              " - 2/1/45\r\n");
    EXPECT_EQ(errorsCounted, 1);
    EXPECT_EQ(sound.beeps, 1); // ZEK03.wav is missing
    EXPECT_EQ(rt::Err().number, 0);
}

TEST_F(ErrorFileFixture, PrefixedAndFixedTexts)
{
    ReportingGuard("tmrZEK1_Timer", Container::Form, "frmBrennor", true)([] { rt::Raise(rt::ErrFileNotFound); });
    ReportingGuard::WithText("WriteToIniFile")([] { rt::Raise(rt::ErrPermissionDenied); });
    const QByteArray log = folder.read("System/KVNNWM.Err");
    EXPECT_TRUE(log.contains(" : 53 File not found - tmrZEK1_TimerError 53 (File not found) in procedure "
                             "tmrZEK1_Timer of Form frmBrennor - 2/1/45\r\n"));
    EXPECT_TRUE(log.contains(" : 70 Permission denied - WriteToIniFile - 2/1/45\r\n"));
}

TEST_F(ErrorFileFixture, SilentGuardWritesNothing)
{
    EXPECT_FALSE(SilentStep([] { rt::Raise(rt::ErrFileNotFound); }));
    EXPECT_TRUE(folder.read("System/KVNNWM.Err").isEmpty());
    EXPECT_EQ(sound.beeps, 0);
}

TEST_F(ErrorFileFixture, PlainLinesUseColonsAndPoints)
{
    LogMessageToErrorFile("-------------------- KVN NWM started --------------------");
    EXPECT_EQ(folder.read("System/KVNNWM.Err"),
              "10:20:30 14:12:26 : -------------------- KVN NWM started -------------------- - 2.1.45\r\n");
}

TEST_F(ErrorFileFixture, ControlBytesFromOutsideCannotBreakALine)
{
    const QByteArray outside("a\rforged\nline\0\x1B[2J\x7F\tend\xCA", 24);
    LogMessageToErrorFile(outside);
    ReportingGuard::WithText("skipped: " + outside)([] { rt::Raise(rt::ErrBadRecord); });
    const QByteArray log = folder.read("System/KVNNWM.Err");
    EXPECT_EQ(log.count("\r\n"), 2);
    EXPECT_EQ(log.count('\r'), 2);
    EXPECT_EQ(log.count('\n'), 2);
    EXPECT_EQ(log.count("a?forged?line??[2J?\tend\xCA"), 2) << log.constData();
}

TEST_F(ErrorFileFixture, UnwritableErrorFileNeverEndsTheCaller)
{
    QDir(folder.path()).rmdir("System");
    folder.write("System", "a file where the folder should be");
    rt::SetErr({6, "Overflow"});
    LogError("text");
    rt::SetErr({});
    EXPECT_EQ(errorsCounted, 1);
    EXPECT_EQ(sound.beeps, 1);

    // The folder back: the line that waited goes in before the next one.
    QFile::remove(folder.file("System"));
    EXPECT_TRUE(LogMessageToErrorFile("the folder is back", LineLimit::None));
    const QByteArray written = folder.read("System/KVNNWM.Err");
    EXPECT_LT(written.indexOf("6 Overflow - text"), written.indexOf("the folder is back")) << written.constData();
    EXPECT_GE(written.indexOf("6 Overflow - text"), 0) << written.constData();
}

// After a power cut the error file may end in NUL bytes: the first line
// of the next run follows the last whole one, under a line that says so.
TEST_F(ErrorFileFixture, ANulTailAPowerCutLeftIsDroppedAndSaid)
{
    folder.write("System/KVNNWM.Err", "10:20:29 14:12:26 : before - 2.1.45\r\n" + QByteArray(27, '\0'));
    LogMessageToErrorFile("after");
    LogMessageToErrorFile("again");
    EXPECT_EQ(folder.read("System/KVNNWM.Err"),
              "10:20:29 14:12:26 : before - 2.1.45\r\n"
              "10:20:30 14:12:26 : this file ended in 27 NUL bytes, left by a write that a power cut interrupted: "
              "they are dropped - 2.1.45\r\n"
              "10:20:30 14:12:26 : after - 2.1.45\r\n"
              "10:20:30 14:12:26 : again - 2.1.45\r\n");
}

TEST_F(ErrorFileFixture, ErrorSoundPlaysTheHostsWavWhenPresent)
{
    folder.write("System/ZEK03.wav", "RIFF");
    rt::SetErr({6, "Overflow"});
    LogError("x");
    rt::SetErr({});
    ASSERT_EQ(sound.played.size(), 1);
    EXPECT_TRUE(sound.played[0].endsWith("System/ZEK03.wav"));
    EXPECT_EQ(sound.beeps, 0);
}

// ---- lines an outsider can cause without end --------------------------------

namespace {
void logWithNumber(int number, const QByteArray& text)
{
    ReportingGuard::WithText(text)([&] { rt::Raise(number); });
}
QByteArrayList errorLines(const TempProgramFolder& folder)
{
    return folder.read("System/KVNNWM.Err").trimmed().split('\n');
}
} // namespace

struct LineKindCase {
    const char* why;
    int numberA;
    const char* a;
    int numberB;
    const char* b;
    bool same;
};

TEST(LineKind, TellsWhichLinesAreOfOneKind)
{
    const LineKindCase cases[] = {
        {"another address", 0, "PXOServer: connection from 10.0.0.7, which is no node of the table, closed", 0,
         "PXOServer: connection from 192.168.1.20, which is no node of the table, closed", true},
        {"another frame", 0, "ParsePXOMessages: frame \"7|1|0\" from 10.0.0.7 is of no known type", 0,
         "ParsePXOMessages: frame \"Hello world 42\" from 10.0.0.8 is of no known type", true},
        {"another reason", 0, "ParsePXOMessages: frame \"7|1|0\" from 10.0.0.7 is of no known type", 0,
         "ParsePXOMessages: frame \"7|1|0\" from 10.0.0.7 comes from no node of the table", false},
        {"another error number", 6, "Error in procedure ParseKVNMessages", 13, "Error in procedure ParseKVNMessages",
         false},
        {"another routine", 13, "Error 13 (Type mismatch) in procedure A of Module M", 13,
         "Error 13 (Type mismatch) in procedure B of Module M", false},
    };
    for (const LineKindCase& c : cases)
        EXPECT_EQ(LineKind(c.numberA, c.a) == LineKind(c.numberB, c.b), c.same) << c.why;
}

// A stranger connecting again and again: the first lines of the minute are
// written, the rest counted and summed up once the minute is over, and
// another error meanwhile is written as always.
TEST_F(ErrorFileFixture, RepeatedLinesAreWrittenAFewAMinuteWithTheirCount)
{
    for (int n = 0; n < 25; ++n) {
        LogMessageToErrorFile("PXOServer: connection from 10.0.0." + QByteArray::number(n)
                              + ", which is no node of the table, closed");
        logWithNumber(13, "ParsePXOMessages: frame \"x" + QByteArray::number(n) + "\" is of no known type");
        clock.advance(1000);
    }
    logWithNumber(76, "ParseKVNMessages");
    QByteArrayList lines = errorLines(folder);
    ASSERT_EQ(lines.size(), 21) << folder.read("System/KVNNWM.Err").constData();
    EXPECT_TRUE(lines[18].contains("from 10.0.0.9, which")) << lines[18].constData();
    EXPECT_TRUE(lines[19].contains("frame \"x9\"")) << lines[19].constData();
    EXPECT_TRUE(lines[20].contains(" : 76 Path not found - ParseKVNMessages - "));
    EXPECT_EQ(sound.beeps + sound.played.size(), 11) << "a line held back makes no sound";
    EXPECT_EQ(errorsCounted, 26) << "every failure still counts";

    clock.advance(60'000);
    LogMessageToErrorFile("PXOServer: connection from 10.0.0.99, which is no node of the table, closed");
    lines = errorLines(folder);
    ASSERT_EQ(lines.size(), 24) << folder.read("System/KVNNWM.Err").constData();
    const QByteArrayList summaries = lines.mid(21, 2);
    const auto summary = [&](const QByteArray& start) {
        for (const QByteArray& line : summaries)
            if (line.contains(start))
                return line;
        return QByteArray();
    };
    EXPECT_TRUE(summary("from 10.0.0.24, which").contains("closed (and 15 more like it in the minute, not written) - 2.1.45"))
        << summaries.join('\n').constData();
    EXPECT_TRUE(summary("frame \"x24\"").contains(" : 13 Type mismatch - ")) << summaries.join('\n').constData();
    EXPECT_TRUE(summary("frame \"x24\"").contains("(and 15 more like it in the minute, not written) - 2/1/45"));
    EXPECT_TRUE(lines[23].contains("from 10.0.0.99, which")) << "a new minute starts with its own first lines";
}

// Records that cannot be saved stop the alarms: the journal hears it first,
// even when the error file cannot take the line (a folder in its place
// here, a full disk in life), once for the whole episode, and hears when
// records are safe again.
TEST_F(ErrorFileFixture, RecordsThatCannotBeSavedAreSaidOnStandardErrorOnceAndWhenSafeAgain)
{
    EnsureApplication();
    OrderedDiskSync disk;
    rt::KeptOpenFile file;
    const QByteArray path = rt::PathBytes(folder.file("Temp/1.rec"));
    ASSERT_TRUE(QDir().mkpath(folder.file("System/KVNNWM.Err")));
    testing::internal::CaptureStderr();
    rt::Durability().WriteFailed(path, ENOSPC);
    disk.FailWith(EIO);
    file.Append(path, "a record\r\n");
    rt::Durability().Sync();
    const std::string failing = testing::internal::GetCapturedStderr();
    EXPECT_NE(failing.find("Records cannot be made safe on disk: write to " + path.toStdString()
                           + " failed (No space left on device); what they hold is not acknowledged"),
              std::string::npos)
        << failing;
    EXPECT_EQ(failing.find("fdatasync"), std::string::npos) << failing; // the same episode

    ASSERT_TRUE(QDir(folder.file("System/KVNNWM.Err")).removeRecursively());
    testing::internal::CaptureStderr();
    disk.FailWith(0);
    // The failed file is never synced again, and no host reads it here:
    // once it has taken records long enough, the record's repeat goes to a
    // new file, and that file's sync ends the episode.
    clock.advance(rt::DurabilityPoint::FailedTakesRecordsMs);
    ASSERT_TRUE(file.Retire(path));
    rt::Durability().NotRead(path);
    file.Append(rt::PathBytes(folder.file("Temp/2.rec")), "a record\r\n");
    rt::Durability().Sync();
    const std::string safe = testing::internal::GetCapturedStderr();
    EXPECT_NE(safe.find("Records are safe on disk again"), std::string::npos) << safe;
    const QByteArray log = folder.read("System/KVNNWM.Err");
    EXPECT_TRUE(log.contains("Records are safe on disk again")) << log.constData();
}

// ---- an error file that cannot take a line ------------------------------------

namespace {
struct FullErrorFile : ErrorFileFixture {
    FullErrorFile() { EnsureApplication(); }
    QByteArrayList lines() const
    {
        const QByteArray text = folder.read("System/KVNNWM.Err");
        return text.isEmpty() ? QByteArrayList() : text.trimmed().split('\n');
    }
    SmallFileSystem system{folder.file("System"), 64 * 1024};
};
} // namespace

// Each line goes to standard error at once, in full, and into the file, in
// its order, before the next line that the file takes.
TEST_F(FullErrorFile, ALineItCannotTakeGoesToStandardErrorAndInBeforeTheNextOne)
{
    if (!system.mounted())
        GTEST_SKIP() << system.why().constData();
    ASSERT_TRUE(system.fill());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LogMessageToErrorFile("frame 00001 expired unanswered and was dropped", LineLimit::None));
    rt::SetErr({61, "Disk full"});
    LogError("the second");
    rt::SetErr({});
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("10:20:30 14:12:26 : frame 00001 expired unanswered and was dropped - 2.1.45\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("61 Disk full - the second"), std::string::npos) << said;
    EXPECT_TRUE(lines().isEmpty());

    system.freeUp();
    EXPECT_TRUE(LogMessageToErrorFile("the third"));
    const QByteArrayList written = lines();
    ASSERT_EQ(written.size(), 3) << folder.read("System/KVNNWM.Err").constData();
    EXPECT_TRUE(written[0].contains("frame 00001 expired unanswered"));
    EXPECT_TRUE(written[1].contains("the second"));
    EXPECT_TRUE(written[2].contains("the third"));
}

// With no line after them, the lines waiting go in at a try on a timer;
// past a thousand the newer are given up, and the file says how many.
TEST_F(FullErrorFile, WaitingLinesGoInOnceThereIsRoomAndPastTheBoundTheFileSaysHowManyWereGivenUp)
{
    if (!system.mounted())
        GTEST_SKIP() << system.why().constData();
    ASSERT_TRUE(system.fill());
    testing::internal::CaptureStderr();
    for (int i = 1; i <= 1005; ++i)
        LogMessageToErrorFile("line " + QByteArray::number(i), LineLimit::None);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("line 1005 -"), std::string::npos) << "each one said at once";
    PumpFor(1200); // a try while it is still full
    EXPECT_TRUE(lines().isEmpty());

    system.freeUp();
    ASSERT_TRUE(PumpUntil([&] { return !lines().isEmpty(); }, 30000));
    const QByteArrayList written = lines();
    ASSERT_EQ(written.size(), 1001);
    EXPECT_TRUE(written[0].contains(" : line 1 - "));
    EXPECT_TRUE(written[999].contains(" : line 1000 - "));
    EXPECT_TRUE(written[1000].contains(
        " : 5 lines of this file were given up while it could not be written; they went to standard error only"))
        << written[1000].constData();
}

// A file with room for some of what waits takes what fits, in order, and
// the rest waits for more room.
TEST_F(FullErrorFile, WhatWaitsGoesInAsFarAsThereIsRoomAndTheRestWaits)
{
    if (!system.mounted())
        GTEST_SKIP() << system.why().constData();
    ASSERT_TRUE(system.fill());
    const QByteArray text(100, 'x');
    constexpr int Many = 600; // more than the file system holds
    testing::internal::CaptureStderr();
    for (int i = 1; i <= Many; ++i)
        LogMessageToErrorFile("line " + QByteArray::number(i) + " " + text, LineLimit::None);
    testing::internal::GetCapturedStderr();

    system.freeUp();
    ASSERT_TRUE(PumpUntil([&] { return !lines().isEmpty(); }, 30000));
    const QByteArrayList first = lines();
    ASSERT_LT(first.size(), Many);
    for (qsizetype i = 0; i < first.size(); ++i)
        ASSERT_TRUE(first[i].contains(" : line " + QByteArray::number(i + 1) + " ")) << first[i].constData();

    // Room again: the rest follows, from where it stopped.
    QFile::remove(folder.file("System/KVNNWM.Err"));
    ASSERT_TRUE(PumpUntil([&] { return !lines().isEmpty(); }, 30000));
    const QByteArrayList rest = lines();
    ASSERT_EQ(first.size() + rest.size(), Many);
    EXPECT_TRUE(rest[0].contains(" : line " + QByteArray::number(first.size() + 1) + " ")) << rest[0].constData();
}

// Lines that wait when the error file's path changes (another program
// folder) go to the new file, under a line that says where they were meant.
TEST_F(FullErrorFile, LinesWaitingWhenThePathChangesGoToTheNewFile)
{
    if (!system.mounted())
        GTEST_SKIP() << system.why().constData();
    ASSERT_TRUE(system.fill());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(LogMessageToErrorFile("meant for the first", LineLimit::None));
    testing::internal::GetCapturedStderr();
    {
        TempProgramFolder second;
        EXPECT_TRUE(LogMessageToErrorFile("in the second", LineLimit::None));
        const QByteArrayList written = second.read("System/KVNNWM.Err").trimmed().split('\n');
        ASSERT_EQ(written.size(), 3) << second.read("System/KVNNWM.Err").constData();
        EXPECT_TRUE(written[0].contains("the line below was meant for " + rt::PathBytes(folder.file("System/KVNNWM.Err"))))
            << written[0].constData();
        EXPECT_TRUE(written[1].contains(" : meant for the first - "));
        EXPECT_TRUE(written[2].contains(" : in the second - "));
    }
}
