// Programs that die mid-work and are started again: Maivel killed with
// SIGKILL with e-mails queued and again while sending them, or with the
// supervision's input raised, and the host killed in the middle of a burst
// of events. Every event Maivel answered
// reaches the mail server in the end.
#include "FaultMaivelFixture.h"
#include "support/LoopbackPorts.h"

#include <QDir>

namespace {

struct MaivelRestartFaultE2E : FaultMaivelFixture {
    // After a kill the host's item still holds the last text Maivel read;
    // the host's next poll, which the dead Maivel never got, stands in for
    // it, as a new link reads the item first.
    void pollOnce() { host->say("send 0 ?0"); }

    // The supervision's alarm written for the host, not yet taken.
    bool alarmInTransferFile() const
    {
        const QDir temp(folder.file("Temp"));
        for (const QString& name : temp.entryList({"*.EML"}, QDir::Files))
            if (folder.read("Temp/" + name).contains(FailureInput))
                return true;
        return false;
    }
};

TEST_F(MaivelRestartFaultE2E, MaivelKilledWithMailsQueuedKeepsThemAndSendsThemWhenStartedAgain)
{
    const int port = FreeLoopbackPort();
    settings(port);
    startHostAndMaivel();
    QByteArrayList texts;
    for (int i = 0; i < 10; ++i) {
        texts << "FIRE " + QByteArray::number(i);
        sendEvent(texts.last());
    }
    ASSERT_EQ(queuedInFile(), texts.size());
    killHard(*maivel);
    pollOnce();
    startMaivel();
    EXPECT_TRUE(PumpUntil([&] { return debugLog().contains("Email queue reloaded: 10 e-mail(s) kept from the last run"); }))
        << debugLog().constData();
    EXPECT_EQ(queuedInFile(), texts.size());

    // Killed again while sending them. A mail the server took just before
    // the kill, whose end Maivel had not yet written to its queue file,
    // goes again: at least once, and only that one twice.
    SmtpPeer server(port);
    ASSERT_TRUE(PumpUntil([&] { return server.mails().size() >= 3; }, 30000)) << debugLog().right(3000).constData();
    killHard(*maivel);
    ASSERT_LT(server.mails().size(), texts.size()) << "killed before the queue was sent";
    pollOnce();
    startMaivel();
    ASSERT_TRUE(PumpUntil([&] { return missing(server, texts).isEmpty() && drained(); }, 60000))
        << show(missing(server, texts)) << "\n"
        << debugLog().right(3000).constData();
    EXPECT_LE(server.mails().size(), texts.size() + 1);
}

// The supervision's input raised by a run that was killed is still raised
// at the host: the next run, which never raised it, clears it with the
// first mail that goes.
TEST_F(MaivelRestartFaultE2E, TheFailureInputARunLeftRaisedIsClearedByTheFirstMailAfterTheStart)
{
    const int port = FreeLoopbackPort();
    settings(port);
    startHostAndMaivel();
    ASSERT_TRUE(PumpUntil([&] { return failureLines(true) == 1; }, 60000)) << host->lines().join('\n').constData();
    killHard(*maivel);
    pollOnce();

    SmtpPeer server(port);
    ASSERT_EQ(server.port(), port);
    startMaivel();
    sendEvent("FIRE AFTER");
    ASSERT_TRUE(PumpUntil([&] { return mailsOf(server, "FIRE AFTER") == 1 && drained(); }, 60000))
        << debugLog().right(3000).constData();
    EXPECT_TRUE(PumpUntil([&] { return failureLines(false) == 1; }, 30000)) << host->lines().join('\n').constData();
    EXPECT_EQ(failureLines(true), 1);
}

// The server is away too, so the supervision raises its alarm while there
// is no host to take it: the new host gets it, and then its clearing. The
// alarm comes 31 (scaled) minutes after the start, well after the kill
// even on a busy machine, where the burst's first answers come slowly.
TEST_F(MaivelRestartFaultE2E, AHostKilledMidBurstIsFoundAgainAndEveryEventMaivelAnsweredIsMailedOnce)
{
    const int port = FreeLoopbackPort();
    smtpTimeout = "30";
    settings(port);
    startHostAndMaivel();
    // Every hundredth event is for the fire team; the others pass no filter
    // and only make the burst long, longer than Maivel takes to answer
    // twenty, whose queue file is written off its loop.
    constexpr int Every = 100;
    QByteArrayList records, fires;
    for (int i = 0; i < 30 * Every; ++i) {
        const QByteArray text = (i % Every ? "NOTHING " : "FIRE ") + QByteArray::number(i);
        records << eventRecord(text);
        if (i % Every == 0)
            fires << text;
        host->say("send 0 " + records.last());
    }
    const auto answered = [&](TestProcess& zek1) {
        QSet<QByteArray> replies;
        for (const QByteArray& line : zek1.lines())
            if (line.startsWith("REPLY 0 NAK:EMX:"))
                replies.insert(line.mid(12));
        QList<int> indexes;
        for (int i = 0; i < records.size(); ++i)
            if (replies.contains(records[i]))
                indexes << i;
        return indexes;
    };
    ASSERT_TRUE(PumpUntil([&] { return answered(*host).size() >= 20; }, 30000))
        << host->lines().join('\n').right(3000).constData();
    killHard(*host);
    const std::unique_ptr<TestProcess> killed = std::move(host);
    QByteArrayList taken;
    for (int i : answered(*killed))
        if (i % Every == 0)
            taken << fires[i / Every];
    ASSERT_LT(answered(*killed).size(), records.size()) << "killed before the burst was over";
    ASSERT_EQ(failureLines(*killed, true), 0) << "the alarm came before the host was killed";

    ASSERT_TRUE(PumpUntil([&] { return alarmInTransferFile(); }, 60000)) << debugLog().constData();
    startHost();
    ASSERT_TRUE(host->waitForLine("LINK 0 up", 30000)) << host->lines().join('\n').constData();
    EXPECT_TRUE(PumpUntil([&] { return failureLines(true) == 1; }, 30000)) << host->lines().join('\n').constData();

    SmtpPeer server(port);
    sendEvent("FIRE AFTER");
    taken << "FIRE AFTER";
    ASSERT_TRUE(PumpUntil([&] { return missing(server, taken).isEmpty() && drained(); }, 60000))
        << show(missing(server, taken)) << "\n"
        << debugLog().right(3000).constData();
    for (const QByteArray& text : fires)
        EXPECT_LE(mailsOf(server, text), 1) << text.constData();
    EXPECT_TRUE(PumpUntil([&] { return failureLines(false) == 1; }, 30000)) << host->lines().join('\n').constData();
    EXPECT_EQ(failureLines(true), 1);
    EXPECT_EQ(maivel->process().state(), QProcess::Running);
}

} // namespace
