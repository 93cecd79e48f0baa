// Garbage from the host's side: records and command files that are not
// what they claim, sent by the host simulator, and lines on the host link
// itself that break its format, sent by a host played by the test. Each is
// skipped with a line in the error file; the events after it are mailed
// and the link goes on, or is made again.
#include "FaultMaivelFixture.h"

#include "platform/hostlink/HostLinkCodec.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {

struct MaivelHostLinkFaultE2E : FaultMaivelFixture {
    qsizetype errorsSince(qsizetype from, const QByteArray& text) const { return errors().mid(from).count(text); }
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
        ASSERT_TRUE(PumpUntil([&] { return host->indexOf("REPLY 0 NAK:", linesBefore) >= 0; }, 5000))
            << host->lines().mid(linesBefore).join('\n').left(3000).constData();
        if (!c.errorLine.isEmpty()) {
            EXPECT_TRUE(PumpUntil([&] { return errorsSince(errorsBefore, c.errorLine) > 0; }, 3000))
                << errors().mid(errorsBefore).constData();
        }
        after << "FIRE AFTER " + QByteArray::number(i);
        sendEvent(after.last());
    }
    ASSERT_TRUE(PumpUntil([&] { return missing(server, after).isEmpty() && drained(); }, 15000))
        << show(missing(server, after)) << "\n"
        << debugLog().right(3000).constData();
    for (const QByteArray& text : after)
        EXPECT_EQ(mailsOf(server, text), 1) << text.constData();
    EXPECT_EQ(server.mails().size(), after.size() + 2) << "the fires with every byte and with the long text too";
    EXPECT_FALSE(errors().contains("refused by the server")) << errors().constData();
    EXPECT_EQ(maivel->process().state(), QProcess::Running);
}

} // namespace
