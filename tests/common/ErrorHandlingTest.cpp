#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "platform/runtime/Numeric.h"
#include "platform/sound/Sound.h"
#include "support/RecordingSound.h"
#include "support/FakeClock.h"
#include "support/TempProgramFolder.h"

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
