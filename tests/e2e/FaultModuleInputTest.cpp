// Modules that misbehave on the wire: cut off mid-frame, garbage, oversize
// frames, a frame left half sent, and five hundred connections at once.
// Brennor must answer what it can, refuse the rest, keep serving every
// other module and lose no event it acknowledged.
#include "FaultFixture.h"

#include "support/DeafSender.h"
#include "support/ResidentMemory.h"

#include <QRegularExpression>
#include <QTcpSocket>
#include <algorithm>
#include <memory>
#include <vector>

namespace {

struct ModuleFaultE2E : FaultFixture {
    // The frame of a fire with its own identifier, built by the test so it
    // can be cut.
    static QByteArray fireFrame(int node, int id, const QByteArray& text)
    {
        const QByteArrayList fields = QByteArrayList{"EVT", QByteArray::number(id), QByteArray::number(node), "SN", "HV"}
            + fireFields(text);
        return FrameBody(fields.join(kvn::Separator));
    }
    static QByteArray raw(int node, const QByteArray& bytes)
    {
        return "raw " + QByteArray::number(node) + " " + bytes.toHex();
    }
    bool hostRecorded(const QByteArray& text) { return recordedTexts(*host).contains(text); }
};

TEST_F(ModuleFaultE2E, AModuleCutOffMidFrameLosesOnlyThatFrameAndIsServedWhenItReconnects)
{
    useNodes(1, 1);
    startBrennorWithHost();
    auto module = startModules("1");
    const QByteArray cut = fireFrame(1, 900, "CUT");
    module->say(raw(1, cut.left(cut.size() / 2)));
    module->say("disconnect 1");
    module->say("connect 1");
    // The rest of the cut frame comes first on the new connection: it must
    // not complete the frame begun on the old one.
    module->say(raw(1, cut.mid(cut.size() / 2)));
    module->say(fire(1, "WHOLE"));

    ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*module).contains("WHOLE"); }, 30000))
        << module->lines().join('\n').constData();
    EXPECT_GE(module->indexOf("RX 1 NAK"), 0) << "the stray tail is refused";
    ASSERT_TRUE(PumpUntil([&] { return hostRecorded("WHOLE"); }, 30000)) << host->lines().join('\n').constData();
    EXPECT_FALSE(hostRecorded("CUT"));
    EXPECT_EQ(module->indexOf("RX 1 ACK|1|900"), -1);
    EXPECT_EQ(brennor->process().state(), QProcess::Running);
}

// Each bad input is followed by a good event on the same connection, which
// must still be acknowledged and reach the host.
TEST_F(ModuleFaultE2E, GarbageAndOversizeInputIsRefusedAndLoggedAndTheConnectionGoesOn)
{
    struct Case {
        const char* what;
        QByteArray scriptLine;
        QByteArray answer;    // what Brennor sends back; "" for nothing
        QByteArray errorLine; // in Brennor's error file; "" for none
    };
    QByteArray noise;
    for (int i = 0; i < 3000; ++i)
        noise += char(4 + (i * 37) % 250); // never STX or ETX
    const QList<Case> cases = {
        {"noise outside any frame", raw(1, noise), "", ""},
        {"a frame whose check fails", "badcheck 1 EVT 0 1 12 0 1 0 8 4 BAD 0", "RX 1 NAK", "fails its check"},
        {"an empty frame", raw(1, QByteArray() + kvn::STX + kvn::ETX), "RX 1 NAK", "is empty or fails its check"},
        {"a frame past the buffer", "oversize 1 10000", "RX 1 NAK", "more than 4096 bytes without a frame end"},
        {"100,000 bytes without a frame end", "oversize 1 100000", "RX 1 NAK", "more than 4096 bytes"},
        {"too few fields to name a node", "body 1 EVT 77", "RX 1 NAK", "names no node"},
        {"an unknown message type", "body 1 XYZ 78 1 SN HV", "RX 1 False", "unknown message type XYZ"},
        {"a node that is not a number", "body 1 EVT 79 one SN HV", "", ""},
        {"every byte value in the text", "body 1 EVT 80 1 SN HV 0 1 12 0 1 0 8 4 \"\\x00\\x01\\x7F\\xC6\\xFF\" 0", "", ""},
    };
    useNodes(1, 1);
    startBrennorWithHost();
    auto module = startModules("1");
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const qsizetype linesBefore = module->lines().size();
        const QByteArray errorsBefore = errorFile();
        const QByteArray after = "AFTER" + QByteArray::number(i);
        module->say(c.scriptLine);
        module->say(fire(1, after));
        ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*module).contains(after); }, 30000))
            << module->lines().mid(linesBefore).join('\n').left(3000).constData();
        if (!c.answer.isEmpty()) {
            EXPECT_GE(module->indexOf(c.answer, linesBefore), 0)
                << module->lines().mid(linesBefore).join('\n').left(3000).constData();
        }
        if (!c.errorLine.isEmpty()) {
            EXPECT_TRUE(PumpUntil([&] { return errorFile().mid(errorsBefore.size()).contains(c.errorLine); }, 30000))
                << errorFile().mid(errorsBefore.size()).constData();
        }
    }
    for (qsizetype i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(PumpUntil([&] { return hostRecorded("AFTER" + QByteArray::number(i)); }, 30000)) << i;
    EXPECT_FALSE(hostRecorded("BAD"));
    EXPECT_EQ(brennor->process().state(), QProcess::Running);
}

TEST_F(ModuleFaultE2E, AHalfFrameLeftHangingHoldsUpNoOtherModuleAndCompletesWhenTheRestComes)
{
    useNodes(1, 2);
    startBrennorWithHost();
    auto modules = startModules("1..2");
    const QByteArray late = fireFrame(1, 900, "LATE");
    modules->say(raw(1, late.left(late.size() / 2)));
    for (int k = 0; k < 20; ++k)
        modules->say(fire(2, "M2-" + QByteArray::number(k)));

    ASSERT_TRUE(PumpUntil([&] { return acknowledgements(*modules) == 20; }, 30000))
        << modules->lines().join('\n').constData();
    EXPECT_EQ(modules->indexOf("RX 1 "), -1) << "the silent module got no answer yet";
    modules->say(raw(1, late.mid(late.size() / 2)));
    ASSERT_TRUE(modules->waitForLine("RX 1 ACK|1|900", 30000)) << modules->lines().join('\n').constData();
    ASSERT_TRUE(PumpUntil([&] { return hostRecorded("LATE"); }, 30000));
    EXPECT_TRUE(missing(acknowledgedTexts(*modules), {host.get()}).isEmpty());
}

// More connections at once than the listeners' backlog holds: each one is
// accepted (the rest retry), answered on its own connection, and every
// event reaches the host.
TEST_F(ModuleFaultE2E, FiveHundredConnectionsOpenedAtOnceAreEachAnsweredAndEveryEventReachesTheHost)
{
    constexpr int Connections = 500;
    constexpr int Nodes = 250;
    useNodes(1, Nodes);
    startBrennorWithHost();

    struct Played {
        std::unique_ptr<QTcpSocket> socket = std::make_unique<QTcpSocket>();
        QByteArray received;
        QByteArray expected;
    };
    std::vector<Played> played(Connections);
    QSet<QByteArray> texts;
    for (int i = 0; i < Connections; ++i) {
        const int node = 1 + i % Nodes;
        const int id = 1 + i;
        // Two from each of 250 module addresses: within the connections
        // held from one address.
        played[i].socket->bind(QHostAddress(QStringLiteral("127.0.2.%1").arg(1 + i % Nodes)));
        played[i].socket->connectToHost(QHostAddress::LocalHost, quint16(port + i % 2));
        played[i].socket->write(fireFrame(node, id, "C" + QByteArray::number(i)));
        played[i].expected = QByteArrayList{"ACK", QByteArray::number(node), QByteArray::number(id)}.join(kvn::Separator);
        texts.insert("C" + QByteArray::number(i));
    }
    // Its node's start-up command may come on the connection too.
    const auto acknowledged = [](const Played& p) {
        for (const QByteArray& frame : p.received.split(kvn::ETX))
            if (DecodeFramedText(frame) == p.expected)
                return true;
        return false;
    };
    const auto answered = [&] {
        int count = 0;
        for (Played& p : played) {
            p.received += p.socket->readAll();
            count += acknowledged(p) ? 1 : 0;
        }
        return count;
    };
    ASSERT_TRUE(PumpUntil([&] { return answered() == Connections; }, 30000)) << answered();

    ASSERT_TRUE(PumpUntil([&] { return missing(texts, {host.get()}).isEmpty(); }, 30000))
        << show(missing(texts, {host.get()}));
    EXPECT_EQ(brennor->process().state(), QProcess::Running);
}

// A module that sends polls for a minute and never reads its answers:
// each time what waits unsent for it passes the bound its connection is
// closed with a line naming it (it connects again at once), Brennor's
// memory stays near where it was, and another module's fire is
// acknowledged and reaches the host meanwhile.
TEST_F(ModuleFaultE2E, AModuleThatNeverReadsItsAnswersLeavesBrennorsMemoryBoundedAndOthersServed)
{
    constexpr int FloodMs = 60000;
    constexpr qint64 AllowedGrowthKb = 64 * 1024;
    useNodes(1, 2);
    StartWithoutSanitizerQuarantine([&] { startBrennorWithHost(); });
    PeakResident memory(brennor->process().processId());
    ASSERT_GT(memory.Before(), 0);

    const QByteArray poll = FrameBody(QByteArrayList{"POL", "1", "1", "SN", "HV"}.join(kvn::Separator));
    DeafSender deaf("127.0.0.7", quint16(port), poll, FloodMs);
    ASSERT_TRUE(PumpUntil(memory.Measuring([&] { return deaf.BytesSent() > 4 * 1024 * 1024; }), 30000)) << deaf.BytesSent();
    auto modules = startModules("2");
    modules->say(fire(2, "BESIDE"));
    EXPECT_TRUE(PumpUntil(memory.Measuring([&] { return acknowledgedTexts(*modules).contains("BESIDE"); }), 30000))
        << modules->lines().join('\n').right(2000).constData();
    EXPECT_TRUE(PumpUntil(memory.Measuring([&] { return hostRecorded("BESIDE"); }), 30000));
    EXPECT_FALSE(deaf.Ended()) << "the fire came while the flood went on";

    ASSERT_TRUE(PumpUntil(memory.Measuring([&] { return deaf.Ended(); }), FloodMs + 30000));
    EXPECT_LT(memory.Growth(), AllowedGrowthKb) << "from " << memory.Before() << " kB to " << memory.Largest() << " kB";
    EXPECT_GE(deaf.Closed(), 1);
    // Said once, with where it was caught after it.
    const QRegularExpression line("10055 127\\.0\\.0\\.7:\\d+ reads nothing sent to it: \\d+ bytes left unsent; "
                                  "connection closed - KVNServer_Error - ");
    EXPECT_TRUE(QString::fromLatin1(errorFile()).contains(line)) << errorFile().right(2000).constData();
    EXPECT_EQ(brennor->process().state(), QProcess::Running);
}

} // namespace
