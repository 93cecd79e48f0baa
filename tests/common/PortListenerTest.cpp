// A listener whose port is taken says so once, naming the port, and takes
// the port as soon as it comes free; the limits on connections come from the
// settings file's [Connections] section.
#include "HostConversationFixture.h"

#include "common/ConnectionSettings.h"
#include "common/PortListener.h"
#include "platform/sockets/ServerSocket.h"
#include "platform/sockets/SocketErrors.h"
#include "support/Pump.h"

#include <QTcpServer>
#include <memory>

namespace {

struct PortListenerTest : HostConversationFixture {
    // Counts a text in the program's error file, so a test can check a line appears exactly once.
    int count(const QByteArray& text) const { return int(errorFile().count(text)); }
};

TEST_F(PortListenerTest, ATakenPortIsNamedOnceAndTakenWhenItComesFree)
{
    // Another server holds a port the system picks, so the listener's first try fails with address
    // in use.
    auto holder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holder->listen(QHostAddress::AnyIPv4, 0));
    const QByteArray port = QByteArray::number(holder->serverPort());
    ServerSocket server;
    PortListener listener(server, "KVNServer 0");

    // Retries every 50 ms, which the line reports as 0.05 s.
    listener.Listen(holder->serverPort(), 50);
    EXPECT_FALSE(listener.Listening());
    const QByteArray failed = "cannot listen on port " + port + ": 10048 Address already in use; trying again every 0.05 s";
    EXPECT_EQ(count("KVNServer 0: " + failed), 1) << errorFile().constData();
    EXPECT_EQ(hostLogTexts(), QByteArrayList{"KVN: " + failed});
    // Over 300 ms the listener retries several times but writes its failure only once.
    PumpFor(300); // several tries
    EXPECT_EQ(count("cannot listen"), 1) << "one line while it fails";

    // Freeing the port lets a later retry succeed; PumpUntil waits up to 30 s for it.
    holder.reset();
    ASSERT_TRUE(PumpUntil([&] { return listener.Listening(); }, 30000));
    EXPECT_EQ(server.LocalPort(), port.toInt());
    EXPECT_EQ(count("KVNServer 0: listening on port " + port + " now"), 1) << errorFile().constData();
    EXPECT_EQ(hostLogTexts().value(1), "KVN: listening on port " + port + " now");
    // 150 ms more with still two host log lines shows the retries stopped once it listened.
    PumpFor(150);
    EXPECT_EQ(hostLogTexts().size(), 2) << "no more tries once it listens";
}

// A port below 1024 refused to a program started by hand outside its unit
// (Tandrel's 1001, Orlaine's 21): the one line says what grants it. Another
// refusal, or a higher port, gets no such words.
TEST_F(PortListenerTest, ALowPortRefusedSaysWhatGrantsIt)
{
    struct Case {
        int port;
        int error;
        bool advised;
    };
    // Permission denied on 1001 and 21 gets the advice; on 1024, or address in use on 1001, it
    // does not.
    const Case cases[] = {
        {1001, sockets::ErrPermissionDenied, true},
        {21, sockets::ErrPermissionDenied, true},
        {1024, sockets::ErrPermissionDenied, false},
        {1001, sockets::ErrAddressInUse, false},
    };
    const QByteArray grants = "; a port below 1024 needs the right to bind it (CAP_NET_BIND_SERVICE), which the unit"
                              " zek1-nwm@.service grants: start the program through its unit, or set a port above 1023";
    for (const Case& c : cases) {
        // The error file is emptied per case, so each count covers that case alone.
        folder.write("System/KVNNWM.Err", "");
        bool listening = false;
        int tries = 0;
        // The listener gets a bind function that counts tries and raises the case's error, a
        // listening query that stays false and a callback that does nothing, so no socket is
        // opened.
        PortListener listener({[&](int) {
                                   ++tries;
                                   sockets::Raise(c.error);
                               },
                               [&] { return listening; }, [](bool, const QByteArray&) {}},
                              "PXOServer");
        listener.Listen(c.port, 50);
        // Three tries show the retries go on after the first failure.
        ASSERT_TRUE(PumpUntil([&] { return tries >= 3; })) << "tries again";
        const QByteArray line = "PXOServer: cannot listen on port " + QByteArray::number(c.port) + ": "
            + QByteArray::number(c.error) + ' ' + sockets::StandardText(c.error) + "; trying again every 0.05 s";
        EXPECT_EQ(count(line), 1) << c.port << '\n' << errorFile().constData();
        // The advice is appended to the same line, so the whole line with advice appears once or
        // not at all.
        EXPECT_EQ(count(line + grants), c.advised ? 1 : 0) << c.port << '\n' << errorFile().constData();
        // Stop ends the retries before tries and listening, captured by reference, go out of
        // scope.
        listener.Stop();
    }
}

TEST_F(PortListenerTest, AFreePortIsTakenAtOnceWithNoLine)
{
    ServerSocket server;
    PortListener listener(server, "PXOServer");
    // Port 0 lets the system pick a free port, so the first try succeeds and nothing is written.
    listener.Listen(0, 50);
    EXPECT_TRUE(listener.Listening());
    EXPECT_EQ(errorFile(), "");
    EXPECT_TRUE(hostLog().isEmpty());
}

TEST_F(PortListenerTest, ConnectionSettingsTakeWholeNumbersInRangeAndElseTheDefaultWithALine)
{
    struct Case {
        const char* what;
        QByteArray section; // [Connections] keys
        int nodeTimeout;
        ConnectionLimits limits;
        int retryMs;
        QByteArray errorLine; // "" for none
    };
    // IdleMs is ten node time-outs with a 600 s floor: 90 × 10 = 900 s; 30 × 10 = 300 s, raised to
    // 600 s; -5 counts as 60, giving 600 s. Given keys are seconds: FirstFrameTimeout=2 gives 2000
    // ms, ListenRetry=1 gives 1000 ms.
    const QList<Case> cases = {
        {"no keys: the defaults, idle ten node time-outs", "", 90, {1000, 16, 30000, 900000}, 5000, ""},
        {"idle at least 600 s", "", 30, {1000, 16, 30000, 600000}, 5000, ""},
        {"a node time-out not above 0 counts as 60 s", "", -5, {1000, 16, 30000, 600000}, 5000, ""},
        {"every key given", "MaxTotal=200\r\nMaxPerAddress=4\r\nFirstFrameTimeout=2\r\nIdleTimeout=7\r\nListenRetry=1\r\n",
         60, {200, 4, 2000, 7000}, 1000, ""},
        {"blanks around a value", "MaxPerAddress= 8 \r\n", 60, {1000, 8, 30000, 600000}, 5000, ""},
        {"not a number", "MaxPerAddress=many\r\n", 60, {1000, 16, 30000, 600000}, 5000,
         "KVNMan.ini [Connections] MaxPerAddress: \"many\" is not a whole number from 1 to 100000; 16 used"},
        {"zero", "MaxTotal=0\r\n", 60, {1000, 16, 30000, 600000}, 5000, "MaxTotal: \"0\" is not a whole number"},
        {"a fraction", "FirstFrameTimeout=2.5\r\n", 60, {1000, 16, 30000, 600000}, 5000, "FirstFrameTimeout: \"2.5\""},
        {"past the range", "ListenRetry=3601\r\n", 60, {1000, 16, 30000, 600000}, 5000, "from 1 to 3600; 5 used"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rewrites the whole file: the section header and its own keys.
        folder.write("KVNMan.ini", "[Connections]\r\n" + c.section);
        // The file grows across cases, so only the lines this read adds are compared.
        const qsizetype before = errorFile().size();
        const ConnectionSettings s = ReadConnectionSettings("KVNMan.ini", c.nodeTimeout);
        EXPECT_EQ(s.limits.MaxTotal, c.limits.MaxTotal);
        EXPECT_EQ(s.limits.MaxPerAddress, c.limits.MaxPerAddress);
        EXPECT_EQ(s.limits.FirstFrameMs, c.limits.FirstFrameMs);
        EXPECT_EQ(s.limits.IdleMs, c.limits.IdleMs);
        EXPECT_EQ(s.listenRetryMs, c.retryMs);
        const QByteArray lines = errorFile().mid(before);
        if (c.errorLine.isEmpty())
            EXPECT_EQ(lines, "");
        else
            EXPECT_TRUE(lines.contains(c.errorLine)) << lines.constData();
    }
}

} // namespace
