// The mail component's deadlines against a slow server on a loopback
// port: a slow answer is waited for as long as its step allows, a large
// message as long as the server keeps taking it, and a server that stops
// is given up on at the step's own deadline, the time-out saying which.
#include "platform/mail/SmtpClient.h"
#include "support/Pump.h"
#include "support/TempProgramFolder.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <gtest/gtest.h>
#include <optional>

namespace {

// Answers at once, but for what a case slows down: the command it never
// answers, the final dot answered after dotDelayMs (-1 never), and the
// reading throttled to bytesPerTick every 20 ms (0: as it comes).
class SlowSmtp : public QObject {
public:
    QByteArray silentAt;
    int dotDelayMs = 0;
    qint64 bytesPerTick = 0;
    bool taken = false;

    SlowSmtp()
    {
        server.listen(QHostAddress::LocalHost, 0);
        connect(&server, &QTcpServer::newConnection, this, [this] {
            socket = server.nextPendingConnection();
            if (bytesPerTick > 0) {
                // A small window of its own, so the client's data waits in
                // the client, not here.
                socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 32 * 1024);
                socket->setReadBufferSize(bytesPerTick);
                connect(&reader, &QTimer::timeout, this, [this] { take(bytesPerTick); });
                reader.start(20);
            } else {
                connect(socket, &QTcpSocket::readyRead, this, [this] { take(-1); });
            }
            socket->write("220 ready\r\n");
        });
    }

    void take(qint64 most)
    {
        if (!socket)
            return;
        const QByteArray data = most < 0 ? socket->readAll() : socket->read(most);
        if (inData) {
            // The client waits for the answer after the final dot: it ends what came.
            tail = (tail + data).right(5);
            if (tail == "\r\n.\r\n") {
                inData = false;
                taken = true;
                if (dotDelayMs >= 0)
                    QTimer::singleShot(dotDelayMs, socket, [this] { socket->write("250 taken\r\n"); });
            }
            return;
        }
        lines += data;
        qsizetype end;
        while ((end = lines.indexOf("\r\n")) >= 0) {
            const QByteArray line = lines.left(end);
            lines.remove(0, end + 2);
            if (!silentAt.isEmpty() && line.startsWith(silentAt))
                continue;
            if (line.startsWith("DATA")) {
                // The client waits for the go-ahead before the message.
                inData = true;
                tail = "\r\n";
                socket->write("354 go on\r\n");
                return;
            }
            socket->write(line.startsWith("EHLO") ? "250 hello\r\n" : "250 OK\r\n");
        }
    }

    QTcpServer server;
    QTcpSocket* socket = nullptr;
    QTimer reader;
    QByteArray lines, tail;
    bool inData = false;
};

struct Outcome {
    int error = -1;
    QByteArray text;
    qint64 ms = 0;
};

// Logs in, sends the message and waits for the send's end.
Outcome sendThrough(SlowSmtp& server, const smtp::Deadlines& deadlines, const smtp::Message& message)
{
    smtp::SmtpClient client;
    std::optional<Outcome> outcome;
    QElapsedTimer clock;
    QObject::connect(&client, &smtp::SmtpClient::Finished, [&](int error, const QByteArray& text) {
        if (client.ConnectionState() == smtp::SmtpClient::Connected && !clock.isValid()) {
            clock.start();
            client.Send(message);
            return;
        }
        outcome = Outcome{error, text, clock.isValid() ? clock.elapsed() : 0};
    });
    smtp::Login login;
    login.server = "127.0.0.1";
    login.port = server.server.serverPort();
    login.deadlines = deadlines;
    client.LogIn(login);
    EXPECT_TRUE(PumpUntil([&] { return outcome.has_value(); }, 60000));
    return outcome.value_or(Outcome{});
}

TEST(SmtpClientDeadlines, EachStepWaitsAsLongAsItsOwnDeadlineAndProgressRenewsIt)
{
    EnsureApplication(); // the slow server's sockets need the application's loop
    TempProgramFolder folder;
    QByteArray report;
    for (int row = 0; report.size() < 6'000'000; ++row)
        report += "row " + QByteArray::number(row * 7919 % 100003) + ";FIRE ALARM;North Wing\r\n";
    folder.write("report.csv", report);
    folder.write("body.txt", "FIRE ALARM\r\n");
    smtp::Message small;
    small.To = "chief@site.org";
    small.TextFile = folder.file("body.txt");
    smtp::Message large = small;
    large.AttachmentFile = folder.file("report.csv"); // 8 MB as it goes

    // Short replies, a longer wait for the final dot, as the standard has it.
    smtp::Deadlines d;
    d.replyMs = 1000;
    d.dataBlockMs = 2000;
    d.finalDotMs = 4000;

    const struct {
        const char* what;
        smtp::Message message;
        QByteArray silentAt;
        int dotDelayMs;
        qint64 bytesPerTick;
        int error;
        QByteArray timedOutText;
    } cases[] = {
        {"the final dot answered past the reply deadline, within its own", small, {}, 2500, 0, smtp::NoError, {}},
        {"a large message read slowly, longer than one data block's deadline", large, {}, 0, 40 * 1024, smtp::NoError, {}},
        {"the final dot never answered", small, {}, -1, 0, smtp::TimedOut, "no answer to the message's final dot within 4 s"},
        {"RCPT never answered", small, "RCPT", 0, 0, smtp::TimedOut, "no answer to RCPT within 1 s"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        SlowSmtp server;
        server.silentAt = c.silentAt;
        server.dotDelayMs = c.dotDelayMs;
        server.bytesPerTick = c.bytesPerTick;
        const Outcome outcome = sendThrough(server, d, c.message);
        EXPECT_EQ(outcome.error, c.error) << outcome.text.constData();
        EXPECT_EQ(outcome.text, c.timedOutText);
        if (c.error == smtp::NoError)
            EXPECT_TRUE(server.taken);
        if (c.bytesPerTick > 0)
            EXPECT_GT(outcome.ms, d.dataBlockMs) << "the server took longer than one deadline to read it";
    }
}

} // namespace
