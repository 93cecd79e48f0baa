// Tandrel's server against a port that is taken and against a flood of
// connections beyond its handles, from a node's own address among others:
// it names the port, in its error file and on standard error, and takes it
// once it is free, and a flood costs it little while a node already talking
// to it goes on delivering every input to the host.
#include "TandrelFaultFixture.h"

#include <QElapsedTimer>
#include <QTcpServer>

namespace {

struct TandrelListenerFaultE2E : TandrelFaultFixture {
    TandrelListenerFaultE2E() : TandrelFaultFixture(2) {}
    bool hostLogged(const QByteArray& text)
    {
        for (const QByteArray& line : host->lines())
            if (line.startsWith("LOG 0 kind=9") && line.contains(text))
                return true;
        return false;
    }
};

TEST_F(TandrelListenerFaultE2E, ATakenPortIsNamedAndTakenOnceFreeAndANodeThenReachesTheHost)
{
    settings("[Connections]\r\nListenRetry=1\r\n");
    auto holder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holder->listen(QHostAddress::AnyIPv4, quint16(port)));
    startHostAndTandrel();
    const QByteArray taken = "cannot listen on port " + QByteArray::number(port) + ": 10048 Address already in use";

    ASSERT_TRUE(PumpUntil([&] { return errors().contains("PXOServer: " + taken); }, 30000)) << errors().constData();
    ASSERT_TRUE(PumpUntil([&] { return hostLogged("PXO: " + taken); }, 30000)) << host->lines().join('\n').constData();
    holder.reset();
    ASSERT_TRUE(PumpUntil([&] { return hostLogged("PXO: listening on port " + QByteArray::number(port) + " now"); }, 30000))
        << host->lines().join('\n').constData();
    EXPECT_EQ(errors().count("cannot listen"), 1) << "one line while it failed";
    // The journal of the service too: Tandrel hears no node meanwhile.
    QByteArray said;
    const QByteArray listening = "Tandrel: PXOServer: listening on port " + QByteArray::number(port) + " now";
    EXPECT_TRUE(PumpUntil([&] { return (said += tandrel->process().readAllStandardError()).contains(listening); }, 10000))
        << said.constData();
    EXPECT_EQ(said.count("Tandrel: PXOServer: " + taken), 1) << said.constData();
    EXPECT_EQ(said.count("cannot listen"), 1) << said.constData();

    auto node = startNodes(1, 1);
    node->say(onz(1, 133));
    ASSERT_TRUE(PumpUntil([&] { return hostRecorded(inputKey(1, 133)); }, 30000))
        << host->lines().join('\n').constData();
}

TEST_F(TandrelListenerFaultE2E, AFloodBeyondTheHandleLimitCostsLittleAndEveryInputStillReachesTheHost)
{
    constexpr int Handles = 256;
    settings("[Connections]\r\nFirstFrameTimeout=1\r\n");
    startQuickHost();
    tandrel = start("/PXO_NWM/Tandrel", {}, Handles);
    ASSERT_TRUE(host->waitForLine(OffsetAcknowledged, 30000)) << host->lines().join('\n').constData();
    ASSERT_TRUE(PumpUntil([&] { return listening(); }, 30000));
    auto node = startNodes(1, 1);
    node->say(onz(1, 129));
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*node).contains(inputKey(1, 129)); }, 30000))
        << node->lines().join('\n').constData();

    // Beyond the handle limit: from the node's own address, and from sixty
    // addresses that are no nodes.
    const qint64 pid = tandrel->process().processId();
    const double cpuBefore = ProcessCpuSeconds(pid);
    QElapsedTimer window;
    window.start();
    ConnectionFlood flood;
    for (int i = 0; i < 300; ++i)
        flood.Open(i % 2 ? address(1) : "127.0.1." + QByteArray::number(1 + i / 2 % 60), quint16(port), 2);
    QSet<QByteArray> during;
    for (int k = 1; k <= 10; ++k) {
        during.insert(inputKey(1, 129 + k));
        node->say(onz(1, 129 + k));
        PumpFor(100);
    }
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*node).contains(during); }, 30000))
        << node->lines().join('\n').right(3000).constData();
    PumpFor(int(std::max<qint64>(0, 2000 - window.elapsed())));
    const double share = (ProcessCpuSeconds(pid) - cpuBefore) / (double(window.elapsed()) / 1000);
    EXPECT_LT(share, 0.5) << "of a core";

    ASSERT_TRUE(PumpUntil([&] { return missing(acknowledgedInputs(*node), {host.get()}).isEmpty(); }, 30000))
        << show(missing(acknowledgedInputs(*node), {host.get()}));
    EXPECT_TRUE(PumpUntil([&] { return errors().contains("PXOServer: closed"); })) << errors().right(3000).constData();
    EXPECT_EQ(tandrel->process().state(), QProcess::Running);
}

// More connections than Tandrel has places for, all from one node's
// address and each bringing a frame: they are that node's as far as
// Tandrel can tell, but an address holds only its node's newest few, so
// another node that connects then is taken, and its input is acknowledged
// and reaches the host.
TEST_F(TandrelListenerFaultE2E, ConnectionsFromOneNodesAddressTakeNoOtherNodesPlace)
{
    constexpr int Handles = 1024;
    startQuickHost();
    tandrel = start("/PXO_NWM/Tandrel", {}, Handles);
    ASSERT_TRUE(host->waitForLine(OffsetAcknowledged, 30000)) << host->lines().join('\n').constData();
    ASSERT_TRUE(PumpUntil([&] { return listening(); }, 30000));

    ConnectionFlood flood;
    flood.Open(address(1), quint16(port), 1200);
    flood.Send([](int i) { return pxo::MakeNewMessage("POL", 1 + i); }, 20000);
    PumpFor(2000); // every frame the flood sent is handled

    auto other = startNodes(2, 2);
    other->say(onz(2, 133));
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*other).contains(inputKey(2, 133)); }, 30000))
        << other->lines().join('\n').right(2000).constData() << "\n" << errors().right(2000).constData();
    EXPECT_TRUE(PumpUntil([&] { return hostRecorded(inputKey(2, 133)); }, 30000))
        << host->lines().join('\n').right(2000).constData();
    EXPECT_TRUE(errors().contains("replaced by a newer connection of their peer")) << errors().right(2000).constData();
}

} // namespace
