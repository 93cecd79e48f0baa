// Nodes that misbehave on Tandrel's server: cut off mid-frame, garbage,
// oversize frames, a frame left half sent beside a flood, and garbage on
// every port the program opens. Tandrel must answer what it can, refuse
// the rest with a line in its error file, keep serving every other node
// and lose no input it acknowledged.
#include "TandrelFaultFixture.h"

#include "support/DeafSender.h"
#include "support/FloodingSender.h"
#include "support/ResidentMemory.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QUdpSocket>
#include <functional>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

struct TandrelNodeInputFaultE2E : TandrelFaultFixture {
    qsizetype errorCount(const QByteArray& text) const { return errors().count(text); }
};

TEST_F(TandrelNodeInputFaultE2E, ANodeCutOffMidFrameLosesOnlyThatFrameAndIsServedWhenItReconnects)
{
    startHostAndTandrel();
    auto node = startNodes(1, 1);
    const QByteArray cut = onzFrame(30001, 5);
    node->say(raw(1, cut.left(cut.size() / 2)));
    node->say("disconnect " + address(1));
    node->say("connect " + address(1));
    // The rest of the cut frame comes first on the new connection: it must
    // not complete the frame begun on the old one.
    node->say(raw(1, cut.mid(cut.size() / 2)));
    node->say(onz(1, 6));
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*node).contains(inputKey(1, 6)); }, 30000))
        << node->lines().join('\n').constData();
    ASSERT_TRUE(PumpUntil([&] { return hostRecorded(inputKey(1, 6)); }, 30000)) << host->lines().join('\n').constData();
    EXPECT_FALSE(hostRecorded(inputKey(1, 5)));
    EXPECT_EQ(node->indexOf("ACK " + address(1) + " \\x020000030001"), -1);

    // The node, unanswered, sends the frame again: now it is served, once.
    node->say(raw(1, cut));
    ASSERT_TRUE(PumpUntil([&] { return hostRecorded(inputKey(1, 5)); }, 30000)) << host->lines().join('\n').constData();
    // Its ACK leaves once its record is safe: synced, or read and
    // acknowledged by the host, which may be a moment after the host read it.
    EXPECT_TRUE(PumpUntil([&] { return node->indexOf("ACK " + address(1) + " \\x020000030001ACK") >= 0; }, 30000))
        << node->lines().join('\n').constData();
    PumpFor(300);
    EXPECT_TRUE(twice(*host).isEmpty()) << show(twice(*host));
    EXPECT_EQ(tandrel->process().state(), QProcess::Running);
}

// Each bad input is followed by a good frame on the same connection, which
// must still be acknowledged and reach the host.
TEST_F(TandrelNodeInputFaultE2E, GarbageAndOversizeInputIsRefusedAndLoggedAndTheConnectionGoesOn)
{
    struct Case {
        const char* what;
        QByteArray bytes;
        bool acknowledged;   // the case's frame, identifier 30000 + its index
        QByteArray errorLine; // in Tandrel's error file; "" for none
    };
    QByteArray noise;
    for (int i = 0; i < 3000; ++i)
        noise += char(4 + (i * 37) % 250); // never STX or ETX
    const auto frame = [](int i, const QByteArray& body) { return pxo::MakeNewMessage(body, 30000 + i); };
    const QList<Case> cases = {
        {"noise outside any frame", noise, false, ""},
        {"a frame of no known type", frame(1, "XYZ000005000000000000"), false, "is of no known type"},
        {"an empty frame", QByteArray() + pxo::STX + pxo::ETX, false, "is of no known type"},
        {"a frame past the buffer", pxo::STX + QByteArray(10000, 'A') + pxo::ETX, false,
         "more than 4096 bytes without a frame end"},
        {"100,000 bytes without a frame end", pxo::STX + QByteArray(100000, '7'), false, "more than 4096 bytes"},
        {"a sixth field other than 0", onzFrame(30005, 7, 9), false, "in its sixth field (0 expected)"},
        {"a negative input", frame(6, "ONZ000-05000000000000"), false, "names no input (-5)"},
        {"a frame begun again before its end", frame(7, "ONZ000").chopped(1) + frame(7, "ONZ000008000000000000"), true,
         ""},
        {"bytes of every kind in an unused field", frame(8, QByteArray("ONZ\x00\xFF\x7F", 6) + "009000000000000"), true,
         ""},
    };
    startHostAndTandrel();
    auto node = startNodes(1, 1);
    for (qsizetype i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        const qsizetype linesBefore = node->lines().size();
        const QByteArray errorsBefore = errors();
        const int after = 100 + int(i);
        node->say(raw(1, c.bytes));
        node->say(onz(1, after));
        ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*node).contains(inputKey(1, after)); }, 30000))
            << node->lines().mid(linesBefore).join('\n').left(3000).constData();
        const QByteArray ownAck = "ACK " + address(1) + " \\x02000003" + QByteArray::number(i).rightJustified(4, '0');
        EXPECT_EQ(node->indexOf(ownAck, linesBefore) >= 0, c.acknowledged)
            << node->lines().mid(linesBefore).join('\n').left(3000).constData();
        if (!c.errorLine.isEmpty()) {
            EXPECT_TRUE(PumpUntil([&] { return errors().mid(errorsBefore.size()).contains(c.errorLine); }, 30000))
                << errors().mid(errorsBefore.size()).constData();
        }
    }
    for (qsizetype i = 0; i < cases.size(); ++i)
        EXPECT_TRUE(PumpUntil([&] { return hostRecorded(inputKey(1, 100 + int(i))); }, 30000)) << i;
    EXPECT_TRUE(hostRecorded(inputKey(1, 8)) && hostRecorded(inputKey(1, 9))) << "the good frames among the cases";
    EXPECT_FALSE(hostRecorded(inputKey(1, 5)) || hostRecorded(inputKey(1, 7)));
    EXPECT_EQ(tandrel->process().state(), QProcess::Running);
}

TEST_F(TandrelNodeInputFaultE2E, AHalfFrameAndAFloodHoldUpNoOtherNodeAndTheHalfFrameCompletesWhenTheRestComes)
{
    startHostAndTandrel();
    auto nodes = startNodes(1, 3);
    const QByteArray late = onzFrame(30001, 5);
    nodes->say(raw(1, late.left(late.size() / 2)));
    const QByteArray flood = pxo::STX + QByteArray(100000, 'F'); // a frame far past the buffer, and no end
    for (int k = 0; k < 10; ++k)
        nodes->say(raw(3, flood));
    for (int k = 1; k <= 20; ++k)
        nodes->say(onz(2, k));

    ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*nodes).size() == 20; }, 30000))
        << nodes->lines().join('\n').right(3000).constData();
    EXPECT_EQ(nodes->indexOf("ACK " + address(1)), -1) << "the silent node got no answer yet";
    nodes->say(raw(1, late.mid(late.size() / 2)));
    ASSERT_TRUE(nodes->waitForLine("ACK " + address(1) + " \\x020000030001ACK", 30000))
        << nodes->lines().join('\n').right(3000).constData();
    // Sent in two parts, the late frame is no whole frame the acknowledged
    // inputs are matched from.
    const QSet<QByteArray> acknowledged = acknowledgedInputs(*nodes) + QSet<QByteArray>{inputKey(1, 5)};
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {host.get()}).isEmpty(); }, 30000))
        << show(missing(acknowledged, {host.get()}));
    // One line for each text that came in, however many frames it dropped.
    EXPECT_TRUE(PumpUntil([&] { return errors().contains("more than 4096 bytes without a frame end from " + address(3)); }))
        << errors().constData();
    EXPECT_EQ(tandrel->process().state(), QProcess::Running);
}

// A flood without a frame end costs Tandrel time, not memory: its resident
// memory stays near where it was all along, and the frame after the flood
// is acknowledged and reaches the host.
TEST_F(TandrelNodeInputFaultE2E, AFloodWithoutAFrameEndLeavesTandrelsMemoryBoundedAndTheNextFrameIsServed)
{
    constexpr int FloodMb = 256;
    constexpr qint64 AllowedGrowthKb = 64 * 1024;
    StartWithoutSanitizerQuarantine([&] { startHostAndTandrel(); });
    PeakResident memory(tandrel->process().processId());
    ASSERT_GT(memory.Before(), 0);
    const QByteArray frame = onzFrame(30001, 5);
    FloodingSender node(address(1), quint16(port), QByteArray(1, pxo::STX), QByteArray(1024 * 1024, 'F'), FloodMb,
                        frame, pxo::MakeAcknowledgement(frame));
    ASSERT_TRUE(node.Connected());
    ASSERT_TRUE(PumpUntil(memory.Measuring([&] { return node.Ended(); }), 300000));
    EXPECT_TRUE(node.Answered());
    EXPECT_TRUE(PumpUntil([&] { return hostRecorded(inputKey(1, 5)); }, 30000)) << host->lines().join('\n').constData();
    memory.Measure();
    EXPECT_LT(memory.Growth(), AllowedGrowthKb) << "from " << memory.Before() << " kB to " << memory.Largest() << " kB";
    EXPECT_EQ(tandrel->process().state(), QProcess::Running);
}

// A node that sends polls for a minute and never reads its
// acknowledgements: each time what waits unsent for it passes the bound
// its connection is closed with a line naming it (it connects again at
// once), Tandrel's memory stays near where it was, and another node's
// input is acknowledged and reaches the host meanwhile.
TEST_F(TandrelNodeInputFaultE2E, ANodeThatNeverReadsItsAcknowledgementsLeavesTandrelsMemoryBoundedAndOthersServed)
{
    constexpr int FloodMs = 60000;
    constexpr qint64 AllowedGrowthKb = 64 * 1024;
    StartWithoutSanitizerQuarantine([&] { startHostAndTandrel(); });
    PeakResident memory(tandrel->process().processId());
    ASSERT_GT(memory.Before(), 0);

    DeafSender deaf(address(1), quint16(port), pxo::MakeNewMessage("POL", 30001), FloodMs);
    ASSERT_TRUE(PumpUntil(memory.Measuring([&] { return deaf.BytesSent() > 4 * 1024 * 1024; }), 30000)) << deaf.BytesSent();
    auto node = startNodes(2, 2);
    node->say(onz(2, 5));
    EXPECT_TRUE(PumpUntil(memory.Measuring([&] { return acknowledgedInputs(*node).contains(inputKey(2, 5)); }), 30000))
        << node->lines().join('\n').right(2000).constData();
    EXPECT_TRUE(PumpUntil(memory.Measuring([&] { return hostRecorded(inputKey(2, 5)); }), 30000));
    EXPECT_FALSE(deaf.Ended()) << "the input came while the flood went on";

    ASSERT_TRUE(PumpUntil(memory.Measuring([&] { return deaf.Ended(); }), FloodMs + 30000));
    EXPECT_LT(memory.Growth(), AllowedGrowthKb) << "from " << memory.Before() << " kB to " << memory.Largest() << " kB";
    EXPECT_GE(deaf.Closed(), 1);
    const QRegularExpression line("10055 " + QRegularExpression::escape(QString::fromLatin1(address(1)))
                                  + ":\\d+ reads nothing sent to it: \\d+ bytes left unsent; connection closed"
                                    " - PXOServer_Error - ");
    EXPECT_TRUE(QString::fromLatin1(errors()).contains(line)) << errors().right(2000).constData();
    EXPECT_EQ(tandrel->process().state(), QProcess::Running);
}

// The ports are found as the system lists them for Tandrel's process, so
// one it opens later is not left out: every TCP port it listens on gets
// garbage from a stranger and from an address of the node table, a
// connection that says nothing, and every UDP port garbage datagrams.
TEST_F(TandrelNodeInputFaultE2E, GarbageOnEveryPortTandrelOpensIsSurvivedAndNodesAreStillServed)
{
    startHostAndTandrel();
    struct Port {
        bool tcp;
        QHostAddress address;
        quint16 number;
    };
    const auto openPorts = [](qint64 pid) {
        QSet<QByteArray> inodes;
        const QString fds = "/proc/" + QString::number(pid) + "/fd";
        for (const QString& fd : QDir(fds).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot)) {
            char target[256] = {};
            const QByteArray link = QFile::encodeName(fds + '/' + fd);
            const ssize_t n = ::readlink(link.constData(), target, sizeof target - 1);
            const QByteArray name(target, n > 0 ? n : 0);
            if (name.startsWith("socket:["))
                inodes.insert(name.mid(8).chopped(1));
        }
        QList<Port> ports;
        for (const char* table : {"tcp", "tcp6", "udp", "udp6"}) {
            QFile file(QString("/proc/") + QString::number(pid) + "/net/" + table);
            if (!file.open(QIODevice::ReadOnly))
                continue;
            const bool tcp = QByteArray(table).startsWith("tcp");
            for (const QByteArray& line : file.readAll().split('\n').mid(1)) {
                const QByteArrayList f = line.simplified().split(' ');
                if (f.size() < 10 || !inodes.contains(f[9]) || (tcp && f[3] != "0A"))
                    continue; // not Tandrel's, or a TCP socket that does not listen
                const quint16 number = quint16(f[1].mid(f[1].indexOf(':') + 1).toUInt(nullptr, 16));
                const bool v6 = QByteArray(table).endsWith('6');
                ports.append({tcp, v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, number});
            }
        }
        return ports;
    };
    const QList<Port> ports = openPorts(tandrel->process().processId());
    ASSERT_TRUE(std::any_of(ports.begin(), ports.end(), [&](const Port& p) { return p.tcp && p.number == port; }))
        << "the node port is among the ports found";

    QRandomGenerator random(25);
    const auto garbage = [&](int size) {
        QByteArray bytes(size, '\0');
        for (char& b : bytes)
            b = char(random.bounded(256));
        return bytes;
    };
    std::vector<std::unique_ptr<QTcpSocket>> connections;
    std::vector<std::unique_ptr<QUdpSocket>> datagrams;
    for (const Port& p : ports) {
        SCOPED_TRACE(p.number);
        if (!p.tcp) {
            auto udp = std::make_unique<QUdpSocket>();
            for (int i = 0; i < 50; ++i)
                udp->writeDatagram(garbage(1 + random.bounded(1400)), p.address, p.number);
            datagrams.push_back(std::move(udp));
            continue;
        }
        const bool v4 = p.address.protocol() == QAbstractSocket::IPv4Protocol;
        for (const char* from : {"127.0.0.9", "127.0.0.5", "127.0.0.3"}) {
            auto socket = std::make_unique<QTcpSocket>();
            if (v4)
                socket->bind(QHostAddress(QString::fromLatin1(from)), 0);
            socket->connectToHost(p.address, p.number);
            if (QByteArray(from) != "127.0.0.3") // that one says nothing
                socket->write(garbage(64 * 1024));
            connections.push_back(std::move(socket));
        }
    }
    ASSERT_TRUE(PumpUntil([&] { return errors().contains("connection from 127.0.0.9"); }, 30000))
        << errors().constData();
    PumpFor(500);
    EXPECT_EQ(tandrel->process().state(), QProcess::Running);

    auto node = startNodes(1, 1);
    node->say(onz(1, 133));
    EXPECT_TRUE(PumpUntil([&] { return acknowledgedInputs(*node).contains(inputKey(1, 133)); }, 30000))
        << node->lines().join('\n').constData();
    EXPECT_TRUE(PumpUntil([&] { return hostRecorded(inputKey(1, 133)); }, 30000))
        << host->lines().join('\n').constData();
    EXPECT_EQ(tandrel->process().state(), QProcess::Running);
}

} // namespace
