// Maivel sending for real: an "EMX:" record from the host simulator
// becomes an e-mail at an aiosmtpd server, plain and over STARTTLS with
// authentication; a server that is down is reported to the host as an
// input and cleared when it comes back; a server that refuses every
// message is reported, not counted as sent; one refused recipient misses
// only its own copy; a server that refuses the sender keeps the mail queued
// and is reported as a connection failure until it takes mail.
#include "MaivelProcessFixture.h"
#include "SmtpPeer.h"
#include "support/LoopbackPorts.h"

namespace {

struct MaivelMailE2E : MaivelProcessFixture {
    MaivelMailE2E()
    {
        folder.write("EmailDat/Email.Dat", "[3]\r\nName=Fire team\r\nEnabled=True\r\n[5]\r\nName=Text team\r\nEnabled=1\r\n");
        folder.write("EmailDat/Email.003", "[Options]\r\nFilter=+FIRE\r\nHTML=1\r\nBCC=1\r\n[Email]\r\n"
                                           "ADDR001=chief@site.org\r\nADDR002=deputy@site.org\r\n");
        folder.write("EmailDat/Email.005", "[Options]\r\nFilter=FAULT\r\n[Email]\r\nADDR001=faults@site.org\r\n"
                                           "ADDR002=desk@site.org\r\n");
    }

    // Whether the mail to `to` went inside a session: the last log-in or
    // log-out before it is a log-in.
    bool sentLoggedIn(const QByteArray& to) const
    {
        const QByteArray log = debugLog();
        const qsizetype at = log.indexOf("Do Message to : " + to);
        return at >= 0 && log.lastIndexOf("Login OK", at) > log.lastIndexOf("Logout OK", at);
    }
};

TEST_F(MaivelMailE2E, AnEventBecomesAnHtmlAndATextMailAtAPlainServer)
{
    SmtpPeer server;
    ASSERT_GT(server.port(), 0);
    settings(server.port());
    startHostAndMaivel();
    sendEvent("DEVICE IN FIRE");
    sendEvent("FAULT ZONE 4");
    ASSERT_TRUE(server.waitForMails(2)) << debugLog().constData();

    const QList<ReceivedMail> mails = server.mails();
    const ReceivedMail& html = mails[0];
    EXPECT_EQ(html.from, "maivel@site.org");
    EXPECT_EQ(html.to, (QByteArrayList{"chief@site.org", "deputy@site.org"}));
    EXPECT_EQ(html.header("Subject"), "ZEK1 Event: DEVICE IN FIRE");
    EXPECT_EQ(html.header("To"), "chief@site.org");
    EXPECT_EQ(html.header("Cc"), "") << "the copy went blind";
    EXPECT_TRUE(html.header("Content-Type").startsWith("text/html; charset=windows-1252"));
    EXPECT_TRUE(html.data.contains("DEVICE IN FIRE</B>")) << html.data.constData();
    EXPECT_TRUE(html.data.contains("BGCOLOR=3D\"#FF0000\"")) << "the event's back colour, quoted-printable";

    const ReceivedMail& text = mails[1];
    EXPECT_EQ(text.to, (QByteArrayList{"faults@site.org", "desk@site.org"}));
    EXPECT_EQ(text.header("Cc"), "desk@site.org");
    EXPECT_TRUE(text.header("Content-Type").startsWith("text/plain"));
    EXPECT_TRUE(text.data.contains("LOCATION : \tMain Hall\r\n")) << text.data.constData();

    // Once the queue is empty it logs out. (The supervision's probe logs in
    // and out on its own each minute, so only a log-out after the last
    // hand-over says so.)
    EXPECT_TRUE(PumpUntil([&] { return loggedOutAfter("Email Sent to group 5"); }, 30000)) << debugLog().constData();
    const QByteArray log = debugLog();
    EXPECT_EQ(log.count("Email Sent to group 3"), 1);
    EXPECT_EQ(log.count("Email Sent to group 5"), 1);
    EXPECT_TRUE(sentLoggedIn("chief@site.org")) << log.constData();
    EXPECT_TRUE(sentLoggedIn("faults@site.org")) << log.constData();
    EXPECT_TRUE(trace().contains("\r\nSent: MAIL FROM:<maivel@site.org>")) << trace().constData();
    EXPECT_TRUE(trace().contains("\r\nRecv: 250 Message accepted"));
}

TEST_F(MaivelMailE2E, StartTlsWithTheTrustedCaAndAuthenticationKeepThePasswordOutOfTheTrace)
{
    SmtpPeer server(0, {"--tls", folder.file("tls"), "--auth", "alarm:S3cret!pw"});
    ASSERT_FALSE(server.caFile().isEmpty());
    settings(server.port(), "SMTPAuthorisation=1\r\nTLSPrivacy=1\r\nloginName=alarm\r\nPassword=S3cret!pw\r\nTrustedCAFile="
                                + server.caFile() + "\r\n");
    startHostAndMaivel();
    sendEvent("DEVICE IN FIRE");
    ASSERT_TRUE(server.waitForMails(1)) << debugLog().constData() << trace().constData();
    EXPECT_EQ(server.mails()[0].header("Subject"), "ZEK1 Event: DEVICE IN FIRE");

    const QByteArray t = trace();
    EXPECT_TRUE(t.contains("Sent: STARTTLS")) << t.constData();
    EXPECT_TRUE(t.contains("Sent: AUTH PLAIN ********"));
    EXPECT_FALSE(t.contains("S3cret!pw"));
    EXPECT_FALSE(t.contains(QByteArray("\0alarm\0S3cret!pw", 16).toBase64()));
    EXPECT_FALSE(folder.read("DAVUdi.ini").contains("S3cret!pw")) << "the password is stored protected";
}

TEST_F(MaivelMailE2E, AnUntrustedCertificateIsALoginFailure)
{
    SmtpPeer server(0, {"--tls", folder.file("tls")});
    settings(server.port(), "SMTPAuthorisation=0\r\nTLSPrivacy=1\r\n");
    startHostAndMaivel();
    sendEvent("DEVICE IN FIRE");
    ASSERT_TRUE(PumpUntil([&] { return debugLog().contains("Login failure : 20002"); }, 30000))
        << debugLog().constData();
    EXPECT_TRUE(server.mails().isEmpty());
}

TEST_F(MaivelMailE2E, AServerDownIsReportedOnceAndClearedWhenItReturns)
{
    const int port = FreeLoopbackPort();
    settings(port);
    startHostAndMaivel();
    // SmtpTimeout 2: raised at the third supervision minute without contact.
    ASSERT_TRUE(PumpUntil([&] { return failureLines(true) == 1; }, 60000)) << host->lines().join('\n').constData();
    PumpFor(2500);
    EXPECT_EQ(failureLines(true), 1) << "raised once";
    EXPECT_EQ(failureLines(false), 0);
    EXPECT_TRUE(debugLog().contains("Login failure : 10061")) << debugLog().constData();

    SmtpPeer server(port);
    ASSERT_EQ(server.port(), port);
    EXPECT_TRUE(PumpUntil([&] { return failureLines(false) == 1; }, 60000)) << host->lines().join('\n').constData();
    EXPECT_EQ(failureLines(true), 1);
}

TEST_F(MaivelMailE2E, AServerRefusingEveryMessageIsReportedAndNothingCountsAsSent)
{
    SmtpPeer server(0, {"--refuse", "550"});
    settings(server.port());
    startHostAndMaivel();
    sendEvent("DEVICE IN FIRE");
    sendEvent("FIRE ALARM ZONE 2");
    ASSERT_TRUE(PumpUntil([&] { return debugLog().count("Send failure : 550") == 2; }, 60000))
        << debugLog().constData();
    EXPECT_FALSE(debugLog().contains("Email Sent to group"));
    EXPECT_TRUE(PumpUntil([&] { return loggedOutAfter("Send failure : 550"); }, 30000)) << "the queue emptied";
    const QByteArray e = errors();
    EXPECT_EQ(e.count("refused by the server (550"), 4) << "each address of both e-mails: " << e.constData();
    for (const char* address : {"chief@site.org", "deputy@site.org"})
        EXPECT_EQ(e.count(QByteArray("Email for group 3 to ") + address + " refused by the server (550"), 2) << address;
    EXPECT_TRUE(server.mails().isEmpty());
}

TEST_F(MaivelMailE2E, ARecipientTheServerRefusesMissesOnlyItsOwnCopy)
{
    SmtpPeer server(0, {"--refuse", "550", "--refuse-only", "deputy@site.org"});
    settings(server.port());
    startHostAndMaivel();
    sendEvent("DEVICE IN FIRE");
    ASSERT_TRUE(server.waitForMails(1)) << debugLog().constData();
    EXPECT_EQ(server.mails()[0].to, QByteArrayList{"chief@site.org"});
    ASSERT_TRUE(PumpUntil([&] { return loggedOutAfter("Email Sent to group 3"); }, 30000)) << debugLog().constData();
    const QByteArray e = errors();
    EXPECT_TRUE(e.contains("Email for group 3 to deputy@site.org refused by the server (550 Recipient refused for the "
                           "test): not sent to this address"))
        << e.constData();
    EXPECT_FALSE(e.contains("chief@site.org"));
    EXPECT_EQ(debugLog().count("Email Sent to group 3"), 1);
    EXPECT_EQ(server.mails().size(), 1);
}

// A server that wants a log-in Maivel does not give refuses the sender,
// so every message: the mail waits and the connection failure is raised;
// a server that takes mail gets it and clears the failure.
TEST_F(MaivelMailE2E, ARefusedSenderKeepsTheMailQueuedAndCountsAsAConnectionFailure)
{
    const int port = FreeLoopbackPort();
    settings(port);
    {
        SmtpPeer refusing(port, {"--auth", "alarm:S3cret!pw"});
        ASSERT_EQ(refusing.port(), port);
        startHostAndMaivel();
        sendEvent("DEVICE IN FIRE");
        ASSERT_TRUE(PumpUntil([&] { return failureLines(true) == 1; }, 60000))
            << debugLog().constData() << host->lines().join('\n').constData();
        EXPECT_TRUE(PumpUntil([&] { return debugLog().contains("Send failure : 530"); })) << debugLog().constData();
        EXPECT_EQ(errors().count("Sender <maivel@site.org> refused by the server (530"), 1) << errors().constData();
        EXPECT_TRUE(refusing.mails().isEmpty());
    }
    SmtpPeer server(port);
    ASSERT_EQ(server.port(), port);
    ASSERT_TRUE(server.waitForMails(1)) << debugLog().constData();
    EXPECT_EQ(server.mails()[0].header("Subject"), "ZEK1 Event: DEVICE IN FIRE");
    EXPECT_TRUE(PumpUntil([&] { return failureLines(false) == 1; }, 60000)) << host->lines().join('\n').constData();
    EXPECT_EQ(failureLines(true), 1);
}

// Nothing is remembered at a start, so an alarm whose text is empty,
// first after it, repeats nothing: with repeats refused within 5 s, it is
// mailed, and so is the named one after it.
TEST_F(MaivelMailE2E, AnAlarmWithAnEmptyTextFirstAfterTheStartIsMailed)
{
    folder.write("EmailDat/Email.Dat", "[8]\r\nName=Everything\r\nEnabled=1\r\n");
    folder.write("EmailDat/Email.008", "[Email]\r\nADDR001=all@site.org\r\n");
    SmtpPeer server;
    ASSERT_GT(server.port(), 0);
    settings(server.port(), "SMTPAuthorisation=0\r\nTLSPrivacy=0\r\nMultiple=5\r\n");
    startHostAndMaivel();
    sendEvent("");
    sendEvent("DEVICE IN FIRE");
    ASSERT_TRUE(PumpUntil([&] { return loggedOutAfter("Email Sent to group 8") && server.mails().size() >= 2; }, 30000))
        << debugLog().constData();
    QByteArrayList subjects;
    for (const ReceivedMail& mail : server.mails())
        subjects << mail.header("Subject");
    EXPECT_EQ(subjects, (QByteArrayList{"ZEK1 Event:", "ZEK1 Event: DEVICE IN FIRE"}));
    EXPECT_FALSE(debugLog().contains("Multiple Event Filtered")) << debugLog().constData();
}

TEST_F(MaivelMailE2E, ATemporaryRefusalKeepsTheMailForALaterTry)
{
    SmtpPeer server(0, {"--refuse", "451"});
    settings(server.port());
    startHostAndMaivel();
    sendEvent("DEVICE IN FIRE");
    ASSERT_TRUE(PumpUntil([&] { return debugLog().count("Send failure : 451") >= 2; }, 60000))
        << debugLog().constData();
    EXPECT_FALSE(errors().contains("refused by the server"));
    const QByteArray log = debugLog();
    EXPECT_FALSE(log.mid(log.indexOf("Send failure")).contains("Logout OK")) << "the entry stays queued";
}

} // namespace
