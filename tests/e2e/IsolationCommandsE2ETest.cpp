// Device isolations and enables the host orders for an "HW" panel whose
// node echoes them back, on their whole road: the host simulator's command
// files, the real Brennor, and a module simulator that, as a field module
// does, sends its next event only once the last one is acknowledged. What
// is checked is only what the host and the module see.
#include "BrennorProcessFixture.h"

namespace {

constexpr int HW = 4;

struct IsolationCommandsE2E : BrennorProcessFixture {
    IsolationCommandsE2E()
    {
        folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(port)
                                       + "\r\nHVCReset=1\r\nIsolations=1\r\n");
        folder.write("Data/00000.kvn", "[4]\r\nUse=1\r\nType=HW\r\nEnableEchoBack=1\r\n");
    }

    // `timerScale`: Brennor's queue expiries and its prune timer shortened
    // by this factor ("" for none).
    void startBrennorWithHost(const QString& timerScale = {})
    {
        startHost();
        brennor = std::make_unique<TestProcess>(brennorProgram);
        QProcessEnvironment env = environment();
        if (!timerScale.isEmpty())
            env.insert("ZEK1_TIMER_SCALE", timerScale);
        brennor->process().setProcessEnvironment(env);
        brennor->process().start();
        ASSERT_TRUE(brennor->process().waitForStarted(WaitMs(30000)));
        ASSERT_TRUE(host->waitForLine("LOG 0 kind=9 op=3 \"KVN NWM started")) << host->lines().join('\n').constData();
    }

    // The "HW" panel's module, polling (so ONLINE), its start-up command taken.
    void startModule()
    {
        module = std::make_unique<TestProcess>(buildDir() + "/tools/kvnmodule/kvnmodule");
        module->process().setArguments({"--port", QString::number(port), "--modules", QString::number(HW), "--panel",
                                        "HW", "--wait-acks", "--script", "-"});
        module->process().setProcessEnvironment(environment());
        module->process().start();
        module->say("poll 4");
        ASSERT_TRUE(module->waitForLine("TX 4 CAK")) << module->lines().join('\n').constData();
    }

    // Lines of the process that start with `start` and hold `part`.
    static qsizetype count(TestProcess& p, const QByteArray& start, const QByteArray& part = {})
    {
        qsizetype n = 0;
        for (const QByteArray& line : p.lines())
            n += line.startsWith(start) && line.contains(part);
        return n;
    }
    // The host's records for the disablement input of device 19-7 of node 4.
    qsizetype echoes() { return count(*host, "RECORD 0 ", "input=4-19-7/4"); }
    // Frames "CMD" the module got with the data that holds `data`.
    qsizetype commandsGot(const QByteArray& data) { return count(*module, "RX 4 CMD|", data); }

    std::unique_ptr<TestProcess> brennor;
    std::unique_ptr<TestProcess> module;
};

// An enable the host ordered comes back from the panel: the host already
// has it (the echo), so it is dropped, but acknowledged, or the module
// would hold every later event (a fire among them). An enable the host did
// not order is the panel's own and reaches the host.
TEST_F(IsolationCommandsE2E, AnEchoedEnableIsAnsweredAndTheModuleGoesOn)
{
    startBrennorWithHost();
    startModule();
    host->say("mtx 0 action=3 switch=0 input=4-19-7/0 node=4");
    ASSERT_TRUE(host->waitForLine("RECORD 0 EVENT kind=2 input=4-19-7/4 active=0 state=0"))
        << host->lines().join('\n').constData();
    EXPECT_EQ(commandsGot("|6|1|19|7|"), 1);

    module->say("send 4 EVT 0 19 7 0 0 4 0 0 ENABLED 0");
    module->say("send 4 EVT 0 2 17 0 1 0 6 0 FIRE 0");
    ASSERT_TRUE(host->waitForLine("RECORD 0 EVENT kind=1 input=4-2-17/0 active=1 state=-1 text1=\"FIRE\""))
        << module->lines().join('\n').constData();
    EXPECT_EQ(count(*host, "RECORD 0 ", "ENABLED"), 0) << "the echo stood for it";

    module->say("send 4 EVT 0 19 8 0 0 4 0 0 \"ENABLED AT PANEL\" 0");
    EXPECT_TRUE(host->waitForLine("RECORD 0 EVENT kind=1 input=4-19-8/4 active=0 state=0 text1=\"ENABLED AT PANEL\""))
        << host->lines().join('\n').constData();
}

// The host is told the device is isolated only once the module has the
// command: while the module refuses it, nothing; once it takes it, the pair.
TEST_F(IsolationCommandsE2E, AnIsolationIsEchoedOnlyOnceTheModuleHasIt)
{
    startBrennorWithHost();
    startModule();
    module->say("answer refuse 4");
    ASSERT_TRUE(module->waitForLine("ANSWER 4 refuse"));
    host->say("mtx 0 action=3 switch=1 input=4-19-7/0 node=4");
    ASSERT_TRUE(PumpUntil([&] { return commandsGot("|5|1|19|7|") >= 3; }, 30000))
        << module->lines().join('\n').constData();
    PumpFor(300); // a host poll or more: an echo already written would be shown
    EXPECT_EQ(echoes(), 0) << host->lines().join('\n').constData();

    module->say("answer accept 4");
    ASSERT_TRUE(host->waitForLine("RECORD 0 EVENT kind=2 input=4-19-7/4 active=0 state=-1"))
        << host->lines().join('\n').constData();
    EXPECT_EQ(count(*host, "RECORD 0 EVENT kind=1 input=4-19-7/4 active=1 state=-1"), 1);
}

// Commands that never reach their module: refused until they expire, or
// for a node not in use. The host took them long before ("NAK:"); its log
// now says so, and the refused isolation is not echoed. Brennor's expiries
// run twenty times faster (120 s become 6 s).
TEST_F(IsolationCommandsE2E, ACommandThatNeverReachesItsModuleIsToldToTheHost)
{
    startBrennorWithHost("0.05");
    startModule();
    module->say("answer refuse 4");
    ASSERT_TRUE(module->waitForLine("ANSWER 4 refuse"));
    host->say("mtx 0 action=3 switch=1 input=4-19-7/0 node=4 ; action=15 node=9");
    const QByteArray refused =
        "\"KVN: Command disable device (loop 19, device 7) for node 4 not delivered: refused by the module\"";
    const QByteArray notInUse = "\"KVN: Command reset for node 9 not delivered: node not in use\"";
    ASSERT_TRUE(PumpUntil([&] { return count(*host, "LOG 0 kind=9 ", refused) == 1; }, 60000))
        << host->lines().join('\n').constData();
    EXPECT_TRUE(PumpUntil([&] { return count(*host, "LOG 0 kind=9 ", notInUse) == 1; }))
        << host->lines().join('\n').constData();
    EXPECT_GE(commandsGot("|5|1|19|7|"), 1);
    EXPECT_EQ(echoes(), 0);
    EXPECT_TRUE(errorFile().contains("for node 4 expired unanswered and was dropped"));
}

} // namespace
