// Brennor's listeners against a port that is taken and against a flood of
// connections beyond its handles: it names the port and takes it once it
// is free, and a flood costs it little while the modules already talking
// to it go on delivering every event to the host.
#include "FaultFixture.h"

#include "support/ConnectionFlood.h"

#include <QElapsedTimer>
#include <QTcpServer>

namespace {

struct ListenerFaultE2E : FaultFixture {
    void settings(const QByteArray& connections)
    {
        folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(port) + "\r\n[Connections]\r\n" + connections);
    }
    // Whether a host log line holds the text.
    bool hostLogged(const QByteArray& text)
    {
        for (const QByteArray& line : host->lines())
            if (line.startsWith("LOG 0 kind=9") && line.contains(text))
                return true;
        return false;
    }
    bool hostRecorded(const QByteArray& text) { return recordedTexts(*host).contains(text); }
};

TEST_F(ListenerFaultE2E, ATakenPortIsNamedAndTakenOnceFreeAndAModuleThenReachesTheHost)
{
    useNodes(1, 1);
    settings("ListenRetry=1\r\n");
    auto holder = std::make_unique<QTcpServer>();
    ASSERT_TRUE(holder->listen(QHostAddress::AnyIPv4, quint16(port)));
    startBrennorWithHost();
    const QByteArray taken = "cannot listen on port " + QByteArray::number(port) + ": 10048 Address already in use";

    ASSERT_TRUE(PumpUntil([&] { return errorFile().contains("KVNServer 0: " + taken); }, 30000))
        << errorFile().constData();
    ASSERT_TRUE(PumpUntil([&] { return hostLogged("KVN: " + taken); }, 30000)) << host->lines().join('\n').constData();
    EXPECT_FALSE(errorFile().contains("KVNServer 1: cannot")) << "the other port was free";
    holder.reset();
    ASSERT_TRUE(PumpUntil([&] { return hostLogged("KVN: listening on port " + QByteArray::number(port) + " now"); }, 30000))
        << host->lines().join('\n').constData();
    EXPECT_EQ(errorFile().count("cannot listen"), 1) << "one line while it failed";

    auto module = startModules("1");
    module->say(fire(1, "AFTER"));
    ASSERT_TRUE(PumpUntil([&] { return hostRecorded("AFTER"); }, 30000)) << host->lines().join('\n').constData();
}

TEST_F(ListenerFaultE2E, AFloodBeyondTheHandleLimitCostsLittleAndEveryEventStillReachesTheHost)
{
    constexpr int Handles = 256;
    useNodes(1, 1);
    settings("FirstFrameTimeout=1\r\n");
    startQuickHost();
    brennor = std::make_unique<TestProcess>(brennorProgram);
    brennor->process().setProcessEnvironment(environment());
    LimitHandles(brennor->process(), Handles);
    brennor->process().start();
    ASSERT_TRUE(host->waitForLine(StartedLine)) << host->lines().join('\n').constData();
    auto module = startModules("1");
    module->say(fire(1, "BEFORE"));
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*module).contains("BEFORE"); }, 30000));

    // Beyond the handle limit: from the module's own address, and from
    // sixty others.
    const qint64 pid = brennor->process().processId();
    const double cpuBefore = ProcessCpuSeconds(pid);
    QElapsedTimer window;
    window.start();
    ConnectionFlood flood;
    for (int i = 0; i < 300; ++i)
        flood.Open(i % 2 ? "127.0.0.1" : "127.0.1." + QByteArray::number(1 + i / 2 % 60), quint16(port + i % 2), 2);
    QSet<QByteArray> during;
    for (int k = 0; k < 10; ++k) {
        during.insert("DURING" + QByteArray::number(k));
        module->say(fire(1, "DURING" + QByteArray::number(k)));
        PumpFor(100);
    }
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*module).contains(during); }, 30000))
        << module->lines().join('\n').right(3000).constData();
    PumpFor(int(std::max<qint64>(0, 2000 - window.elapsed())));
    const double share = (ProcessCpuSeconds(pid) - cpuBefore) / (double(window.elapsed()) / 1000);
    EXPECT_LT(share, 0.5) << "of a core";

    ASSERT_TRUE(PumpUntil([&] { return missing(acknowledgedTexts(*module), {host.get()}).isEmpty(); }, 30000))
        << show(missing(acknowledgedTexts(*module), {host.get()}));
    EXPECT_TRUE(PumpUntil([&] { return errorFile().contains("KVNServer: closed"); }))
        << errorFile().right(3000).constData();
    EXPECT_EQ(brennor->process().state(), QProcess::Running);
}

} // namespace
