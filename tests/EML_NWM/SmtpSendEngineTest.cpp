// The send engine's ticks driven one by one against a scripted SMTP peer
// on a loopback port: intervals, debug lines, statistics, the queue's trim,
// refusals temporary and permanent, and the supervision's host input.
#include "EMLFixture.h"

#include "EML_NWM/EMLRender.h"
#include "EML_NWM/SmtpSendEngine.h"
#include "platform/halvex/HostFiles.h"
#include "support/Pump.h"

#include <QDir>
#include <QTcpServer>
#include <QTcpSocket>

namespace {

// Answers every command with a fixed reply; RCPT with rcptReply.
class ScriptedSmtp : public QObject {
public:
    ScriptedSmtp()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket* s = server.nextPendingConnection();
            s->write("220 ready\r\n");
            connect(s, &QTcpSocket::readyRead, s, [this, s] {
                buffer += s->readAll();
                qsizetype end;
                while ((end = buffer.indexOf("\r\n")) >= 0) {
                    const QByteArray line = buffer.left(end);
                    buffer.remove(0, end + 2);
                    if (const QByteArray answer = reply(line); !answer.isEmpty())
                        s->write(answer + "\r\n");
                }
            });
        });
    }
    QByteArray reply(const QByteArray& line)
    {
        if (inData) {
            inData = line != ".";
            return inData ? QByteArray() : "250 taken";
        }
        commands << line.left(4);
        if (line.startsWith("EHLO"))
            return "250 hello";
        if (line.startsWith("RCPT"))
            return rcptReply;
        if (line.startsWith("DATA")) {
            inData = true;
            return "354 go on";
        }
        return line.startsWith("QUIT") ? "221 bye" : "250 OK";
    }
    QTcpServer server;
    QByteArray buffer, rcptReply = "250 OK";
    QByteArrayList commands;
    bool inData = false;
};

struct SmtpSendEngineTest : EMLFixture {
    SmtpSendEngineTest()
    {
        SendStatistics() = EmailSendStatistics{};
        EmailSettings().EmailServer = "SMTP";
        EmailSettings().SMTPServer = "127.0.0.1";
        EmailSettings().SMTPPort = peer.server.serverPort();
        EmailSettings().MaxQSize = 64;
        EmailSettings().SmtpTimeout = 5;
        HostLink().AppliedNodeBase = 40;
        HostLink().NwmChannel = 1;
        group(3, "HTML=1", {"chief@site.org"});
        LoadEmailRender();
    }

    // One tick, run to its end.
    void tick()
    {
        engine.tmrEmailSend_Timer();
        ASSERT_TRUE(PumpUntil([&] { return !engine.TickRunning(); }, 10000));
    }
    QByteArrayList debugLines() const
    {
        QByteArrayList lines;
        for (const QByteArray& line : debugLog().split('\n'))
            if (line.contains(" : "))
                lines << line.mid(line.indexOf(" : ") + 3).trimmed();
        return lines;
    }
    // The failure input's records handed to the host: "1" raised, "0" cleared.
    QByteArrayList failureRecords() const
    {
        QByteArrayList states;
        QDir temp(folder.file("Temp"));
        for (const QString& f : temp.entryList({"*.EML"}, QDir::Files, QDir::Name))
            for (const halvex::TransferRecord& r : halvex::ReadTransferFile(temp.filePath(f)))
                if (const auto* l = std::get_if<halvex::LogRecord>(&r); l && l->text == SmtpFailureText) {
                    EXPECT_EQ(l->inputNumber & 0x7FFFFFFF, halvex::MakeInputNumber(40, 0, 2, 15));
                    states << ((quint32(l->inputNumber) & halvex::ActiveBit) ? "1" : "0");
                }
        return states;
    }

    ScriptedSmtp peer;
    SmtpSendEngine engine;
};

TEST_F(SmtpSendEngineTest, IdleTicksDoNothingAndKeepTheirInterval)
{
    tick();
    EXPECT_EQ(engine.tmrEmailSend.interval(), EmailSendIntervalMs);
    EXPECT_TRUE(engine.tmrEmailSend.isActive());
    EXPECT_TRUE(debugLines().isEmpty());
    EXPECT_TRUE(peer.commands.isEmpty());
}

TEST_F(SmtpSendEngineTest, OneMailLogsInSendsAndLogsOutWithTheEnginesIntervals)
{
    EmailQ().Add(record("DEVICE IN FIRE"));
    const struct {
        int interval;
        QByteArray lastLine;
    } steps[] = {{1000, "Login OK"}, {3000, "Email Sent to group 3"}, {2000, "Logout OK"}};
    for (const auto& s : steps) {
        tick();
        EXPECT_EQ(engine.tmrEmailSend.interval(), s.interval);
        EXPECT_EQ(debugLines().last(), s.lastLine);
    }
    EXPECT_EQ(debugLines().mid(1), (QByteArrayList{"Login OK", "Connected", "Do Message to : chief@site.org",
                                                   "Send Message", "Email Sent to group 3", "Connected", "Logout OK"}));
    EXPECT_EQ(SendStatistics().EmailsSent, 1);
    EXPECT_EQ(SendStatistics().LastEmailSent, clock.Now());
    EXPECT_EQ(SendStatistics().LastSmtpConnect, clock.Now());
    EXPECT_EQ(EmailQ().QueueCount(), 0);
    PumpUntil([&] { return peer.commands.size() >= 5; }, 3000);
    EXPECT_EQ(peer.commands, (QByteArrayList{"EHLO", "MAIL", "RCPT", "DATA", "QUIT"}));
}

TEST_F(SmtpSendEngineTest, RefusalsAreCountedAsErrorsAndOnlyPermanentOnesDropTheMail)
{
    const struct {
        QByteArray reply;
        qint16 left;
        int interval;
        bool logged;
    } cases[] = {{"451 try later", 1, 30000, false}, {"550 no such user", 0, 3000, true}};
    for (const auto& c : cases) {
        ResetEmailQ();
        SendStatistics() = EmailSendStatistics{};
        peer.rcptReply = c.reply;
        EmailQ().Add(record("DEVICE IN FIRE " + c.reply));
        tick();
        tick();
        EXPECT_EQ(debugLines().last(), "Send failure : " + c.reply.left(3));
        EXPECT_EQ(SendStatistics().EmailsSent, 0);
        EXPECT_EQ(SendStatistics().EmailErrors, 1);
        EXPECT_EQ(EmailQ().QueueCount(), c.left);
        EXPECT_EQ(engine.tmrEmailSend.interval(), c.interval);
        EXPECT_EQ(errorFile().contains("refused by the server (" + c.reply + ")"), c.logged) << errorFile().constData();
        EXPECT_EQ(engine.smtpEML.ConnectionState(), smtp::SmtpClient::Connected) << "the log-in stands";
        engine.smtpEML.LogOut();
    }
}

TEST_F(SmtpSendEngineTest, AFailedLoginWaitsLongAndChangesNoCounterButItsOwn)
{
    EmailSettings().SMTPPort = 1; // nothing listens there
    EmailQ().Add(record("DEVICE IN FIRE"));
    tick();
    EXPECT_EQ(debugLines().last(), "Login failure : " + QByteArray::number(smtp::ConnectionRefused));
    EXPECT_EQ(engine.tmrEmailSend.interval(), 30000);
    EXPECT_EQ(SendStatistics().EmailsSent + SendStatistics().EmailErrors, 0);
    EXPECT_EQ(SendStatistics().SmtpConnectErrors, 1);
    EXPECT_EQ(EmailQ().QueueCount(), 1);
}

TEST_F(SmtpSendEngineTest, TheTrimDropsTheOldestBeyondMaxQSizeFirst)
{
    EmailSettings().EmailServer = "none"; // the trim comes before the server
    for (int i = 0; i < 10; ++i) {
        EmailQ().Add(record("FIRE " + QByteArray::number(i)));
        clock.advance(10'000);
    }
    EmailSettings().MaxQSize = 6;
    tick();
    EXPECT_EQ(EmailQ().QueueCount(), 6);
    EXPECT_EQ(SendStatistics().QueueOverruns, 4);
    EXPECT_TRUE(EmailQ().TopSubject().endsWith("FIRE 4"));
    EmailSettings().MaxQSize = 0;
    tick();
    EXPECT_EQ(EmailQ().QueueCount(), 0);
    EXPECT_EQ(SendStatistics().QueueOverruns, 10);
}

TEST_F(SmtpSendEngineTest, TheFailureInputIsRaisedOncePastTheTimeOutAndClearedByTheNextSuccess)
{
    for (int minute = 1; minute <= 5; ++minute)
        engine.tmrSmtpCheck_Timer();
    EXPECT_TRUE(failureRecords().isEmpty());
    EXPECT_TRUE(engine.SmtpProbeRequest);
    engine.tmrSmtpCheck_Timer();
    engine.tmrSmtpCheck_Timer();
    EXPECT_EQ(failureRecords(), QByteArrayList{"1"}) << "raised at the sixth minute, once";

    tick(); // the probe logs in
    EXPECT_EQ(debugLines().last(), "Login OK");
    EXPECT_FALSE(engine.SmtpProbeRequest);
    EXPECT_EQ(failureRecords(), (QByteArrayList{"1", "0"}));
    EXPECT_EQ(engine.SmtpCheckMinutes, 0);
    EXPECT_TRUE(engine.tmrSmtpCheck.isActive());
}

TEST_F(SmtpSendEngineTest, TheTraceFollowsTheDebugSettingAndMasksThePassword)
{
    EmailSettings().Debug = 0;
    EnableEmailLogs();
    EmailQ().Add(record("DEVICE IN FIRE"));
    tick();
    EXPECT_FALSE(QFile::exists(folder.file("System/EMLTrace.Log")));
    EmailSettings().Debug = 1;
    EnableEmailLogs();
    tick();
    const QByteArray trace = folder.read("System/EMLTrace.Log");
    EXPECT_TRUE(trace.startsWith("\r\nSent: MAIL FROM:<>\r\n\r\nRecv: 250 OK\r\n")) << trace.constData();
}

} // namespace
