// The e-mail queue: which groups get an event, their recipients and
// subject, repeat suppression, the counters, report requests, and the queue
// file that keeps unsent e-mails across a restart, and is written again
// until it lands when Temp refuses it.
#include "EMLFixture.h"

#include "platform/durability/DurabilityPoint.h"
#include "platform/hostlink/HostLinkCodec.h"
#include "platform/runtime/RuntimeError.h"
#include "support/HeldFolderSyncs.h"
#include "support/BackgroundReplacements.h"
#include "support/OrderedDiskSync.h"
#include "support/Pump.h"
#include "support/RefusingFolder.h"
#include "support/SmallFileSystem.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <memory>
#include <sys/stat.h>

namespace {

struct EmailQueue : EMLFixture {
    clsEmailQ& q = EmailQ();

    QList<qint16> queuedGroups()
    {
        QList<qint16> groups;
        for (const clsEmailQData& entry : q.Entries())
            groups << entry.EmailGroupNumber;
        return groups;
    }

    // What the queue's file says of each alarm's receipt, as the next start
    // reads it: "1" while it may not have left.
    QByteArrayList receiptMarks() const
    {
        QByteArrayList marks;
        const QByteArrayList lines = folder.read("Temp/EmailQ.dat").split('\n');
        for (qsizetype i = 1; i < lines.size(); ++i) {
            QList<QByteArray> fields;
            QByteArray error;
            if (!lines[i].isEmpty() && hostlink::DecodeLine(lines[i], fields, error))
                marks << fields.value(12);
        }
        return marks;
    }
};

TEST_F(EmailQueue, AnEventGoesToEveryGroupWhoseFilterPassesInGroupOrder)
{
    group(7, "Filter=FIRE", {"seven@site.org"});
    group(3, "Filter=+FIRE", {"three@site.org"});
    group(5, "Filter=FAULT", {"five@site.org"});
    q.Add(record("DEVICE IN FIRE"));

    ASSERT_EQ(q.QueueCount(), 2);
    EXPECT_EQ(q.TopEmailGroupNumber(), 3);
    EXPECT_EQ(q.TopSubject(), "ZEK1 Event: DEVICE IN FIRE");
    EXPECT_EQ(q.Top().EmailStringFromZEK, record("DEVICE IN FIRE"));
    EXPECT_EQ(q.TopType(), 0);
    q.RemoveTopEmailFromQueue();
    EXPECT_EQ(q.TopEmailGroupNumber(), 7);
    EXPECT_EQ(q.TopSubject(), "ZEK1 Event: DEVICE IN FIRE");
    EXPECT_EQ(QueueStatistics().EmailsFilteredOut, 1) << "group 5";
}

TEST_F(EmailQueue, RecipientsAreTheValidAddressesInRowOrder)
{
    group(1, "", {"invalid", "", "to@site.org", "cc1@site.org", "cc2@site.org"});
    group(2, "BCC=1", {"invalid", "", "to@site.org", "cc1@site.org"});
    q.Add(record("FIRE"));

    EXPECT_EQ(q.TopTo(), "to@site.org");
    EXPECT_EQ(q.TopCC(), "cc1@site.org, cc2@site.org");
    EXPECT_EQ(q.TopBCC(), "");
    q.RemoveTopEmailFromQueue();
    EXPECT_EQ(q.TopTo(), "to@site.org");
    EXPECT_EQ(q.TopCC(), "");
    EXPECT_EQ(q.TopBCC(), "cc1@site.org");
    EXPECT_EQ(debugLog().count("Invalid email address: invalid"), 2);
}

TEST_F(EmailQueue, GroupOptionsShapeTheFilterTextAndTheEntry)
{
    group(1, "Filter=+RECEPTION\r\nLocText=1\r\nHTML=1", {"a@site.org"});
    group(2, "Filter=+MYNODE\r\nNodeText=1", {"b@site.org"});
    group(3, "Filter=+RECEPTION", {"c@site.org"});   // location not tested
    group(4, "Reports=1", {"d@site.org"});           // reports only: never alarms
    q.Add(record("FIRE", "Main Reception", "MyNode"));

    EXPECT_EQ(queuedGroups(), (QList<qint16>{1, 2}));
    EXPECT_TRUE(q.TopHTML());
    EXPECT_EQ(QueueStatistics().EmailsFilteredOut, 1) << "group 3 only: a reports-only group does not count";
}

TEST_F(EmailQueue, NoFilterMatchedNamesTheLastFilterTextTried)
{
    group(1, "Filter=FAULT", {"a@site.org"});
    group(2, "Filter=FAULT\r\nLocText=1", {"b@site.org"});
    q.Add(record("FIRE", "Hall"));
    EXPECT_TRUE(debugLog().contains(" : No filter matched: FIRE Hall\r\n")) << debugLog().constData();
    EXPECT_EQ(QueueStatistics().EmailsFilteredOut, 2);

    ResetEmailQ();
    EmailGroups() = clsEmailGroup{};
    EmailQ().Add(record("FIRE"));
    EXPECT_TRUE(debugLog().endsWith(" : No filter matched: \r\n")) << "no group in use";
}

TEST_F(EmailQueue, TheSubjectIsOneLineWhateverTheHostTextHolds)
{
    group(1, "", {"a@site.org"});
    q.Add(record("FIRE\r\nBcc: victim@elsewhere.org"));
    EXPECT_EQ(q.TopSubject(), "ZEK1 Event: FIREBcc: victim@elsewhere.org");
}

TEST_F(EmailQueue, AnEditionOfTheOemCodeTitlesTheSubject)
{
    HostLink().OemHandle = 12;
    group(1, "", {"a@site.org"});
    q.Add(record("FIRE"));
    EXPECT_EQ(q.TopSubject(), "Aldmoor ZEK1 Event: FIRE");
}

TEST_F(EmailQueue, RepeatsWithinTheSetSecondsAreRefused)
{
    struct Arrival {
        int atSecond;
        QByteArray text;
        bool queued;
    };
    struct Case {
        const char* name;
        qint16 multiple;
        QList<Arrival> arrivals;
    };
    const Case cases[] = {
        {"a refused arrival restarts the window", 5, {{0, "A", true}, {3, "A", false}, {9, "A", true}}},
        {"every 3 s is refused every time", 5, {{0, "A", true}, {3, "A", false}, {6, "A", false}, {9, "A", false}}},
        {"another text ends the suppression", 5, {{0, "A", true}, {1, "B", true}, {2, "A", true}}},
        {"exactly the set seconds is still a repeat", 5, {{0, "A", true}, {5, "A", false}, {11, "A", true}}},
        {"capitals count", 5, {{0, "A", true}, {1, "a", true}}},
        {"0 turns it off", 0, {{0, "A", true}, {0, "A", true}, {1, "A", true}}},
        // Nothing is remembered at start: an empty text repeats nothing.
        {"an empty text first after start is queued", 5, {{0, "", true}, {1, "NAMED", true}}},
        {"an empty text again is a repeat", 5, {{0, "", true}, {2, "", false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetEmailQ();
        EmailSettings().Multiple = c.multiple;
        group(1, "", {"a@site.org"});
        clock.set(QDateTime(QDate(2026, 3, 1), QTime(8, 0, 0)));
        int expected = 0, refused = 0;
        for (const Arrival& a : c.arrivals) {
            clock.set(QDateTime(QDate(2026, 3, 1), QTime(8, 0, a.atSecond, 400)));
            EmailQ().Add(record(a.text));
            expected += a.queued ? 1 : 0;
            refused += a.queued ? 0 : 1;
            EXPECT_EQ(EmailQ().QueueCount(), expected) << "at " << a.atSecond << " s";
        }
        EXPECT_EQ(QueueStatistics().MultipleEventsSuppressed, refused);
        EXPECT_EQ(QueueStatistics().EmailsFilteredOut, 0);
    }
}

TEST_F(EmailQueue, ARefusedRepeatCountsAndLogsOnlyAsARepeat)
{
    EmailSettings().Multiple = 5;
    group(1, "Filter=FAULT", {"a@site.org"});
    q.Add(record("FIRE"));
    q.Add(record("FIRE"));
    EXPECT_EQ(QueueStatistics().EmailsFilteredOut, 1);
    EXPECT_EQ(QueueStatistics().MultipleEventsSuppressed, 1);
    EXPECT_EQ(debugLog().count("No filter matched: "), 1);
    EXPECT_EQ(debugLog().count("Multiple Event Filtered: FIRE\r\n"), 1);
}

TEST_F(EmailQueue, ARecordWithoutItsNineFieldsIsReportedAndSkipped)
{
    group(1, "", {"a@site.org"});
    q.Add(QByteArray("05/11/2012") + EventFieldSeparator + "09:00" + EventFieldSeparator + "FIRE");
    EXPECT_EQ(q.QueueCount(), 0);
    EXPECT_TRUE(errorFile().contains("event record of 3 field(s) skipped")) << errorFile().constData();
    q.Add(record("FIRE"));
    EXPECT_EQ(q.QueueCount(), 1) << "the queue goes on";
}

TEST_F(EmailQueue, AnEmptyQueueAnswersNothing)
{
    EXPECT_EQ(q.QueueCount(), 0);
    q.RemoveTopEmailFromQueue();
    EXPECT_EQ(q.QueueCount(), 0);
    EXPECT_THROW(q.TopTo(), rt::RuntimeError);
}

TEST_F(EmailQueue, ReportRequestsQueueOneReportPerGroupInUse)
{
    group(2, "Reports=1", {"two@site.org", "x@site.org"});
    group(5, "BCC=1\r\nHTML=1", {"five@site.org", "y@site.org"});
    group(6, "", {"bad"});
    q.AddReport(702, 0, 7, 1);

    ASSERT_EQ(queuedGroups(), (QList<qint16>{2, 5}));
    EXPECT_EQ(q.TopType(), 1);
    EXPECT_EQ(q.TopSubject(), "ZEK1 Report: The Last 7 Day's Events");
    EXPECT_EQ(q.TopCC(), "x@site.org");
    EXPECT_EQ(q.TopReportType(), 702);
    EXPECT_EQ(q.TopNumberOfDays(), 7);
    EXPECT_EQ(q.TopSendAsCSV(), 1);
    EXPECT_EQ(q.Top().EmailStringFromZEK, "");
    q.RemoveTopEmailFromQueue();
    EXPECT_EQ(q.TopBCC(), "y@site.org");
    EXPECT_TRUE(q.TopHTML());

    q.AddReport(701, 5, 0, 0);
    q.AddReport(703, 5, 0, 0);
    q.RemoveTopEmailFromQueue();
    EXPECT_EQ(q.TopSubject(), "ZEK1 Report: Yesterday's Events");
    q.RemoveTopEmailFromQueue();
    EXPECT_EQ(q.TopSubject(), "ZEK1 Report: General");
    EXPECT_THROW(q.AddReport(702, 129, 1, 0), rt::RuntimeError);
}

TEST_F(EmailQueue, QueuedEmailsSurviveARestart)
{
    group(1, "BCC=1", {"a@site.org", "b@site.org"});
    q.AddReport(702, 1, 3, 0);
    q.Add(record("FIRE\tIN\\HALL"));
    const QList<clsEmailQData> before = q.Entries();

    ResetEmailQ();
    EmailQ().LoadQueue();
    EXPECT_EQ(EmailQ().Entries(), before);
    EmailQ().RemoveTopEmailFromQueue();
    EXPECT_TRUE(debugLog().contains("Email queue reloaded: 2 e-mail(s)"));

    // What was removed stays removed at the next start.
    ResetEmailQ();
    EmailQ().LoadQueue();
    EXPECT_EQ(EmailQ().QueueCount(), 1);
}

TEST_F(EmailQueue, DamagedQueueLinesAreReportedAndTheOthersKept)
{
    group(1, "", {"a@site.org"});
    q.Add(record("FIRE"));
    const QByteArray good = folder.read("Temp/EmailQ.dat").split('\n')[1];
    folder.write("Temp/EmailQ.dat", "EMLQ 1\n" + good + "\nnot\ta\tqueue\tline\n0\t999\t" + good.mid(4)
                                        + "\nbad escape \\q\n" + good + "\n");
    ResetEmailQ();
    EmailQ().LoadQueue();
    EXPECT_EQ(EmailQ().QueueCount(), 2);
    for (const char* line : {"line 3 of ", "line 4 of ", "line 5 of "})
        EXPECT_TRUE(errorFile().contains(line)) << line << errorFile().constData();

    folder.write("Temp/EmailQ.dat", "something else\n");
    ResetEmailQ();
    EmailQ().LoadQueue();
    EXPECT_EQ(EmailQ().QueueCount(), 0);
    EXPECT_TRUE(errorFile().contains("not an e-mail queue file"));
}

// An alarm kept without the fields its e-mail is laid out from could never
// be sent: it is reported at start-up and not queued. A report keeps no
// record and is not such an entry.
TEST_F(EmailQueue, AKeptAlarmWithoutItsNineFieldsIsReportedAndSkipped)
{
    const auto entry = [](const char* type, const QByteArray& record) {
        return hostlink::EncodeLine({type, "1", "a@site.org", "", "", "Subject", record, "0", "0", "0", "0", "0"});
    };
    QByteArray shortRecord;
    for (const char* field : {"05/11/2012", "09:00", "FIRE", "255", "0", "Hall", "1-3-6/0"})
        shortRecord += QByteArray(field) + EventFieldSeparator;
    folder.write("Temp/EmailQ.dat", "EMLQ 1\n" + entry("0", shortRecord) + entry("0", record("FIRE"))
                                        + entry("1", "") + entry("0", "") + entry("0", record("FAULT")));
    EmailQ().LoadQueue();
    ASSERT_EQ(EmailQ().QueueCount(), 3);
    EXPECT_EQ(EmailQ().Entries()[0].EmailStringFromZEK, record("FIRE"));
    EXPECT_EQ(EmailQ().Entries()[1].EmailType, 1);
    EXPECT_EQ(EmailQ().Entries()[2].EmailStringFromZEK, record("FAULT"));
    QByteArrayList skipped;
    for (const QByteArray& line : errorFile().split('\n'))
        if (line.contains(" skipped: "))
            skipped << line.mid(line.indexOf("line "));
    ASSERT_EQ(skipped.size(), 2) << errorFile().constData();
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(skipped[i].startsWith(i == 0 ? "line 2 of " : "line 5 of ")) << skipped[i].constData();
        EXPECT_TRUE(skipped[i].contains("Temp/EmailQ.dat skipped: its alarm record has fewer than 9 fields"))
            << skipped[i].constData();
    }
}

// The queue holds the recipients' addresses: no one else may read it.
TEST_F(EmailQueue, TheQueueFileIsItsOwnersOnly)
{
    group(1, "", {"a@site.org"});
    folder.write("Temp/EmailQ.dat", "EMLQ 1\n");
    ::chmod(QFile::encodeName(folder.file("Temp/EmailQ.dat")).constData(), 0644);
    q.Add(record("FIRE"));
    q.RemoveTopEmailFromQueue();
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(folder.file("Temp/EmailQ.dat")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(EmailQueue, TheTestEventGoesToTheGroupsThatTakeDeviceInFire)
{
    group(1, "Filter=+FIRE", {"a@site.org"});
    group(2, "Filter=+FAULT", {"b@site.org"});
    Maivel program(QStringList{"Maivel"});
    program.cmdTest_Click();
    ASSERT_EQ(q.QueueCount(), 1);
    EXPECT_EQ(q.TopSubject(), "ZEK1 Event: DEVICE IN FIRE");
    EXPECT_EQ(q.Top().EmailStringFromZEK.count(EventFieldSeparator), 16);
}

struct RefusedFileCase {
    const char* name;
    bool full;      // else read-only
    bool stopFirst; // the program stops before the file can be written
};

struct RefusedQueueFile : EmailQueue, ::testing::WithParamInterface<RefusedFileCase> {
    qsizetype kept()
    {
        ResetEmailQ();
        EmailQ().LoadQueue();
        return EmailQ().QueueCount();
    }
};

TEST_P(RefusedQueueFile, WhatWaitsIsSaidOnceHoldsItsReplyAndIsWrittenByItselfOnceThereIsRoom)
{
    group(1, "", {"a@site.org"});
    QDir(folder.path()).mkpath("Temp");
    RefusingFolder temp(folder.file("Temp"), GetParam().full);
    if (!temp.why().isEmpty())
        GTEST_SKIP() << temp.why().constData();
    ASSERT_TRUE(temp.refuse()) << temp.why().constData();

    q.Add(record("FIRE A"));
    q.Add(record("FIRE B"));
    rt::Stake reply;
    {
        rt::StakeCollector collector;
        q.AddReport(701, 1, 1, 0);
        reply = collector.Take();
    }
    // The host sends again what it had no answer to: no second e-mail, and
    // its answer waits for the file as the first one does.
    rt::Stake resent;
    {
        rt::StakeCollector collector;
        q.Add(record("FIRE A"));
        resent = collector.Take();
    }
    EXPECT_EQ(q.QueueCount(), 3);
    EXPECT_TRUE(reply.Waiting()) << "a reply stands on the queue's file";
    EXPECT_TRUE(resent.Waiting()) << "the answer to a resent alarm stands on it too";
    EXPECT_EQ(errorFile().count("SaveQueue"), 1) << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("\\Temp\\EmailQ.dat can't be written; waiting for it: the alarm \"FIRE A\" for group 1"))
        << errorFile().constData();

    if (GetParam().stopFirst) {
        q.File().SayAtStop();
        EXPECT_TRUE(errorFile().contains("the program ends with \\Temp\\EmailQ.dat not written"))
            << errorFile().constData();
        EXPECT_TRUE(errorFile().contains("the alarm \"FIRE B\" for group 1; the report request 701 for group 1"))
            << errorFile().constData();
        temp.allow();
        EXPECT_EQ(kept(), 0);
        return;
    }
    temp.allow();
    EXPECT_TRUE(PumpUntil([&] { return !q.File().Unwritten(); }, 30000));
    EXPECT_TRUE(errorFile().contains("\\Temp\\EmailQ.dat is written again, with what waited for it: the alarm \"FIRE A\" "
                                     "for group 1; the alarm \"FIRE B\" for group 1; the report request 701 for group 1"))
        << errorFile().constData();
    rt::Durability().Sync();
    EXPECT_TRUE(reply.Safe());
    EXPECT_TRUE(resent.Safe());
    EXPECT_EQ(kept(), 3);
}

// Where the queue file syncs off the loop (Maivel), a write handed over is
// not yet written: a reply stands on it until the file is in place, the
// retry of a file refused at first included, and an alarm the host sends
// again meanwhile is not queued twice.
TEST_F(EmailQueue, InTheBackgroundAReplyWaitsUntilTheQueueFileIsInPlaceAndAResentAlarmIsNotQueuedTwice)
{
    group(1, "", {"a@site.org"});
    QDir(folder.path()).mkpath("Temp");
    RefusingFolder temp(folder.file("Temp"), true);
    if (!temp.why().isEmpty())
        GTEST_SKIP() << temp.why().constData();
    const BackgroundReplacements background;
    OrderedDiskSync disk;
    ASSERT_TRUE(temp.refuse()) << temp.why().constData();
    rt::Stake reply;
    {
        rt::StakeCollector collector;
        q.Add(record("FIRE A"));
        reply = collector.Take();
    }
    disk.HoldWhere([](const QByteArray& target) { return target.contains("EmailQ"); });
    temp.allow();
    // The retry hands the file over: its sync is held.
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() > 0; }));
    EXPECT_TRUE(reply.Waiting()) << "the file is not in place yet";
    rt::Stake resent;
    {
        rt::StakeCollector collector;
        q.Add(record("FIRE A"));
        resent = collector.Take();
    }
    EXPECT_EQ(q.QueueCount(), 1);
    EXPECT_TRUE(resent.Waiting());
    // As it is now: errorFile() would wait for the file in flight.
    QFile errors(folder.file("System/EMLNWM.Err"));
    ASSERT_TRUE(errors.open(QIODevice::ReadOnly));
    EXPECT_FALSE(errors.readAll().contains("is written again, with"));

    disk.Release();
    EXPECT_TRUE(PumpUntil([&] { return reply.Safe() && resent.Safe(); }));
    EXPECT_TRUE(errorFile().contains("\\Temp\\EmailQ.dat is written again, with what waited for it: the alarm \"FIRE A\""))
        << errorFile().constData();
}

INSTANTIATE_TEST_SUITE_P(EmailQueue, RefusedQueueFile,
                         ::testing::Values(RefusedFileCase{"FullThenRoom", true, false},
                                           RefusedFileCase{"ReadOnlyThenWritable", false, false},
                                           RefusedFileCase{"FullAtTheStop", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The queue file written again after a refusal has landed only once its
// folder is synced after the rename: a reply that waited for it leaves
// then, not when the new file merely has its name.
TEST_F(EmailQueue, AReplyWaitsForTheQueueFileWrittenAgainToBeInItsFoldersSync)
{
    group(1, "", {"a@site.org"});
    QDir(folder.file("Temp")).removeRecursively(); // the first write is refused
    HeldFolderSyncs disk(true);
    rt::Stake reply;
    {
        rt::StakeCollector collector;
        q.Add(record("FIRE A"));
        reply = collector.Take();
    }
    ASSERT_TRUE(q.File().Unwritten());
    EXPECT_TRUE(reply.Waiting());

    QDir(folder.path()).mkpath("Temp");
    ASSERT_TRUE(PumpUntil([&] {
        QFile file(folder.file("Temp/EmailQ.dat"));
        return file.open(QIODevice::ReadOnly) && file.readAll().contains("FIRE A");
    })) << errorFile().constData();
    QCoreApplication::processEvents(); // what the write's own turn leaves
    EXPECT_TRUE(reply.Waiting()) << disk.Seen() << " folder syncs seen";

    disk.Hold(false);
    ASSERT_TRUE(PumpUntil([&] { return reply.Safe(); }));
    EXPECT_GE(disk.Seen(), 1);
    EXPECT_FALSE(q.File().Unwritten());
    EXPECT_TRUE(errorFile().contains("\\Temp\\EmailQ.dat is written again, with what waited for it: the alarm \"FIRE A\" "
                                     "for group 1"))
        << errorFile().constData();
}

// What the host's request changes, answered as the dispatcher answers it:
// the receipt stands on the writes made meanwhile.
template <typename Request>
rt::Stake answered(Request&& request)
{
    rt::StakeCollector collector;
    request();
    return collector.Take();
}

// The host sends an alarm again while its receipt waits, however healthy
// the queue's file is (a slow folder sync): the same alarm, whether its
// e-mail still waits or went already; its receipt waits as the first's.
// Once the receipt has gone, the same record is a new alarm.
TEST_F(EmailQueue, AnAlarmSentAgainBeforeItsReceiptIsNoNewAlarmOnASlowDisk)
{
    group(1, "", {"a@site.org"});
    const BackgroundReplacements background;
    HeldFolderSyncs disk(true);
    struct Case {
        const char* name;
        QByteArray text;
        bool mailedFirst;
    };
    for (const Case& c : {Case{"its e-mail went before the resend", "FIRE A", true},
                          Case{"its e-mail waits", "FIRE B", false}}) {
        SCOPED_TRACE(c.name);
        const rt::Stake receipt = answered([&] { q.Add(record(c.text)); });
        ASSERT_TRUE(receipt.Waiting()) << "the folder's sync is held";
        if (c.mailedFirst)
            q.RemoveTopEmailFromQueue();
        const qint16 queued = q.QueueCount();
        const rt::Stake again = answered([&] { q.Add(record(c.text)); });
        EXPECT_EQ(q.QueueCount(), queued);
        EXPECT_TRUE(again.Waiting()) << "the resend's receipt waits for the file as the first's";
    }
    disk.Hold(false);
    ASSERT_TRUE(PumpUntil([&] { return !q.File().Unwritten(); }));
    EXPECT_FALSE(errorFile().contains("SaveQueue")) << "a slow disk is no failure: " << errorFile().constData();
    answered([&] { q.Add(record("FIRE B")); });
    EXPECT_EQ(q.QueueCount(), 2) << "its receipt gone, the same record is a new alarm";
}

// A run that ended before it answered may have kept the alarm: the host
// sends it again at the next start, maybe once its e-mail has gone. The
// first time it is the kept alarm; a later one is new.
TEST_F(EmailQueue, AnAlarmTheLastRunKeptIsNoNewAlarmWhenTheHostSendsItAgain)
{
    group(1, "", {"a@site.org"});
    q.Add(record("FIRE A"));
    q.Add(record("FIRE B"));
    rt::Durability().Sync();
    ResetEmailQ();
    clsEmailQ& next = EmailQ();
    next.LoadQueue();
    next.RemoveTopEmailFromQueue(); // "FIRE A" mailed before the host sends it again

    answered([&] { next.Add(record("FIRE A")); });
    answered([&] { next.Add(record("FIRE B")); });
    EXPECT_EQ(next.QueueCount(), 1);
    EXPECT_EQ(next.Top().EmailStringFromZEK, record("FIRE B"));
    rt::Durability().Sync();
    answered([&] { next.Add(record("FIRE A")); });
    EXPECT_EQ(next.QueueCount(), 2) << "answered once, the same record is a new alarm";
    next.Add(record("FIRE B"));
    EXPECT_EQ(next.QueueCount(), 3) << "the test buttons' records are new each time";
}

// The next start takes the host's alarm for one the last run kept only
// while the host may lack its receipt: when the run ended before the
// receipt left (the folder's sync held), the host sends it again and it
// is one e-mail; when it had left, the same record is a new alarm.
TEST_F(EmailQueue, AKeptAlarmIsTakenForAResendOnlyWhenItsReceiptMayNotHaveLeft)
{
    group(1, "", {"a@site.org"});
    struct Case {
        const char* name;
        bool receiptLeft;
        qint16 queued; // after the host's send at the next start
    };
    for (const Case& c : {Case{"the run ended before its receipt left", false, 1},
                          Case{"its receipt had left", true, 2}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder.file("Temp/EmailQ.dat"));
        ResetEmailQ();
        {
            HeldFolderSyncs disk(!c.receiptLeft);
            const rt::Stake receipt = answered([&] { EmailQ().Add(record("FIRE A")); });
            // The run goes on until its file says what it knows.
            ASSERT_TRUE(PumpUntil([&] {
                return folder.read("Temp/EmailQ.dat").contains("FIRE A") && receipt.Safe() == c.receiptLeft
                    && !(c.receiptLeft && (EmailQ().File().Unwritten() || receiptMarks() == QByteArrayList{"1"}));
            })) << receiptMarks().join(',').constData();
            ResetEmailQ(); // the run ends
        }
        clsEmailQ& next = EmailQ();
        next.LoadQueue();
        ASSERT_EQ(next.QueueCount(), 1);
        const rt::Stake receipt = answered([&] { next.Add(record("FIRE A")); });
        EXPECT_EQ(next.QueueCount(), c.queued);
        ASSERT_TRUE(PumpUntil([&] { return receipt.Safe() && !next.File().Unwritten(); }));
        answered([&] { next.Add(record("FIRE A")); });
        EXPECT_EQ(next.QueueCount(), c.queued + 1) << "its receipt gone, the same record is a new alarm";
    }
}

// The mark after an entry's fields says whether the alarm's receipt may
// not have left. A mark that is neither 0 nor 1 costs the alarm nothing:
// it is read as 1, with a line, so the host's resend of it is no second
// e-mail.
TEST_F(EmailQueue, AKeptAlarmWithADamagedReceiptMarkIsKeptAsOneWhoseReceiptMayNotHaveLeft)
{
    group(1, "", {"a@site.org"});
    struct Case {
        const char* name;
        QByteArray mark;
        qint16 queuedAfterTheHostsSend;
        bool line;
    };
    for (const Case& c : {Case{"0: its receipt left", "0", 2, false}, Case{"1: it may not have", "1", 1, false},
                          Case{"a number beyond 1", "7", 1, true}, Case{"a word", "x", 1, true},
                          Case{"empty", "", 1, true}, Case{"negative", "-1", 1, true}}) {
        SCOPED_TRACE(c.name);
        ResetEmailQ();
        const qsizetype from = errorFile().size();
        folder.write("Temp/EmailQ.dat",
                     "EMLQ 1\n"
                         + hostlink::EncodeLine({"0", "1", "a@site.org", "", "", "ZEK1 Event: FIRE A", record("FIRE A"),
                                                 "0", "0", "0", "0", "0", c.mark}));
        clsEmailQ& next = EmailQ();
        next.LoadQueue();
        ASSERT_EQ(next.QueueCount(), 1) << errorFile().constData();
        answered([&] { next.Add(record("FIRE A")); });
        EXPECT_EQ(next.QueueCount(), c.queuedAfterTheHostsSend);
        EXPECT_EQ(errorFile().mid(from).contains("line 2 of " + QFile::encodeName(folder.file("Temp/EmailQ.dat"))
                                       + ": its receipt mark \"" + c.mark
                                       + "\" is neither 0 nor 1, read as 1 (its receipt may not have left)"),
                  c.line)
            << errorFile().constData();
        EXPECT_FALSE(errorFile().mid(from).contains("skipped")) << errorFile().constData();
    }
}

// The host sends an alarm a second and a third time while its receipt
// waits (the folder's sync held): still one e-mail, and every send is
// answered once the file holding it is in place. So for an alarm the last
// run kept, mailed before the host sends it again while the mail's
// removal waits for the disk.
TEST_F(EmailQueue, AnAlarmSentAgainAndAgainWhileItsReceiptWaitsIsOneEmail)
{
    group(1, "", {"a@site.org"});
    struct Case {
        const char* name;
        bool keptByTheLastRun;
        int sends; // the host's, the first included
    };
    for (const Case& c : {Case{"sent twice", false, 2}, Case{"sent three times", false, 3},
                          Case{"kept, sent twice", true, 2}, Case{"kept, sent three times", true, 3}}) {
        SCOPED_TRACE(c.name);
        QFile::remove(folder.file("Temp/EmailQ.dat"));
        ResetEmailQ();
        if (c.keptByTheLastRun) {
            answered([&] { EmailQ().Add(record("FIRE A")); });
            rt::Durability().Sync();
            ResetEmailQ();
            EmailQ().LoadQueue();
        }
        const qsizetype resendsBefore = debugLog().count("Sent again before its receipt: FIRE A");
        clsEmailQ& queue = EmailQ();
        const BackgroundReplacements background;
        HeldFolderSyncs disk(true);
        QList<rt::Stake> receipts;
        if (c.keptByTheLastRun)
            queue.RemoveTopEmailFromQueue(); // mailed
        else
            receipts << answered([&] { queue.Add(record("FIRE A")); });
        const qint16 queued = queue.QueueCount();
        for (int send = 2; send <= c.sends; ++send) {
            receipts << answered([&] { queue.Add(record("FIRE A")); });
            EXPECT_EQ(queue.QueueCount(), queued) << "send " << send;
        }
        for (const rt::Stake& receipt : receipts)
            EXPECT_TRUE(receipt.Waiting());
        disk.Hold(false);
        EXPECT_TRUE(PumpUntil([&] {
            return std::all_of(receipts.begin(), receipts.end(), [](const rt::Stake& r) { return r.Safe(); });
        }));
        EXPECT_EQ(debugLog().count("Sent again before its receipt: FIRE A") - resendsBefore, c.sends - 1);
    }
}

struct StopCase {
    const char* name;
    bool (*held)(const QByteArray& target); // the syncs held, by what they sync
    QByteArray said;
};

struct QueueFileAtTheStop : EmailQueue, ::testing::WithParamInterface<StopCase> {};

// The program stops while the queue's file waits for the disk: the line
// says truly whether the file holds what waited for it.
TEST_P(QueueFileAtTheStop, TheLineSaysWhetherTheFileHoldsWhatWaits)
{
    group(1, "", {"a@site.org"});
    QDir(folder.path()).mkpath("Temp");
    const BackgroundReplacements background;
    OrderedDiskSync disk;
    disk.HoldWhere(GetParam().held);
    const rt::Stake receipt = answered([&] { q.Add(record("FIRE A")); });
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() > 0; }));
    q.File().SayAtStop(std::chrono::milliseconds(100));
    // As it is now: errorFile() would wait for the file in flight.
    QFile errors(folder.file("System/EMLNWM.Err"));
    const QByteArray error = errors.open(QIODevice::ReadOnly) ? errors.readAll() : QByteArray();
    EXPECT_TRUE(error.contains("clsEmailQ.SaveQueue: the program ends with \\Temp\\EmailQ.dat " + GetParam().said))
        << error.constData();
    EXPECT_TRUE(receipt.Waiting());
    disk.Release();
}

INSTANTIATE_TEST_SUITE_P(
    EmailQueue, QueueFileAtTheStop,
    ::testing::Values(StopCase{"ItsFolderSyncHangs",
                               [](const QByteArray& target) { return target.startsWith("folder ") && target.endsWith("Temp"); },
                               "written under its name, its folder's sync not back; what waited for it: the alarm "
                               "\"FIRE A\" for group 1. The file holds it for the next start, unless the machine "
                               "stops before its folder is on disk"},
                      StopCase{"ItsOwnSyncHangs",
                               [](const QByteArray& target) {
                                   return target.startsWith("data") && target.contains("EmailQ");
                               },
                               "not written (its write had not landed); what waited for it: the alarm \"FIRE A\" for "
                               "group 1. What waited for it is not kept for the next start"}),
    [](const auto& info) { return std::string(info.param.name); });

// A write handed over that fails on the sync threads is written again by
// the replacements; the queue's own line names the alarms that wait for it.
TEST_F(EmailQueue, AQueueFileFailingInTheBackgroundNamesTheAlarmsThatWait)
{
    group(1, "", {"a@site.org"});
    QDir(folder.path()).mkpath("Temp");
    const BackgroundReplacements background;
    OrderedDiskSync disk;
    auto failures = std::make_shared<std::atomic<int>>(0);
    disk.Fail([failures](const QByteArray& target) {
        return target.startsWith("data") && target.contains("EmailQ") && failures->fetch_add(1) == 0 ? EIO : 0;
    });
    const rt::Stake receipt = answered([&] { q.Add(record("FIRE A")); });
    ASSERT_TRUE(PumpUntil([&] { return receipt.Safe(); }, 30000)) << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("clsEmailQ.SaveQueue: \\Temp\\EmailQ.dat can't be written; waiting for it: the "
                                     "alarm \"FIRE A\" for group 1. The system says: the sync of its new file failed"))
        << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("\\Temp\\EmailQ.dat is written again, with what waited for it: the alarm \"FIRE A\" "
                                     "for group 1"))
        << errorFile().constData();
}

} // namespace
