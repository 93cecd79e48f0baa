// Garbage from the host's side: records and command files that are not
// what they claim, sent by the host simulator, and lines on the host link
// itself that break its format, sent by a host played by the test. Each is
// skipped with a line in the error file; the events after it are mailed
// and the link goes on, or is made again.
#include "FaultMaivelFixture.h"

#include "platform/hostlink/HostLinkCodec.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <algorithm>

namespace {

struct MaivelHostLinkFaultE2E : FaultMaivelFixture {
    qsizetype errorsSince(qsizetype from, const QByteArray& text) const { return errors().mid(from).count(text); }
};

// The host played by the test on the host link's socket, so that it can
// send what no host would. Only the newest connection counts.
class PlayedHost {
public:
    explicit PlayedHost(const QString& socketPath)
    {
        server_.listen(socketPath);
        QObject::connect(&server_, &QLocalServer::newConnection, &server_, [this] {
            client_ = server_.nextPendingConnection();
            ++connections_;
            received_.clear();
            QObject::connect(client_, &QLocalSocket::readyRead, client_, [this, c = client_] {
                if (c == client_)
                    received_ += c->readAll();
            });
        });
    }
    bool listening() const { return server_.isListening(); }
    int connections() const { return connections_; }
    bool connected() const { return client_ && client_->state() == QLocalSocket::ConnectedState; }
    void write(const QByteArray& bytes) { client_->write(bytes); }
    void send(const QByteArrayList& fields) { write(hostlink::EncodeLine(fields)); }
    // Waits for a line of the newest connection, as the codec writes it.
    bool waitForLine(const QByteArrayList& fields, int ms = 30000)
    {
        return PumpUntil([&] { return received_.contains(hostlink::EncodeLine(fields)); }, ms);
    }

private:
    QLocalServer server_;
    QLocalSocket* client_ = nullptr;
    QByteArray received_;
    int connections_ = 0;
};

TEST_F(MaivelHostLinkFaultE2E, GarbageRecordsAndCommandFilesAreLoggedAndSkippedAndTheEventsAfterThemAreMailed)
{
    struct Case {
        const char* what;
        QByteArray text;       // as the simulator's script writes it
        QByteArray errorLine;  // in the error file; "" for none
    };
    QByteArray everyByte;
    for (int c = 1; c < 256; ++c)
        if (c != 0xCA)
            everyByte += "\\x" + QByteArray::number(c, 16).rightJustified(2, '0');
    folder.write("Temp/Noise.mtx", QByteArray(3000, '\x9C') + "\r\n\0\0\0");
    const QList<Case> cases = {
        {"an event record of three fields", "EMX:FIRE\\xCAthree\\xCAfields\\xCA", "event record of 4 field(s) skipped"},
        {"an event record of nothing", "EMX:", "event record of 1 field(s) skipped"},
        {"every byte in an event's texts", "EMX:05/11/2012\\xCA09:00\\xCAFIRE " + everyByte + "\\xCA\\x00\\xCA\\xFF\\xCA"
                                               + everyByte + "\\xCA" + everyByte + "\\xCA\\xCA" + everyByte + "\\xCA",
         ""},
        {"an event text of 100,000 bytes", "EMX:05/11/2012\\xCA09:00\\xCAFIRE " + QByteArray(100000, 'W')
                                               + "\\xCA0\\xCA0\\xCAHall\\xCA1-3-6/0\\xCA\\xCANode\\xCA",
         ""},
        {"a command file of noise", "MTX:" + folder.file("Temp/Noise.mtx").toUtf8(), "Noise.mtx"},
        {"a command file that is missing", "MTX:" + folder.file("Temp/Gone.mtx").toUtf8(), "Gone.mtx"},
        {"an unknown verb", "XYZ:\\x01\\x02", ""},
    };
    SmtpPeer server;
    settings(server.port());
    startHostAndMaivel();
    QByteArrayList after;
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const qsizetype errorsBefore = errors().size();
        const qsizetype linesBefore = host->lines().size();
        host->say("send 0 " + c.text);
        ASSERT_TRUE(PumpUntil([&] { return host->indexOf("REPLY 0 NAK:", linesBefore) >= 0; }, 30000))
            << host->lines().mid(linesBefore).join('\n').left(3000).constData();
        if (!c.errorLine.isEmpty()) {
            EXPECT_TRUE(PumpUntil([&] { return errorsSince(errorsBefore, c.errorLine) > 0; }, 30000))
                << errors().mid(errorsBefore).constData();
        }
        after << "FIRE AFTER " + QByteArray::number(i);
        sendEvent(after.last());
    }
    ASSERT_TRUE(PumpUntil([&] { return missing(server, after).isEmpty() && drained(); }, 60000))
        << show(missing(server, after)) << "\n"
        << debugLog().right(3000).constData();
    for (const QByteArray& text : after)
        EXPECT_EQ(mailsOf(server, text), 1) << text.constData();
    EXPECT_EQ(server.mails().size(), after.size() + 2) << "the fires with every byte and with the long text too";
    EXPECT_FALSE(errors().contains("refused by the server")) << errors().constData();
    EXPECT_EQ(maivel->process().state(), QProcess::Running);
}

TEST_F(MaivelHostLinkFaultE2E, BrokenLinesOnTheHostLinkAreSkippedAndAnEndlessOneDropsTheLinkUntilTheHostAsksAgain)
{
    SmtpPeer server;
    settings(server.port());
    folder.write("Temp/Current.Nwm", "[DDEChannel]\r\n507=0\r\n");
    PlayedHost played(folder.file("Temp/ZEK1 Alarm Manager.dde"));
    ASSERT_TRUE(played.listening());
    maivel = std::make_unique<TestProcess>(TestBuildDir() + "/EML_NWM/Maivel");
    maivel->process().setProcessEnvironment(environment());
    maivel->process().start();

    const QByteArray item = "labDDETXZEK1(0)";
    // Maivel announces itself and is asked to link, as a host that has
    // just started asks every network manager it knows.
    const auto link = [&] {
        ASSERT_TRUE(played.waitForLine({"INITIATE", "frmDDE", item}, 30000));
        played.send({"ACK"});
        played.send({"POKE", hostlink::TransmitItem, "NWM:INIT"});
        ASSERT_TRUE(played.waitForLine({"ADVISE", item}));
        played.send({"ACK"});
    };
    const auto event = [&](const QByteArray& text) {
        const QByteArray record = "EMX:" + QByteArrayList{"05/11/2012", "09:00", text, "0", "255", "Hall", "1-3-6/0", "",
                                                          "Node", ""}.join('\xCA');
        played.send({"DATA", item, record});
        ASSERT_TRUE(played.waitForLine({"SET", hostlink::TransmitItem, "NAK:" + record}));
    };
    link();
    event("FIRE LINKED");

    const qsizetype errorsBefore = errors().size();
    for (const QByteArray& line : {"DATA\t" + item + "\tan unknown escape \\q\n", "DATA\t" + item + "\ta raw\rCR\n",
                                   QByteArray("BOGUS\tverb\n"), QByteArray("DATA\n"),
                                   QByteArray("\0\xFF\xFE\x80\n", 5), QByteArray("ACK\n")})
        played.write(line);
    // A value of an item Maivel does not advise is none of its business.
    played.send({"DATA", "labDDETXZEK1(9)", "EMX:FIRE ELSEWHERE"});
    event("FIRE AFTER BROKEN LINES");
    EXPECT_EQ(played.connections(), 1) << "the link stayed";
    ASSERT_TRUE(PumpUntil([&] { return errors().mid(errorsBefore).count("\r\n") >= 5; }, 30000))
        << errors().mid(errorsBefore).constData();
    // Each is one line of the error file, whatever bytes the host sent.
    const QByteArray added = QByteArray(errors().mid(errorsBefore)).replace("\r\n", "");
    EXPECT_FALSE(std::any_of(added.begin(), added.end(), [](char c) { return c >= 0 && c < 0x20 && c != '\t'; }))
        << added.constData();

    // A line without end: the link is dropped rather than the line kept,
    // and Maivel finds the host again on its own.
    played.write(QByteArray(hostlink::MaxLineLength + 10, 'x'));
    ASSERT_TRUE(PumpUntil([&] { return played.connections() == 2; }, 30000));
    link();
    event("FIRE FOUND AGAIN");

    const QByteArrayList texts = {"FIRE LINKED", "FIRE AFTER BROKEN LINES", "FIRE FOUND AGAIN"};
    ASSERT_TRUE(PumpUntil([&] { return missing(server, texts).isEmpty() && drained(); }, 60000))
        << show(missing(server, texts)) << "\n"
        << debugLog().right(3000).constData();
    EXPECT_EQ(server.mails().size(), texts.size());
    EXPECT_EQ(maivel->process().state(), QProcess::Running);
}

} // namespace
