// A full disk under Temp, where Maivel keeps its queue, lays out mails and
// reports and writes its records for the host: each write that fails is a
// line in the error file, nothing already queued is lost, and everything
// flows again once there is room. The queue's file, refused, is written
// again by itself once Temp takes it, so a kill after that loses no alarm;
// an alarm is receipted only once it is kept, and a stop before it says
// which alarms it could not keep. An alarm's e-mail goes while the mail
// server is up, whatever Temp does.
#include "FaultMaivelFixture.h"
#include "SmtpFaultProxy.h"
#include "support/LoopbackPorts.h"
#include "support/RefusingFolder.h"
#include "support/SmallFileSystem.h"

#include <QDir>

#include <algorithm>

namespace {

struct MaivelDiskFaultE2E : FaultMaivelFixture {
    qsizetype errorsSince(qsizetype from, const QByteArray& text) const { return errors().mid(from).count(text); }
    // Sends the event without waiting for its receipt; its command.
    QByteArray sendOnly(const QByteArray& text)
    {
        const QByteArray command = eventRecord(text);
        host->say("send 0 " + command);
        return command;
    }
    bool receipted(const QByteArray& command) { return host->indexOf("REPLY 0 NAK:" + command) >= 0; }
    // The error file's line that holds every one of the texts.
    QByteArray lineWith(const QByteArrayList& texts) const
    {
        for (const QByteArray& line : errors().split('\n'))
            if (std::all_of(texts.begin(), texts.end(), [&](const QByteArray& t) { return line.contains(t); }))
                return line;
        return {};
    }
    // The next alarm mailed, and nothing left to send: a second mail of an
    // alarm sent before it would have gone first.
    void mailLastAlarm(SmtpPeer& server)
    {
        sendEvent("FIRE LAST");
        ASSERT_TRUE(PumpUntil([&] { return mailsOf(server, "FIRE LAST") == 1 && drained(); }, 60000))
            << debugLog().right(3000).constData();
    }
    // The host took the start's records: no file it takes later makes room.
    bool startRecordsTaken() const
    {
        return QDir(folder.file("Temp")).entryList({"*.EML"}, QDir::Files).isEmpty();
    }
    // Every line of the queue's file ends in its receipt's mark, 0 once the
    // receipt has left: no write of it is still due for that.
    bool queueFileSaysReceiptsLeft() const
    {
        const QByteArrayList lines = folder.read("Temp/EmailQ.dat").split('\n').mid(1);
        return std::all_of(lines.begin(), lines.end(), [](const QByteArray& l) { return l.isEmpty() || l.endsWith("\t0"); });
    }
    // The receipted events of `texts` whose e-mail the queue's file does not hold.
    QSet<QByteArray> receiptedNotKept(const QByteArrayList& texts, const QByteArrayList& commands)
    {
        QSet<QByteArray> left;
        for (qsizetype i = 0; i < texts.size(); ++i)
            if (receipted(commands[i]) && !folder.read("Temp/EmailQ.dat").contains(texts[i]))
                left.insert(texts[i]);
        return left;
    }
};

TEST_F(MaivelDiskFaultE2E, AFullTempGivesErrorLinesLosesNothingQueuedAndFlowsAgainWhenThereIsRoom)
{
    SmallFileSystem disk(folder.file("Temp"), 4 << 20);
    if (!disk.mounted())
        GTEST_SKIP() << disk.why().constData();
    SmtpPeer server;
    ASSERT_GT(server.port(), 0);
    // The server takes log-ins, so the supervision sees it, but no message
    // until the disk is full and room is back.
    SmtpFaultProxy proxy(quint16(server.port()));
    proxy.arm(SmtpFaultProxy::Fault::cutAt(SmtpFaultProxy::Fault::At::Command, "MAIL FROM"), true);
    settings(proxy.port());
    startHostAndMaivel();

    // A report first, then an HTML and a text mail.
    host->say("mtx 0 action=11 sub=701 p1=3 p2=0 p3=1");
    sendEvent("FIRE BEFORE");
    sendEvent("FAULT BEFORE");
    // Filled only once the queue's file says the receipts have left: the
    // write that says so, renamed after the fill, would free the blocks of
    // the file it replaces.
    ASSERT_TRUE(PumpUntil([&] { return queuedInFile() == 3 && queueFileSaysReceiptsLeft(); }, 30000))
        << folder.read("Temp/EmailQ.dat").constData();
    ASSERT_TRUE(disk.fill());

    qsizetype from = errors().size();
    const QByteArray during = sendOnly("FIRE DURING");
    ASSERT_TRUE(PumpUntil([&] { return errorsSince(from, "SaveQueue") > 0; }, 30000)) << errors().mid(from).constData();
    EXPECT_EQ(queuedInFile(), 3) << "the kept queue stays whole";
    EXPECT_FALSE(receipted(during)) << "no receipt while the alarm is in memory only";
    // The report at the top cannot be built.
    ASSERT_TRUE(PumpUntil([&] { return errorsSince(from, "tmrEmailSend_Timer") > 0; }, 30000))
        << errors().mid(from).constData();

    // The server away as well: the supervision's alarm cannot be written.
    proxy.setListening(false);
    from = errors().size();
    ASSERT_TRUE(PumpUntil([&] { return errorsSince(from, "tmrSmtpCheck_Timer") > 0; }, 30000))
        << errors().mid(from).constData();
    EXPECT_EQ(maivel->process().state(), QProcess::Running);

    disk.freeUp();
    EXPECT_TRUE(PumpUntil([&] { return receipted(during); }, 30000)) << "receipted once it is kept";
    EXPECT_TRUE(PumpUntil([&] { return failureLines(true) == 1; }, 30000))
        << host->lines().join('\n').right(3000).constData();
    proxy.disarm();
    proxy.setListening(true);
    const QByteArrayList texts = {"FIRE BEFORE", "FAULT BEFORE", "FIRE DURING"};
    ASSERT_TRUE(PumpUntil([&] { return missing(server, texts).isEmpty() && drained(); }, 60000))
        << show(missing(server, texts)) << "\n"
        << debugLog().right(3000).constData();
    for (const QByteArray& text : texts)
        EXPECT_EQ(mailsOf(server, text), 1) << text.constData();
    const QList<ReceivedMail> mails = server.mails();
    EXPECT_EQ(mails.size(), 4);
    EXPECT_EQ(mails.value(0).header("Subject"), "ZEK1 Report: Yesterday's Events");
    EXPECT_TRUE(PumpUntil([&] { return failureLines(false) == 1; }, 30000))
        << host->lines().join('\n').right(3000).constData();
    EXPECT_EQ(failureLines(true), 1);
}

// The disk is sound but slow: each sync of Temp's folder takes 4 s, and
// the host sends an alarm again before its receipt, as it does whenever it
// has none. It is the same alarm: mailed once, and both sends receipted.
TEST_F(MaivelDiskFaultE2E, AnAlarmSentAgainBeforeItsReceiptOnASlowTempIsMailedOnce)
{
    slowDiskSettings = {{"ZEK1_SLOW_SYNC_MATCH", "Temp"}, {"ZEK1_SLOW_SYNC_MS", "4000"}};
    SmtpPeer server;
    ASSERT_GT(server.port(), 0);
    settings(server.port());
    startHostAndMaivel();

    const QByteArray command = sendOnly("FIRE A");
    ASSERT_TRUE(PumpUntil([&] { return debugLog().contains("Subject ZEK1 Event: FIRE A"); }, 30000))
        << debugLog().right(3000).constData();
    ASSERT_FALSE(receipted(command)) << "the receipt waits for Temp's folder";
    // A poll between, as the host's: Maivel takes a text when its label changes.
    host->say("send 0 ?0");
    host->say("send 0 " + command);
    ASSERT_TRUE(PumpUntil([&] { return debugLog().contains("Sent again before its receipt: FIRE A"); }, 30000))
        << debugLog().right(3000).constData();
    // Both receipts are the same text: the host's label shows it once.
    ASSERT_TRUE(PumpUntil([&] { return receipted(command); }, 60000)) << host->lines().join('\n').constData();
    mailLastAlarm(server);
    EXPECT_EQ(mailsOf(server, "FIRE A"), 1);
    EXPECT_FALSE(errors().contains("EmailQ.dat can't be written")) << "a slow disk is no failure";
}

// Temp's folder sync hangs: the queue's file has the alarm under its name,
// its folder not synced, and its receipt never left. The host's END says
// truly that the file holds it; after the next start the host sends it
// again, and it is mailed once.
TEST_F(MaivelDiskFaultE2E, AnAlarmKeptWhileTempsFolderSyncHangsAtTheHostsEndIsMailedOnceAfterARestart)
{
    slowDiskSettings = {{"ZEK1_SLOW_SYNC_MATCH", "Temp"}};
    // No mail server in the first run: the alarm stays queued.
    const int port = FreeLoopbackPort();
    settings(port);
    startHostAndMaivel();
    ASSERT_TRUE(PumpUntil([&] { return startRecordsTaken(); }, 30000));
    ASSERT_TRUE(slowDisk.Hold());

    const QByteArray command = sendOnly("FIRE A");
    ASSERT_TRUE(PumpUntil([&] { return folder.read("Temp/EmailQ.dat").contains("FIRE A"); }, 30000))
        << errors().constData();
    host->say("send 0 NWM:END");
    ASSERT_TRUE(maivel->waitForEnd(60000));
    EXPECT_FALSE(receipted(command));
    EXPECT_NE(lineWith({"clsEmailQ.SaveQueue: the program ends with \\Temp\\EmailQ.dat written under its name",
                        "the alarm \"FIRE A\" for group 3", "The file holds it for the next start"}),
              "")
        << errors().constData();
    EXPECT_FALSE(errors().contains("not kept for the next start")) << errors().constData();
    EXPECT_TRUE(folder.read("Temp/EmailQ.dat").contains("FIRE A"));

    slowDisk.End();
    host->say("send 0 ?0");
    SmtpPeer server(port);
    startMaivel();
    host->say("send 0 " + command);
    ASSERT_TRUE(PumpUntil([&] { return receipted(command); }, 30000)) << host->lines().join('\n').constData();
    mailLastAlarm(server);
    EXPECT_EQ(mailsOf(server, "FIRE A"), 1);
}

// The host had the receipt of an alarm still queued at the host's END: it
// never sends that alarm again, so the same record after the next start
// is a new alarm, mailed besides the kept one.
TEST_F(MaivelDiskFaultE2E, AKeptAlarmWhoseReceiptHadLeftIsMailedAgainWhenTheHostSendsTheSameRecordAfterARestart)
{
    // No mail server in the first run: the alarm stays queued.
    const int port = FreeLoopbackPort();
    settings(port);
    startHostAndMaivel();
    const QByteArray command = sendOnly("FIRE A");
    ASSERT_TRUE(PumpUntil([&] { return receipted(command); }, 30000)) << host->lines().join('\n').constData();
    host->say("send 0 NWM:END");
    ASSERT_TRUE(maivel->waitForEnd(60000));
    ASSERT_TRUE(folder.read("Temp/EmailQ.dat").contains("FIRE A"));

    host->say("send 0 ?0");
    SmtpPeer server(port);
    startMaivel();
    const qsizetype from = host->lines().size();
    host->say("send 0 " + command);
    ASSERT_TRUE(PumpUntil([&] { return host->indexOf("REPLY 0 NAK:" + command, from) >= 0; }, 30000))
        << host->lines().join('\n').constData();
    mailLastAlarm(server);
    EXPECT_EQ(mailsOf(server, "FIRE A"), 2) << debugLog().right(3000).constData();
}

struct RefusedTempCase {
    const char* name;
    bool full; // else read-only
    enum class Then {
        RoomThenKill,     // room, then SIGKILL
        Terminate,        // SIGTERM while refused (read-only: no room comes by itself)
        HostEnds,         // the host's NWM:END while refused: as SIGTERM
        KillWhileRefused, // SIGKILL while refused, then room and a restart
    } then;
};

struct MaivelRefusedQueueE2E : MaivelDiskFaultE2E, ::testing::WithParamInterface<RefusedTempCase> {};

// An alarm is receipted only once the queue's file holds it: what the host
// was told is kept survives a stop or a kill; what it was not told it
// sends again. A stop, by a signal or the host's END, names what it leaves.
TEST_P(MaivelRefusedQueueE2E, AlarmsQueuedWhileTempRefusesTheQueueAreReceiptedOnceItTakesItAndMailedAfterARestart)
{
    using Then = RefusedTempCase::Then;
    RefusingFolder temp(folder.file("Temp"), GetParam().full, 400 * 1024);
    if (!temp.why().isEmpty())
        GTEST_SKIP() << temp.why().constData();
    // No mail server in the first run: the alarms stay queued.
    const int port = FreeLoopbackPort();
    settings(port);
    startHostAndMaivel();
    ASSERT_TRUE(PumpUntil([&] { return startRecordsTaken(); }, 30000));
    ASSERT_TRUE(temp.refuse()) << temp.why().constData();

    const QByteArrayList texts = {"FIRE A", "FAULT B", "FIRE C"};
    QByteArrayList commands;
    for (const QByteArray& text : texts) {
        commands << sendOnly(text);
        PumpFor(200);
    }
    // Were the queue taken after all (a full Temp), only then could a
    // receipt leave.
    ASSERT_TRUE(PumpUntil([&] { return errors().contains("EmailQ.dat can't be written; waiting for it: the alarm"); }, 30000))
        << errors().constData();
    PumpFor(1000);
    EXPECT_EQ(show(receiptedNotKept(texts, commands)), "") << "receipted while the queue's file did not hold them";
    if (!GetParam().full)
        for (const QByteArray& command : commands)
            EXPECT_FALSE(receipted(command)) << command.constData();

    if (GetParam().then == Then::Terminate || GetParam().then == Then::HostEnds) {
        if (GetParam().then == Then::Terminate)
            maivel->process().terminate();
        else
            host->say("send 0 NWM:END");
        EXPECT_TRUE(maivel->waitForEnd(60000));
        EXPECT_EQ(maivel->process().exitCode(), 0);
        EXPECT_TRUE(errors().contains("the program ends with \\Temp\\EmailQ.dat not written"))
            << errors().constData();
        for (const QByteArray& text : texts)
            EXPECT_TRUE(errors().contains("the alarm \"" + text + "\"")) << text.constData() << errors().constData();
        return;
    }
    if (GetParam().then == Then::KillWhileRefused) {
        killHard(*maivel);
        EXPECT_EQ(show(receiptedNotKept(texts, commands)), "");
        temp.allow();
    } else {
        // Each episode of refusals ends in a line of its own.
        temp.allow();
        ASSERT_TRUE(PumpUntil(
            [&] {
                return queuedInFile() == 3
                    && errors().count("EmailQ.dat is written again") == errors().count("EmailQ.dat can't be written");
            },
            60000))
            << errors().constData();
        for (const QByteArray& command : commands)
            EXPECT_TRUE(PumpUntil([&] { return receipted(command); }, 30000)) << command.constData();
        killHard(*maivel);
    }
    host->say("send 0 ?0");
    SmtpPeer server(port);
    startMaivel();
    // The host sends again what it has no receipt for: an alarm a full Temp
    // kept after all is that alarm, mailed once.
    for (const QByteArray& command : commands) {
        if (!receipted(command)) {
            host->say("send 0 " + command);
            EXPECT_TRUE(PumpUntil([&] { return receipted(command); }, 30000)) << command.constData();
        }
    }
    ASSERT_TRUE(PumpUntil([&] { return missing(server, texts).isEmpty(); }, 60000))
        << show(missing(server, texts)) << "\n"
        << debugLog().right(3000).constData();
    mailLastAlarm(server);
    for (const QByteArray& text : texts)
        EXPECT_EQ(mailsOf(server, text), 1) << text.constData();
}

INSTANTIATE_TEST_SUITE_P(
    MaivelDiskFaultE2E, MaivelRefusedQueueE2E,
    ::testing::Values(RefusedTempCase{"FullThenRoomThenKilled", true, RefusedTempCase::Then::RoomThenKill},
                      RefusedTempCase{"ReadOnlyThenWritableThenKilled", false, RefusedTempCase::Then::RoomThenKill},
                      RefusedTempCase{"TerminatedWhileReadOnly", false, RefusedTempCase::Then::Terminate},
                      RefusedTempCase{"EndedByTheHostWhileReadOnly", false, RefusedTempCase::Then::HostEnds},
                      RefusedTempCase{"KilledWhileFull", true, RefusedTempCase::Then::KillWhileRefused},
                      RefusedTempCase{"KilledWhileReadOnly", false, RefusedTempCase::Then::KillWhileRefused}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailingTempCase {
    const char* name;
    enum class Fault { Full, ReadOnly, SyncsFail } fault;
};

struct MaivelFailingTempMailE2E : MaivelDiskFaultE2E, ::testing::WithParamInterface<FailingTempCase> {};

// The alarms are in memory and the server waits: a body that its scratch
// file in Temp cannot take (Temp full or read-only) goes from memory, with
// a line that names the alarm, and one whose scratch file's sync fails
// (written off the loop) never waited for it; so each alarm is mailed while
// Temp fails. Only the receipt waits for the queue's file, which keeps the
// alarms over a restart.
TEST_P(MaivelFailingTempMailE2E, AlarmsAreMailedWhileTempFailsWithALineNamingTheAlarm)
{
    using Fault = FailingTempCase::Fault;
    const Fault fault = GetParam().fault;
    std::unique_ptr<RefusingFolder> temp;
    if (fault == Fault::SyncsFail) {
        // Every file replaced whole, in Temp above all, fails its sync with
        // EIO; what is appended (the host's records) goes on.
        slowDiskSettings = {{"ZEK1_SLOW_SYNC_MATCH", "*.zek1-unfinished.*"}, {"ZEK1_SLOW_SYNC_FAIL", "5"}};
    } else {
        temp = std::make_unique<RefusingFolder>(folder.file("Temp"), fault == Fault::Full, 400 * 1024);
        if (!temp->why().isEmpty())
            GTEST_SKIP() << temp->why().constData();
    }
    SmtpPeer server;
    ASSERT_GT(server.port(), 0);
    settings(server.port());
    startHostAndMaivel();
    ASSERT_TRUE(PumpUntil([&] { return startRecordsTaken(); }, 30000));
    ASSERT_TRUE(temp ? temp->refuse() : slowDisk.Hold());

    // Two HTML mails (group 3) and a text mail (group 5).
    const QByteArrayList texts = {"FIRE A", "FAULT B", "FIRE C"};
    QByteArrayList commands;
    for (const QByteArray& text : texts) {
        commands << sendOnly(text);
        PumpFor(200);
    }
    ASSERT_TRUE(PumpUntil([&] { return missing(server, texts).isEmpty(); }, 60000))
        << show(missing(server, texts)) << "\n"
        << errors().right(3000).constData() << "\n"
        << debugLog().right(3000).constData();
    // Still within the fault: the queue's file has not taken them.
    for (const QByteArray& command : commands)
        EXPECT_FALSE(receipted(command)) << command.constData();
    // A scratch file the disk refuses names the alarm that goes without it;
    // one whose sync fails later held nothing back, and its replacement's
    // own line says the failure.
    if (fault != Fault::SyncsFail)
        EXPECT_NE(lineWith({"Html.tmp", "the alarm \"FIRE A\" for group 3"}), "") << errors().constData();
    // The queue's file names the alarms that wait for it, whether it failed
    // on the loop or on the sync threads.
    EXPECT_NE(lineWith({"EmailQ.dat can't be written; waiting for it:", "the alarm \"FIRE A\" for group 3"}), "")
        << errors().constData();
    EXPECT_FALSE(errors().contains("tmrEmailSend_Timer")) << errors().constData();
    EXPECT_FALSE(debugLog().contains("Logout on error")) << "no log-in and out for nothing";

    if (temp)
        temp->allow();
    else
        slowDisk.End();
    for (const QByteArray& command : commands)
        EXPECT_TRUE(PumpUntil([&] { return receipted(command); }, 60000)) << command.constData();
    ASSERT_TRUE(PumpUntil([&] { return drained(); }, 60000)) << debugLog().right(3000).constData();
    for (const QByteArray& text : texts)
        EXPECT_EQ(mailsOf(server, text), 1) << text.constData();
}

INSTANTIATE_TEST_SUITE_P(MaivelDiskFaultE2E, MaivelFailingTempMailE2E,
                         ::testing::Values(FailingTempCase{"TempFull", FailingTempCase::Fault::Full},
                                           FailingTempCase{"TempReadOnly", FailingTempCase::Fault::ReadOnly},
                                           FailingTempCase{"SyncsFailWithEIO", FailingTempCase::Fault::SyncsFail}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
