// The send engine's ticks driven one by one against a scripted SMTP peer
// on a loopback port: intervals, debug lines, statistics, the queue's trim,
// refusals temporary and permanent, and the supervision's host input.
#include "EMLFixture.h"

#include "EML_NWM/EMLRender.h"
#include "EML_NWM/SmtpSendEngine.h"
#include "platform/halvex/HostFiles.h"
#include "support/Pump.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>

#include <functional>

namespace {

constexpr QFileDevice::Permissions OthersRights = QFileDevice::ReadGroup | QFileDevice::WriteGroup
                                                  | QFileDevice::ReadOther | QFileDevice::WriteOther;

// Answers every command with a fixed reply: MAIL with mailReply, RCPT with
// the address's own reply or rcptReply, the message's end with endReply,
// or, for a message whose text holds troubleFor, with troubleReply (empty:
// the connection closed with no answer). Notes the recipients of every
// message it takes and the subject of every message that reached its end.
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
                    const QByteArray answer = reply(line);
                    if (answer == Hangup) {
                        s->disconnectFromHost();
                        return;
                    }
                    if (!answer.isEmpty())
                        s->write(answer + "\r\n");
                }
            });
        });
    }
    QByteArray reply(const QByteArray& line)
    {
        if (inData) {
            inData = line != ".";
            if (inData) {
                if (line.startsWith("Subject: "))
                    subject = line.mid(9);
                body += line;
                return {};
            }
            subjects << subject;
            const bool trouble = !troubleFor.isEmpty() && body.contains(troubleFor);
            const QByteArray answer = !trouble ? endReply : troubleReply.isEmpty() ? QByteArray(Hangup) : troubleReply;
            if (answer.startsWith('2') || answer == Hangup)
                taken << accepted;
            return answer;
        }
        commands << line.left(4);
        if (line.startsWith("EHLO"))
            return "250 hello";
        if (line.startsWith("MAIL")) {
            accepted.clear();
            return mailReply;
        }
        if (line.startsWith("RCPT")) {
            const QByteArray address = line.mid(9, line.size() - 10);
            const QByteArray answer = rcptReplies.value(address, rcptReply);
            if (answer.startsWith('2'))
                accepted << address;
            return answer;
        }
        if (line.startsWith("DATA")) {
            inData = true;
            body.clear();
            return "354 go on";
        }
        return line.startsWith("QUIT") ? "221 bye" : "250 OK";
    }
    static constexpr char Hangup[] = "<hang up>";
    QTcpServer server;
    QByteArray buffer, mailReply = "250 OK", rcptReply = "250 OK", endReply = "250 taken";
    QByteArray troubleFor, troubleReply, body, subject;
    QByteArrayList subjects;
    QMap<QByteArray, QByteArray> rcptReplies;
    QByteArrayList commands, accepted;
    QList<QByteArrayList> taken; // the recipients of each message taken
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
        ASSERT_TRUE(PumpUntil([&] { return !engine.TickRunning(); }, 30000));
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
    PumpUntil([&] { return peer.commands.size() >= 5; }, 30000);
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

// Each e-mail the trim drops is named in the error file: nothing goes
// unnoticed but for a counter.
TEST_F(SmtpSendEngineTest, TheTrimDropsTheOldestBeyondMaxQSizeFirstEachWithAnErrorLine)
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
    const auto droppedLines = [&](int fire, const char* maxQSize) {
        return errorFile().count("Email for group 3 \"" + EmailQ().Entries().value(0).EmailSubject.chopped(1)
                                 + QByteArray::number(fire) + "\" dropped: the queue held more than MaxQSize ("
                                 + maxQSize + ") e-mails");
    };
    for (int fire = 0; fire < 10; ++fire)
        EXPECT_EQ(droppedLines(fire, "6"), fire < 4 ? 1 : 0) << fire << errorFile().constData();
    EmailSettings().MaxQSize = 0;
    const QByteArray subject = EmailQ().TopSubject();
    tick();
    EXPECT_EQ(EmailQ().QueueCount(), 0);
    EXPECT_EQ(SendStatistics().QueueOverruns, 10);
    EXPECT_EQ(errorFile().count("\" dropped: the queue held more than MaxQSize (0) e-mails"), 6);
    EXPECT_TRUE(errorFile().contains("Email for group 3 \"" + subject + "\" dropped")) << errorFile().constData();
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

// The last run may have left the input raised at the host, and its flag
// ended with it: the first e-mail that goes after a start clears the
// input, though this run never raised it; the next ones say nothing.
TEST_F(SmtpSendEngineTest, TheFirstMailToGoAfterAStartClearsTheInputTheLastRunMayHaveLeftRaised)
{
    for (const QByteArray text : {"FIRE ONE", "FIRE TWO"}) {
        SCOPED_TRACE(text.constData());
        EmailQ().Add(record(text));
        for (int i = 0; i < 3 && EmailQ().QueueCount() > 0; ++i)
            tick();
        ASSERT_EQ(EmailQ().QueueCount(), 0) << debugLog().constData();
        EXPECT_EQ(failureRecords(), QByteArrayList{"0"});
        EXPECT_FALSE(engine.SmtpFailureRaised);
    }
    // Raised again in this run, it is cleared as ever.
    for (int minute = 1; minute <= 6; ++minute)
        engine.tmrSmtpCheck_Timer();
    EmailQ().Add(record("FIRE THREE"));
    for (int i = 0; i < 3 && EmailQ().QueueCount() > 0; ++i)
        tick();
    EXPECT_EQ(failureRecords(), (QByteArrayList{"0", "1", "0"}));
}

// Whatever keeps the mail back while an e-mail waits raises the input once
// SmtpTimeout minutes pass without one going, though the server may take
// every log-in; the e-mail stays, and only its going clears the input: a
// log-in alone is no sign that mail flows.
TEST_F(SmtpSendEngineTest, MailHeldBackPastTheTimeOutRaisesTheInputAndTheNextMailToGoClearsIt)
{
    const quint16 port = peer.server.serverPort();
    const QString textBody = folder.file("Temp/Html.txt");
    folder.write("elsewhere.txt", "kept");
    const struct {
        const char* what;
        std::function<void()> holdBack, letGo;
    } cases[] = {
        {"no connection", [] { EmailSettings().SMTPPort = 1; }, [port] { EmailSettings().SMTPPort = port; }},
        {"every recipient refused for now", [&] { peer.rcptReply = "451 try later"; },
         [&] { peer.rcptReply = "250 OK"; }},
        {"a report's body file that cannot be written",
         [&] {
             QFile::remove(textBody); // the body of the mail before
             ASSERT_TRUE(QFile::link(folder.file("elsewhere.txt"), textBody));
         },
         [&] { ASSERT_TRUE(QFile::remove(textBody)); }},
    };
    group(3, "", {"chief@site.org"}); // a text body: Temp/Html.txt
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = failureRecords().size();
        const auto records = [&] { return failureRecords().mid(before); };
        c.holdBack();
        // An alarm's body goes from memory, whatever its scratch file does;
        // a report's goes from its files.
        if (QByteArray(c.what).contains("report"))
            EmailQ().AddReport(702, 3, 0, 0);
        else
            EmailQ().Add(record(QByteArray("FIRE ") + c.what));
        const QByteArray subject = EmailQ().TopSubject();
        for (int minute = 1; minute <= 7; ++minute) {
            tick();
            tick();
            engine.tmrSmtpCheck_Timer();
            EXPECT_EQ(records(), minute <= 5 ? QByteArrayList{} : QByteArrayList{"1"}) << "minute " << minute;
        }
        EXPECT_EQ(EmailQ().QueueCount(), 1);
        EXPECT_EQ(peer.subjects.count(subject), 0);

        c.letGo();
        for (int i = 0; i < 3 && EmailQ().QueueCount() > 0; ++i) {
            tick();
            EXPECT_EQ(records(), EmailQ().QueueCount() == 0 ? (QByteArrayList{"1", "0"}) : QByteArrayList{"1"});
        }
        EXPECT_EQ(EmailQ().QueueCount(), 0);
        EXPECT_EQ(peer.subjects.count(subject), 1);
        EXPECT_EQ(folder.read("elsewhere.txt"), "kept");
        engine.smtpEML.LogOut();
    }
}

// An alarm's body goes from memory: a scratch file the disk refuses holds
// back no alarm. The refusal is said once, naming the first alarm it met,
// and its end once.
TEST_F(SmtpSendEngineTest, AnAlarmWhoseScratchFileIsRefusedGoesFromMemory)
{
    folder.write("Temp/Html.tmp/inside", "a folder in the way");
    for (const char* text : {"FIRE A", "FIRE B", "FIRE C"}) {
        EmailQ().Add(record(text));
        clock.advance(10'000);
    }
    for (int i = 0; i < 8 && EmailQ().QueueCount() > 0; ++i)
        tick();
    EXPECT_EQ(EmailQ().QueueCount(), 0);
    EXPECT_EQ(peer.subjects.size(), 3);
    const QByteArray refused = "The e-mail body's scratch file \\Temp\\Html.tmp can't be written (";
    EXPECT_EQ(errorFile().count(refused), 1) << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("): the alarm \"FIRE A\" for group 3 goes from memory")) << errorFile().constData();
    EXPECT_FALSE(debugLog().contains("Logout on error"));

    ASSERT_TRUE(QDir(folder.file("Temp/Html.tmp")).removeRecursively());
    EmailQ().Add(record("FIRE D"));
    for (int i = 0; i < 4 && EmailQ().QueueCount() > 0; ++i)
        tick();
    EXPECT_EQ(peer.subjects.size(), 4);
    EXPECT_EQ(errorFile().count("The e-mail body's scratch file \\Temp\\Html.tmp is written again"), 1)
        << errorFile().constData();
    EXPECT_TRUE(folder.read("Temp/Html.tmp").contains("FIRE D"));
    engine.smtpEML.LogOut();
}

// An e-mail that cannot be made (a report whose file the disk refuses) is
// tried before the log-in, so the try costs none; its line names it. Made
// once it can be, it goes.
TEST_F(SmtpSendEngineTest, AnEmailThatCannotBeMadeCostsNoLogInAndItsLineNamesIt)
{
    folder.write("Temp/Html.tmp/inside", "a folder in the way");
    EmailQ().AddReport(702, 3, 0, 0);
    const QByteArray subject = EmailQ().TopSubject();
    tick();
    tick();
    EXPECT_EQ(engine.tmrEmailSend.interval(), 30000);
    EXPECT_TRUE(peer.commands.isEmpty()) << peer.commands.join(' ').constData();
    EXPECT_FALSE(debugLog().contains("Logout on error"));
    const QByteArray waits =
        "in procedure tmrEmailSend_Timer of Form frmMaivel: the e-mail of the report \"" + subject + "\" for group 3 waits";
    EXPECT_EQ(errorFile().count(waits), 1) << "one line an episode\n" << errorFile().constData();

    ASSERT_TRUE(QDir(folder.file("Temp/Html.tmp")).removeRecursively());
    tick();
    tick();
    EXPECT_EQ(peer.subjects, QByteArrayList{subject});
    EXPECT_EQ(EmailQ().QueueCount(), 0);
    EXPECT_EQ(errorFile().count(waits), 1) << errorFile().constData();
    engine.smtpEML.LogOut();
}

// An e-mail that cannot be made is tried at every tick: its line is said
// once an episode, with one more when it is made at last.
TEST_F(SmtpSendEngineTest, AnEmailThatCannotBeMadeIsSaidOnceAnEpisode)
{
    folder.write("Temp/Html.tmp/inside", "a folder in the way");
    EmailQ().AddReport(702, 3, 0, 0);
    const QByteArray report = "the report \"" + EmailQ().TopSubject() + "\" for group 3";
    for (int i = 0; i < 3; ++i)
        tick();
    EXPECT_EQ(errorFile().count("tmrEmailSend_Timer"), 1) << errorFile().constData();
    EXPECT_EQ(errorFile().count("the e-mail of " + report + " waits; it is made again at every try, and a line says "
                                                             "when it is"),
              1)
        << errorFile().constData();

    ASSERT_TRUE(QDir(folder.file("Temp/Html.tmp")).removeRecursively());
    tick();
    EXPECT_EQ(errorFile().count("The e-mail of " + report + " is made now, after it could not be made 3 times"), 1)
        << errorFile().constData();
    tick();
    EXPECT_EQ(peer.subjects.size(), 1);
    engine.smtpEML.LogOut();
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
    EXPECT_EQ(QFile::permissions(folder.file("System/EMLTrace.Log")) & OthersRights, 0) << "it holds the addresses";

    // A trace an older run left readable by all is made private.
    ASSERT_TRUE(QFile::setPermissions(folder.file("System/EMLTrace.Log"),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    EmailQ().Add(record("DEVICE IN FIRE AGAIN"));
    tick();
    EXPECT_EQ(QFile::permissions(folder.file("System/EMLTrace.Log")) & OthersRights, 0);
}

// A trace whose name is a link (another account may plant one) is not
// written through: one error line names it, and the mails go.
TEST_F(SmtpSendEngineTest, ATraceNamedByALinkIsNotWrittenThroughOneLineSaysSoAndTheMailsGo)
{
    folder.write("elsewhere.txt", "kept");
    ASSERT_TRUE(QDir().mkpath(folder.file("System")));
    ASSERT_TRUE(QFile::link(folder.file("elsewhere.txt"), folder.file("System/EMLTrace.Log")));
    EmailSettings().Debug = 1;
    EnableEmailLogs();
    EmailQ().Add(record("DEVICE IN FIRE"));
    EmailQ().Add(record("DEVICE IN FAULT"));
    for (int i = 0; i < 4 && EmailQ().QueueCount() > 0; ++i)
        tick();
    EXPECT_EQ(EmailQ().QueueCount(), 0);
    EXPECT_EQ(peer.subjects.size(), 2);
    EXPECT_EQ(folder.read("elsewhere.txt"), "kept");
    EXPECT_TRUE(QFileInfo(folder.file("System/EMLTrace.Log")).isSymLink());
    EXPECT_EQ(errorFile().count("Email trace not written, the mail goes on: "), 1) << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("EMLTrace.Log: ")) << errorFile().constData();
}

// A send the server leaves without an answer (here it hangs up after the
// message's final dot) is a connection failure, with its error line: no
// contact for the supervision, though every log-in succeeds, so the input
// is raised once the minutes pass SmtpTimeout; the server's next answer
// to a send clears it. The e-mail stays, as the server may not have it.
TEST_F(SmtpSendEngineTest, ASendLeftWithoutAnswerIsAConnectionFailureThatRaisesTheInput)
{
    peer.troubleFor = "DEVICE IN FIRE";
    EmailQ().Add(record("DEVICE IN FIRE"));
    const QByteArray subject = EmailQ().TopSubject();
    for (int minute = 1; minute <= 6; ++minute) {
        tick(); // logs in
        tick(); // sends; the server hangs up
        engine.tmrSmtpCheck_Timer();
    }
    EXPECT_EQ(failureRecords(), QByteArrayList{"1"});
    EXPECT_EQ(debugLines().count("Send failure : " + QByteArray::number(smtp::NetworkFailure)), 6);
    EXPECT_EQ(SendStatistics().SmtpConnectErrors, 6);
    EXPECT_EQ(SendStatistics().EmailErrors, 6);
    EXPECT_EQ(EmailQ().QueueCount(), 1);
    EXPECT_EQ(errorFile().count("Email for group 3 \"" + subject + "\": no answer from the server ("
                                + QByteArray::number(smtp::NetworkFailure) + " "),
              6)
        << errorFile().constData();

    peer.troubleFor.clear();
    tick();
    EXPECT_EQ(failureRecords(), QByteArrayList{"1"}) << "a log-in alone is no sign the server takes mail";
    tick();
    EXPECT_EQ(debugLines().last(), "Email Sent to group 3");
    EXPECT_EQ(EmailQ().QueueCount(), 0);
    EXPECT_EQ(failureRecords(), (QByteArrayList{"1", "0"}));
}

// An e-mail that fails to go twice in a row goes behind the others, named
// in the error file, so the alarms queued after it go; its turn comes
// again after them, and it is never dropped.
TEST_F(SmtpSendEngineTest, AnEmailFailingTwiceInARowGoesBehindTheOthers)
{
    const struct {
        const char* what;
        QByteArray reply; // to its final dot; empty: the server hangs up
        QByteArray why;
    } cases[] = {
        {"left without an answer", {}, QByteArray::number(smtp::NetworkFailure) + " "},
        {"refused for now", "451 try later", "451 try later"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetEmailQ();
        folder.write("System/EMLNWM.Err", "");
        peer.subjects.clear();
        peer.troubleFor = "FIRE A";
        peer.troubleReply = c.reply;
        for (const char* text : {"FIRE A", "FIRE B", "FIRE C"}) {
            EmailQ().Add(record(text));
            clock.advance(10'000);
        }
        const QByteArray subjectA = EmailQ().TopSubject();
        for (int i = 0; i < 12 && peer.subjects.size() < 4; ++i)
            tick();
        QByteArrayList order;
        for (const QByteArray& subject : peer.subjects)
            order << subject.right(6);
        EXPECT_EQ(order, (QByteArrayList{"FIRE A", "FIRE A", "FIRE B", "FIRE C"}));
        EXPECT_EQ(errorFile().count("Email for group 3 \"" + subjectA + "\" not sent at 2 tries in a row (last: " + c.why),
                  1)
            << errorFile().constData();
        EXPECT_TRUE(errorFile().contains("): put behind the 2 other e-mails waiting"));
        ASSERT_EQ(EmailQ().QueueCount(), 1);
        EXPECT_EQ(EmailQ().TopSubject(), subjectA);
        EXPECT_EQ(EmailQ().Top().EmailTries, 0) << "its count starts again behind the others";

        peer.troubleFor.clear();
        for (int i = 0; i < 4 && EmailQ().QueueCount() > 0; ++i)
            tick();
        EXPECT_EQ(EmailQ().QueueCount(), 0);
        EXPECT_EQ(peer.subjects.last(), subjectA);
        engine.smtpEML.LogOut();
    }
}

// A group of three where the server refuses some: the others get the
// e-mail, each refused address is logged by its own name, one refused for
// now gets it at the next try, and the e-mail counts as sent only when
// someone got it.
TEST_F(SmtpSendEngineTest, ARefusedRecipientLosesOnlyItsOwnCopy)
{
    const QByteArray chief = "chief@site.org", deputy = "deputy@site.org", clerk = "clerk@site.org";
    const struct {
        const char* what;
        QMap<QByteArray, QByteArray> replies;
        QByteArrayList firstTaken;
        QByteArrayList permanentlyRefused;
        qint32 sent, errors;
        QByteArrayList laterTaken; // at the next try, when the entry stays
    } cases[] = {
        {"one refused for good", {{deputy, "550 no such user"}}, {chief, clerk}, {deputy}, 1, 0, {}},
        {"one refused for now", {{deputy, "451 mailbox busy"}}, {chief, clerk}, {}, 1, 0, {deputy}},
        {"all refused for good", {{chief, "550 no"}, {deputy, "550 no"}, {clerk, "553 no"}}, {}, {chief, deputy, clerk},
         0, 1, {}},
        {"one for good, the others for now", {{chief, "550 no"}, {deputy, "452 full"}, {clerk, "450 busy"}}, {},
         {chief}, 0, 1, {deputy, clerk}},
    };
    group(3, "", {chief, deputy, clerk});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ResetEmailQ();
        SendStatistics() = EmailSendStatistics{};
        folder.write("System/EMLNWM.Err", "");
        peer.taken.clear();
        peer.rcptReplies = c.replies;
        EmailQ().Add(record(QByteArray("FIRE ") + c.what));
        tick();
        tick();
        EXPECT_EQ(peer.taken, c.firstTaken.isEmpty() ? QList<QByteArrayList>{} : QList<QByteArrayList>{c.firstTaken});
        EXPECT_EQ(SendStatistics().EmailsSent, c.sent);
        EXPECT_EQ(SendStatistics().EmailErrors, c.errors);
        const QByteArray errors = errorFile();
        for (const QByteArray& address : {chief, deputy, clerk}) {
            const QByteArray line = "Email for group 3 to " + address + " refused by the server (";
            EXPECT_EQ(errors.contains(line), c.permanentlyRefused.contains(address)) << address.constData() << errors.constData();
        }
        ASSERT_EQ(EmailQ().QueueCount(), c.laterTaken.isEmpty() ? 0 : 1);
        if (c.laterTaken.isEmpty()) {
            engine.smtpEML.LogOut();
            continue;
        }
        peer.rcptReplies.clear();
        peer.taken.clear();
        tick();
        EXPECT_EQ(peer.taken, QList<QByteArrayList>{c.laterTaken}) << "the addresses still owed only";
        EXPECT_EQ(EmailQ().QueueCount(), 0);
        engine.smtpEML.LogOut();
    }
}

// A server that refuses the sender (wants a log-in, denies relaying)
// refuses every message: the e-mail waits, the failure is reported once,
// the supervision counts it as no contact, and the e-mail goes once the
// server takes mail again.
TEST_F(SmtpSendEngineTest, ARefusedSenderKeepsTheQueueAndCountsAsNoContact)
{
    EmailSettings().From = "maivel@site.org";
    peer.mailReply = "530 Authentication required";
    EmailQ().Add(record("DEVICE IN FIRE"));
    for (int minute = 1; minute <= 6; ++minute) {
        tick(); // logs in
        tick(); // the sender is refused
        engine.tmrSmtpCheck_Timer();
    }
    EXPECT_EQ(debugLines().count("Send failure : 530"), 6);
    EXPECT_EQ(EmailQ().QueueCount(), 1);
    EXPECT_EQ(engine.tmrEmailSend.interval(), 30000);
    EXPECT_EQ(engine.smtpEML.ConnectionState(), smtp::SmtpClient::NotConnectedState) << "logged out as after a failed log-in";
    EXPECT_EQ(SendStatistics().EmailsSent + SendStatistics().EmailErrors, 0);
    EXPECT_EQ(SendStatistics().SmtpConnectErrors, 6);
    EXPECT_EQ(errorFile().count("Sender <maivel@site.org> refused by the server (530 Authentication required): the "
                                "e-mails stay queued until it takes mail again"),
              1)
        << errorFile().constData();
    EXPECT_EQ(failureRecords(), QByteArrayList{"1"});

    peer.mailReply = "250 OK";
    tick();
    EXPECT_EQ(failureRecords(), QByteArrayList{"1"}) << "a log-in alone is no sign the server takes mail";
    tick();
    EXPECT_EQ(debugLines().last(), "Email Sent to group 3");
    EXPECT_EQ(peer.taken.size(), 1);
    EXPECT_EQ(EmailQ().QueueCount(), 0);
    EXPECT_EQ(failureRecords(), (QByteArrayList{"1", "0"}));
    EXPECT_EQ(engine.SmtpCheckMinutes, 0);
}

// Only a refusal of the message itself drops it, and only a lasting one.
TEST_F(SmtpSendEngineTest, ARefusalOfTheMessageDropsItOnlyForGood)
{
    group(3, "", {"chief@site.org", "deputy@site.org"});
    const struct {
        QByteArray reply;
        qint16 left;
    } cases[] = {{"451 try again", 1}, {"554 content rejected", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply.constData());
        ResetEmailQ();
        peer.endReply = c.reply;
        EmailQ().Add(record("FIRE " + c.reply));
        tick();
        tick();
        EXPECT_EQ(EmailQ().QueueCount(), c.left);
        EXPECT_EQ(errorFile().contains("Email for group 3 to chief@site.org, deputy@site.org refused by the server (" + c.reply
                                       + "): removed from the queue"),
                  c.left == 0)
            << errorFile().constData();
        engine.smtpEML.LogOut();
    }
}

} // namespace
