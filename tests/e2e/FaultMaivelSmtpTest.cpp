// The mail server's end failing under Maivel: the conversation cut at each
// of its steps, the server down for a while and back, and a server that
// refuses, answers noise or talks without end. Every mail handed to Maivel
// reaches the server in the end, once, and Maivel goes on running.
#include "FaultMaivelFixture.h"
#include "SmtpFaultProxy.h"
#include "support/LoopbackPorts.h"

#include <functional>

namespace {

using Fault = SmtpFaultProxy::Fault;
using At = Fault::At;

// Slow enough that an alarm mail (some 4 KB) takes more than half a
// minute to go.
constexpr qint64 SlowReadBytesPerSecond = 100;

struct MaivelSmtpFaultE2E : FaultMaivelFixture {
    struct Case {
        const char* what;
        Fault fault;
        int mostCopies = 1;
    };

    // Each fault in turn meets the mail of an event of its own, which must
    // then reach the server: at least once, at most `mostCopies` times.
    void playEach(const QList<Case>& cases)
    {
        SmtpPeer server;
        ASSERT_GT(server.port(), 0);
        SmtpFaultProxy proxy(quint16(server.port()));
        settings(proxy.port());
        startHostAndMaivel();
        for (qsizetype i = 0; i < cases.size(); ++i) {
            const Case& c = cases[i];
            SCOPED_TRACE(c.what);
            proxy.arm(c.fault);
            const QByteArray text = "FIRE " + QByteArray::number(i);
            sendEvent(text);
            ASSERT_TRUE(PumpUntil([&] { return proxy.fired() && mailsOf(server, text) > 0 && drained(); }, 60000))
                << "fault played: " << proxy.fired() << "\n"
                << debugLog().right(3000).constData();
            EXPECT_GE(mailsOf(server, text), 1);
            EXPECT_LE(mailsOf(server, text), c.mostCopies);
            if (c.fault.answerBytes > 0) {
                // Maivel gave up on the answer long before its end rather
                // than keep it all.
                EXPECT_GE(proxy.answeredWhenClientLeft(), 0);
                EXPECT_LT(proxy.answeredWhenClientLeft(), c.fault.answerBytes / 4);
            }
        }
        EXPECT_EQ(maivel->process().state(), QProcess::Running);
    }

    qsizetype loginFailures() const { return debugLog().count("Login failure : "); }

    // The subjects' texts of the mails that reached the server, in order.
    static QByteArrayList arrived(SmtpPeer& server)
    {
        QByteArrayList texts;
        for (const ReceivedMail& mail : server.mails())
            texts << mail.header("Subject").mid(subject("").size());
        return texts;
    }

    // Two alarms for a server that needs more than half a minute for the
    // first: it is waited for and gets it once, and the second follows.
    // The timers run 0.15 times as long as in use, so the wait for the
    // answer to a final dot is a minute and a half.
    void slowServerGetsEachOnce(SmtpPeer& server, quint16 port, const std::function<void()>& afterFirst = {})
    {
        timerScale = "0.15";
        settings(port);
        startHostAndMaivel();
        sendEvent("FIRE SLOW");
        sendEvent("FIRE NEXT");
        ASSERT_TRUE(PumpUntil([&] { return mailsOf(server, "FIRE SLOW") > 0; }, 70000)) << debugLog().constData();
        if (afterFirst)
            afterFirst();
        ASSERT_TRUE(PumpUntil([&] { return mailsOf(server, "FIRE NEXT") > 0 && drained(); }, 70000))
            << debugLog().right(3000).constData();
        EXPECT_EQ(arrived(server), (QByteArrayList{"FIRE SLOW", "FIRE NEXT"}));
        EXPECT_FALSE(debugLog().contains("Send failure")) << debugLog().constData();
        EXPECT_FALSE(errors().contains("Email for group")) << errors().constData();
    }
};

TEST_F(MaivelSmtpFaultE2E, AServerAnsweringTheFinalDotLateGetsTheMailOnceAndTheAlarmBehindFollows)
{
    SmtpPeer server(0, {"--answer-late", "35", "--late-only", "FIRE SLOW"});
    ASSERT_GT(server.port(), 0);
    slowServerGetsEachOnce(server, quint16(server.port()));
}

TEST_F(MaivelSmtpFaultE2E, AServerReadingSlowlyGetsTheMailOnceAndTheAlarmBehindFollows)
{
    SmtpPeer server;
    ASSERT_GT(server.port(), 0);
    SmtpFaultProxy proxy(quint16(server.port()));
    proxy.readClientsAt(SlowReadBytesPerSecond);
    slowServerGetsEachOnce(server, proxy.port(), [&] { proxy.readClientsAt(0); });
}

// A server that takes a mail but answers its final dot past every
// deadline: each try is a connection failure with its line in the error
// file, the host gets "SMTP Connection Failure", and after two tries in a
// row the mail waits behind the alarm queued after it, which goes.
TEST_F(MaivelSmtpFaultE2E, AMailNeverAnsweredInTimeIsTriedTwiceThenTheAlarmBehindGoes)
{
    SmtpPeer server(0, {"--answer-late", "30", "--late-only", "FIRE STUCK"});
    ASSERT_GT(server.port(), 0);
    settings(server.port());
    startHostAndMaivel();
    sendEvent("FIRE STUCK");
    sendEvent("FIRE NEXT");
    ASSERT_TRUE(PumpUntil([&] { return mailsOf(server, "FIRE NEXT") > 0; }, 120000)) << debugLog().right(3000).constData();
    const QByteArrayList texts = arrived(server);
    EXPECT_EQ(texts.mid(0, texts.indexOf("FIRE NEXT") + 1), (QByteArrayList{"FIRE STUCK", "FIRE STUCK", "FIRE NEXT"}));
    const QByteArray stuck = "Email for group 3 \"" + subject("FIRE STUCK") + "\"";
    EXPECT_GE(errors().count(stuck + ": no answer from the server (10060 no answer to the message's final dot within "), 2)
        << errors().constData();
    EXPECT_EQ(errors().count(stuck + " not sent at 2 tries in a row"), 1) << errors().constData();
    EXPECT_TRUE(PumpUntil([&] { return failureLines(true) >= 1; }, 10000)) << host->lines().join('\n').constData();
}

// A server that refuses every recipient for now takes no mail though every
// log-in succeeds: the host gets "SMTP Connection Failure" once SmtpTimeout
// minutes pass, the mail stays queued, and once the server accepts again
// the mail arrives once and the host gets the clear.
TEST_F(MaivelSmtpFaultE2E, AServerRefusingEveryRecipientForNowRaisesTheAlarmUntilTheMailGoes)
{
    SmtpPeer server(0, {"--refuse", "451"});
    ASSERT_GT(server.port(), 0);
    settings(server.port());
    startHostAndMaivel();
    sendEvent("FIRE HELD");
    ASSERT_TRUE(PumpUntil([&] { return failureLines(true) == 1; }, 60000))
        << host->lines().join('\n').constData() << "\n"
        << debugLog().right(3000).constData();
    EXPECT_GE(server.process().indexOf("REFUSED 451 chief@site.org"), 0) << server.process().lines().join('\n').constData();
    EXPECT_EQ(mailsOf(server, "FIRE HELD"), 0);
    EXPECT_EQ(queuedInFile(), 1);
    EXPECT_EQ(failureLines(false), 0);

    server.process().say("accept");
    ASSERT_TRUE(server.process().waitForLine("ACCEPTING"));
    ASSERT_TRUE(PumpUntil([&] { return mailsOf(server, "FIRE HELD") > 0 && drained(); }, 60000))
        << debugLog().right(3000).constData();
    EXPECT_TRUE(PumpUntil([&] { return failureLines(false) == 1; }, 30000)) << host->lines().join('\n').constData();
    EXPECT_EQ(failureLines(true), 1);
    EXPECT_EQ(mailsOf(server, "FIRE HELD"), 1);
}

TEST_F(MaivelSmtpFaultE2E, AConversationCutAtAnyStepLosesNoMail)
{
    playEach({
        {"before the greeting", Fault::cutAt(At::Connect)},
        {"at EHLO", Fault::cutAt(At::Command, "EHLO")},
        {"while logged in, before the message", Fault::answering(At::Reply, "EHLO", "250 OK\r\n", true)},
        {"at MAIL FROM", Fault::cutAt(At::Command, "MAIL FROM")},
        {"at RCPT TO", Fault::cutAt(At::Command, "RCPT TO")},
        {"at DATA", Fault::cutAt(At::Command, "DATA")},
        {"halfway through the message", Fault::cutAt(At::MidBody)},
        // Past the message's final dot SMTP cannot promise exactly once: a
        // connection lost before the server's answer leaves the client no
        // way to tell whether the server took the message (the duplicate
        // problem of RFC 1047). Maivel sends it again rather than risk
        // losing it: at least once.
        {"after the final dot, before the server's answer", Fault::cutAt(At::Reply, "."), 2},
        {"at the log-out, the mail already taken", Fault::cutAt(At::Command, "QUIT")},
    });
}

TEST_F(MaivelSmtpFaultE2E, RefusalsNoiseAndEndlessRepliesFailTheStepAndTheMailGoesWhenTheServerAnswersProperly)
{
    QByteArray noise;
    for (int i = 0; i < 512; ++i)
        noise += char((i * 73 + 5) % 256 == '\n' ? 0 : (i * 73 + 5) % 256);
    constexpr qint64 Endless = 64 << 20;
    playEach({
        {"a greeting refusing service", Fault::answering(At::Connect, {}, "554 No SMTP service here\r\n")},
        {"a greeting saying it closes, then closing", Fault::answering(At::Connect, {}, "421 Too busy, closing\r\n", true)},
        {"noise for a greeting", Fault::answering(At::Connect, {}, noise + "\r\n")},
        {"a reply code out of any range to EHLO", Fault::answering(At::Reply, "EHLO", "999 What?\r\n")},
        {"noise in answer to MAIL FROM", Fault::answering(At::Command, "MAIL FROM", noise + "\r\n")},
        {"a go-ahead in answer to RCPT TO", Fault::answering(At::Command, "RCPT TO", "354 Go ahead\r\n")},
        {"a greeting line without end", Fault::answering(At::Connect, {}, "220 " + QByteArray(65532, 'x'), false, Endless)},
        {"a reply of lines without end", Fault::answering(At::Connect, {}, "220-and there is more\r\n", false, Endless)},
        {"talk without end between two steps",
         Fault::answering(At::Reply, "EHLO", "250 OK\r\n" + QByteArray(65536, 'x'), false, Endless)},
    });
}

// Someone between Maivel and the server slips the start of a reply in
// after the server's go-ahead for TLS; read as the start of the first
// encrypted reply it would turn the server's welcome into a refusal.
TEST_F(MaivelSmtpFaultE2E, NothingSentInTheClearAfterTheGoAheadForTlsIsRead)
{
    SmtpPeer server(0, {"--tls", folder.file("tls")});
    ASSERT_FALSE(server.caFile().isEmpty());
    SmtpFaultProxy proxy(quint16(server.port()));
    proxy.arm(Fault::answering(At::Reply, "STARTTLS", "220 Go ahead\r\n554 "));
    settings(proxy.port(), "SMTPAuthorisation=0\r\nTLSPrivacy=1\r\nTrustedCAFile=" + server.caFile() + "\r\n");
    startHostAndMaivel();
    sendEvent("FIRE ALARM");
    ASSERT_TRUE(PumpUntil([&] { return mailsOf(server, "FIRE ALARM") > 0 && drained(); }, 30000))
        << debugLog().right(3000).constData();
    EXPECT_TRUE(proxy.fired());
    EXPECT_EQ(loginFailures(), 0) << debugLog().constData();
}

TEST_F(MaivelSmtpFaultE2E, AServerDownForAWhileGetsEveryQueuedMailOnceWhenBackAndTheAlarmIsRaisedOnceThenCleared)
{
    const int port = FreeLoopbackPort();
    settings(port);
    startHostAndMaivel();
    QByteArrayList texts;
    for (int i = 0; i < 6; ++i) {
        texts << (i % 2 ? "FAULT " : "FIRE ") + QByteArray::number(i);
        sendEvent(texts.last());
    }
    EXPECT_EQ(queuedInFile(), texts.size());
    // SmtpTimeout 2: raised at the third minute without contact, then not
    // again however long the server stays away.
    ASSERT_TRUE(PumpUntil([&] { return failureLines(true) == 1; }, 60000)) << host->lines().join('\n').constData();
    const qsizetype failures = loginFailures();
    ASSERT_TRUE(PumpUntil([&] { return loginFailures() >= failures + 4; }, 30000)) << debugLog().constData();
    EXPECT_EQ(failureLines(true), 1);
    EXPECT_TRUE(debugLog().contains("Login failure : 10061")) << "connection refused";

    SmtpPeer server(port);
    ASSERT_EQ(server.port(), port);
    ASSERT_TRUE(PumpUntil([&] { return missing(server, texts).isEmpty() && drained(); }, 60000))
        << show(missing(server, texts)) << "\n"
        << debugLog().right(3000).constData();
    QByteArrayList arrived;
    for (const ReceivedMail& mail : server.mails())
        arrived << mail.header("Subject").mid(subject("").size());
    EXPECT_EQ(arrived, texts) << "each once, oldest first";
    EXPECT_TRUE(PumpUntil([&] { return failureLines(false) == 1; }, 30000)) << host->lines().join('\n').constData();
    EXPECT_EQ(failureLines(true), 1);
}

} // namespace
