// The event log (grid entries and Orlaine.log) and the error log.
#include "SyncFixture.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "support/Pump.h"
#include "support/SmallFileSystem.h"

#include <memory>

class OrlaineLogTest : public SyncFixture {
protected:
    OrlaineLog log;
};

TEST_F(OrlaineLogTest, ALongTextIsCutInTheGridAndWholeInTheFile)
{
    const QByteArray text(150, 'x');
    log.LogEvent("10.0.0.2", text, true);
    ASSERT_EQ(log.Entries().size(), 1);
    const EventLogEntry& e = log.Entries().front();
    EXPECT_EQ(e.date, "14:12:26");
    EXPECT_EQ(e.time, "10:20:30");
    EXPECT_EQ(e.source, "10.0.0.2");
    EXPECT_EQ(e.text, text.left(100));
    EXPECT_EQ(eventLog(), "14:12:26 10:20:30 : 10.0.0.2 - " + text + "\r\n");
}

TEST_F(OrlaineLogTest, TheGridKeepsTheNewest499)
{
    for (int i = 1; i <= 600; ++i)
        log.LogEvent("", QByteArray::number(i), false);
    ASSERT_EQ(log.Entries().size(), OrlaineLog::MaxEntries);
    EXPECT_EQ(log.Entries().front().text, "600");
    EXPECT_EQ(log.Entries().back().text, "102");
}

TEST_F(OrlaineLogTest, OnlyForcedLinesReachTheFileUnlessVerbose)
{
    log.LogEvent("", "Folders created", false);
    log.LogEvent("", "Server Start", true);
    log.SetVerbose(true);
    log.LogEvent("10.0.0.2", "Remote system initiated a connection", false);
    EXPECT_EQ(eventLog(), "14:12:26 10:20:30 :  - Server Start\r\n"
                          "14:12:26 10:20:30 : 10.0.0.2 - Remote system initiated a connection\r\n");
}

TEST_F(OrlaineLogTest, ALineBreakFromOutsideCannotForgeALine)
{
    log.LogEvent("10.0.0.2\r\n01:01:01", "a.dat\nqueued", true);
    EXPECT_EQ(eventLog().count('\n'), 1) << eventLog().constData();
}

// A server's reply or a peer's name reaches the file as one line of
// printable text: ESC, BEL, NUL and the rest are shown escaped, never
// written as they came.
TEST_F(OrlaineLogTest, ControlBytesFromOutsideAreWrittenEscaped)
{
    const struct {
        QByteArray source, text, written;
    } cases[] = {
        {"10.0.0.2", "550 \x1b[2J\x1b]0;pwned\x07 no", "10.0.0.2 - 550 \\x1B[2J\\x1B]0;pwned\\x07 no"},
        {"10.0.0.2", QByteArray("a\0b\x7f\tc", 6), "10.0.0.2 - a\\x00b\\x7F\tc"},
        {"10.0.0.2\r\n01:01:01", "a.dat\nqueued", "10.0.0.2\\x0D\\x0A01:01:01 - a.dat\\x0Aqueued"},
    };
    for (const auto& c : cases) {
        QFile::remove(folder.file("System/Orlaine.log"));
        log.LogFromOutside(c.source, c.text);
        EXPECT_EQ(eventLog(), "14:12:26 10:20:30 : " + c.written + "\r\n");
    }
}

TEST_F(OrlaineLogTest, TheEventLogFileKeepsItsNewerHalfPastItsLimit)
{
    QByteArray old;
    for (int i = 0; old.size() <= OrlaineLog::LogFileLimit; ++i)
        old += "old line " + QByteArray::number(i).rightJustified(10, '0') + "\r\n";
    folder.write("System/Orlaine.log", old);
    log.LogEvent("", "newest", true);
    const QByteArray now = eventLog();
    EXPECT_LE(now.size(), OrlaineLog::LogFileLimit / 2 + 100);
    EXPECT_TRUE(now.startsWith("old line ")) << "cut at a line start";
    EXPECT_TRUE(now.endsWith(" :  - newest\r\n"));
}

TEST_F(OrlaineLogTest, AnErrorGoesToOrlaineErrWithABeepAndIntoTheEventLog)
{
    Orlaine service(false); // installs the error hook
    ReportingGuard("CloseDown", Container::Module, "OrlaineSubs")([] { rt::Raise(rt::ErrPathNotFound); });
    EXPECT_EQ(errorLog(), "10:20:30 14/12/26 : 76 Path not found - Error 76 (Path not found) in procedure CloseDown "
                          "of Module OrlaineSubs - 2/4/17\r\n");
    EXPECT_EQ(sound.beeps, 1);
    ASSERT_FALSE(service.Log().Entries().isEmpty());
    EXPECT_EQ(service.Log().Entries().front().source, "Program error");
    EXPECT_EQ(service.Log().Entries().front().text,
              QByteArray("76 Path not found - Error 76 (Path not found) in procedure CloseDown of Module OrlaineSubs")
                  .left(100));
}

TEST_F(OrlaineLogTest, AnErrorLogPastItsLimitKeepsItsNewerHalf)
{
    Orlaine service(false);
    QByteArray old;
    for (int i = 0; old.size() <= OrlaineLog::ErrorFileLimit; ++i)
        old += "old error " + QByteArray::number(i).rightJustified(10, '0') + "\r\n";
    folder.write("System/Orlaine.err", old);
    ReportingGuard::WithText("newest")([] { rt::Raise(rt::ErrFileNotFound); });
    const QByteArray now = errorLog();
    EXPECT_LE(now.size(), OrlaineLog::ErrorFileLimit / 2 + 100);
    EXPECT_TRUE(now.startsWith("old error "));
    EXPECT_TRUE(now.endsWith(" - newest - 2/4/17\r\n"));
}

// A PC that keeps connecting past the server's limit: the first turn-aways
// of the minute reach the file, the rest are counted and summed up once
// the minute is over; the grid still shows each, and the program's own
// forced lines are written as always.
TEST_F(OrlaineLogTest, RepeatedForcedLinesReachTheFileAFewAMinuteWithTheirCount)
{
    for (int n = 0; n < 30; ++n) {
        log.LogFromOutside("10.0.0.9", "10.0.0.9 turned away: " + QByteArray::number(n) + " of its connections and "
                                           + QByteArray::number(n + 4) + " in all are open already");
        clock.advance(1000);
    }
    log.LogFromOutside("10.0.0.2", "remote system supplied incorrect connection credentials");
    log.LogEvent("10.0.0.2", "\\Data\\1.dat dropped from the full queue after 3 tries", true);
    EXPECT_EQ(log.Entries().size(), 32);
    EXPECT_EQ(eventLog().count(" turned away: "), 10) << eventLog().constData();
    EXPECT_TRUE(eventLog().contains("incorrect connection credentials"));

    clock.advance(60'000);
    log.LogEvent("", "Server Start", true);
    const QByteArrayList lines = eventLog().trimmed().split('\n');
    ASSERT_EQ(lines.size(), 14) << eventLog().constData();
    EXPECT_TRUE(lines[12].endsWith(" : 10.0.0.9 - 10.0.0.9 turned away: 29 of its connections and 33 in all are open"
                                   " already (and 20 more like it in the minute, not written)\r"))
        << lines[12].constData();
    EXPECT_TRUE(lines[13].endsWith(" - Server Start"));
}

// A flood that stops within its minute: its count is written once the
// minute is over though no later line comes, and what is held when the log
// ends (the program stops) is written then.
TEST_F(OrlaineLogTest, HeldBackCountsAreWrittenWhenTheirMinuteEndsAndWhenTheLogEnds)
{
    EnsureApplication();
    const auto flood = [](OrlaineLog& to, const QByteArray& who) {
        for (int n = 0; n < 15; ++n)
            to.LogFromOutside(who, who + " turned away: " + QByteArray::number(n) + " of its connections are open");
    };
    flood(log, "10.0.0.9");
    EXPECT_EQ(eventLog().count(" turned away: "), 10);
    clock.advance(61'000);
    EXPECT_TRUE(PumpUntil([&] { return eventLog().contains("(and 5 more like it in the minute, not written)"); }, 10'000))
        << eventLog().constData();

    auto ending = std::make_unique<OrlaineLog>();
    flood(*ending, "10.0.0.8");
    EXPECT_FALSE(eventLog().contains("10.0.0.8 turned away: 14"));
    ending.reset();
    EXPECT_TRUE(eventLog().contains("10.0.0.8 turned away: 14 of its connections are open (and 5 more like it in the "
                                    "minute, not written)"))
        << eventLog().constData();
}

// While System is full the file's lines wait, each said on standard error
// at once, and go in, in order, once there is room.
TEST_F(OrlaineLogTest, LinesWaitWhileSystemIsFullAndGoInOnceThereIsRoom)
{
    EnsureApplication();
    SmallFileSystem system(folder.file("System"), 64 * 1024);
    if (!system.mounted())
        GTEST_SKIP() << system.why().constData();
    ASSERT_TRUE(system.fill());
    const QByteArrayList texts{"a.dat queued", "connected to 10.0.0.2", "a.dat transferred"};
    testing::internal::CaptureStderr();
    for (const QByteArray& text : texts)
        log.LogEvent("10.0.0.2", text, true);
    const std::string said = testing::internal::GetCapturedStderr();
    for (const QByteArray& text : texts)
        EXPECT_NE(said.find("10.0.0.2 - " + text.toStdString()), std::string::npos) << said;
    EXPECT_TRUE(eventLog().isEmpty());

    system.freeUp();
    ASSERT_TRUE(PumpUntil([&] { return eventLog().count('\n') == texts.size(); }, 30000)) << eventLog().constData();
    EXPECT_EQ(eventLog(), "14:12:26 10:20:30 : 10.0.0.2 - a.dat queued\r\n"
                          "14:12:26 10:20:30 : 10.0.0.2 - connected to 10.0.0.2\r\n"
                          "14:12:26 10:20:30 : 10.0.0.2 - a.dat transferred\r\n");
}
