// Brennor's listeners against a port that is taken and against floods of
// connections beyond its handles: it names the port (in its error file and
// on standard error) and takes it once it is free, a flood costs it little,
// and the modules, those already talking to it and those that connect
// during a flood, many behind one address among them, go on delivering
// every event to the host.
#include "FaultFixture.h"

#include "support/ConnectionFlood.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <functional>

namespace {

struct ListenerFaultE2E : FaultFixture {
    void settings(const QByteArray& connections, int maxNodes = 0)
    {
        folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(port) + "\r\n[Connections]\r\n" + connections
                         + (maxNodes > 0 ? "[Main]\r\nMaxNodes=" + QByteArray::number(maxNodes) + "\r\n" : ""));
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

    // Brennor started with at most this many handles.
    void startBrennorHeldTo(int handles)
    {
        brennor = std::make_unique<TestProcess>(brennorProgram);
        brennor->process().setProcessEnvironment(environment());
        LimitHandles(brennor->process(), handles);
        brennor->process().start();
    }
    // Times the host was told Brennor had started.
    qsizetype starts()
    {
        const QByteArrayList lines = host->lines();
        return std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.startsWith(StartedLine); });
    }
    bool accepting()
    {
        QTcpSocket probe;
        probe.connectToHost(QHostAddress::LocalHost, quint16(port));
        return probe.waitForConnected(1000);
    }
    // A fire from each of the nodes 1..nodes, named "<wave><node>"; their texts.
    static QSet<QByteArray> fireFromEach(TestProcess& modules, const QByteArray& wave, int nodes)
    {
        QSet<QByteArray> texts;
        for (int node = 1; node <= nodes; ++node) {
            texts.insert(wave + QByteArray::number(node));
            modules.say(fire(node, wave + QByteArray::number(node)));
        }
        return texts;
    }
    static std::string notAcknowledged(TestProcess& modules, const QSet<QByteArray>& texts)
    {
        return show(texts - acknowledgedTexts(modules));
    }
    // A stranger's poll naming the node.
    static QByteArray pollOf(int node)
    {
        return FrameBody(QByteArrayList{"POL", "1", QByteArray::number(node), "FLOOD", "HV"}.join(kvn::Separator));
    }
    // Connections from 140 addresses of 127.0.2.0/24, alternating between
    // the two listeners, each saying what says(i) gives; how many said it.
    int floodFrom140Addresses(ConnectionFlood& flood, int count, const std::function<QByteArray(int)>& says)
    {
        for (int i = 0; i < count; ++i)
            flood.Open("127.0.2." + QByteArray::number(1 + i % 140), quint16(port + i % 2), 1);
        return flood.Send(says, 20000);
    }

    static constexpr int Handles = 1024;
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
    // The journal of the service too: Brennor hears no module there meanwhile.
    QByteArray said;
    const QByteArray listening = "Brennor: KVNServer 0: listening on port " + QByteArray::number(port) + " now";
    EXPECT_TRUE(PumpUntil([&] { return (said += brennor->process().readAllStandardError()).contains(listening); }, 10000))
        << said.constData();
    EXPECT_EQ(said.count("Brennor: KVNServer 0: " + taken), 1) << said.constData();
    EXPECT_EQ(said.count("cannot listen"), 1) << said.constData();

    auto module = startModules("1");
    module->say(fire(1, "AFTER"));
    ASSERT_TRUE(PumpUntil([&] { return hostRecorded("AFTER"); }, 30000)) << host->lines().join('\n').constData();
}

TEST_F(ListenerFaultE2E, AFloodBeyondTheHandleLimitCostsLittleAndEveryEventStillReachesTheHost)
{
    useNodes(1, 1);
    settings("FirstFrameTimeout=1\r\n");
    startQuickHost();
    startBrennorHeldTo(256);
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

// A site behind one address (a router that translates addresses): fifty
// modules from 127.0.0.1, far more than MaxPerAddress, are all heard, and
// again when Brennor is killed in a storm and every module connects again
// at once.
TEST_F(ListenerFaultE2E, FiftyModulesBehindOneAddressAreAllHeardAlsoWhenAllConnectAgainAfterAKill)
{
    constexpr int Modules = 50;
    useNodes(1, Modules);
    settings("ListenRetry=1\r\n");
    startQuickHost();
    startBrennorHeldTo(Handles);
    ASSERT_TRUE(host->waitForLine(StartedLine)) << host->lines().join('\n').constData();
    auto modules = startModules("1.." + QString::number(Modules));

    const QSet<QByteArray> first = fireFromEach(*modules, "A", Modules);
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*modules).contains(first); }, 20000))
        << notAcknowledged(*modules, first) << "\n" << errorFile().right(2000).constData();

    // Killed in the storm, however fast Brennor takes it: its second half
    // is still on its way when the kill comes.
    constexpr int Rounds = 100;
    for (int k = 0; k < Rounds / 2; ++k)
        fireFromEach(*modules, "S" + QByteArray::number(k) + "-", Modules);
    ASSERT_TRUE(PumpUntil([&] { return acknowledgements(*modules) >= Modules + 100; }, 20000));
    for (int k = Rounds / 2; k < Rounds; ++k)
        fireFromEach(*modules, "S" + QByteArray::number(k) + "-", Modules);
    killHard(*brennor);
    ASSERT_LT(acknowledgements(*modules), (Rounds + 1) * Modules) << "killed before the storm was over";

    startBrennorHeldTo(Handles);
    ASSERT_TRUE(PumpUntil([&] { return starts() == 2 && accepting(); }, 20000)) << errorFile().right(2000).constData();
    modules->say("connect all");
    const QSet<QByteArray> again = fireFromEach(*modules, "R", Modules);
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*modules).contains(again); }, 20000))
        << notAcknowledged(*modules, again) << "\n" << errorFile().right(2000).constData();
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledgedTexts(*modules), {host.get()}).isEmpty(); }, 30000))
        << show(missing(acknowledgedTexts(*modules), {host.get()}));
}

// What each connection of a flood says before it falls silent, and the
// registry's size (0: the default).
struct Flood {
    const char* name;
    std::function<QByteArray(int)> says;
    int maxNodes = 0;
};

void PrintTo(const Flood& flood, std::ostream* out) { *out << flood.name; }

struct ListenerFloodE2E : ListenerFaultE2E, ::testing::WithParamInterface<Flood> {};

// More connections than Brennor has places for, from 140 addresses, each
// saying one frame that makes it no module's of the site's registry, or
// names a free node of a registry larger than the places, and then
// nothing: the module already talking keeps its connection, and a module
// that connects after the flood is taken and heard.
TEST_P(ListenerFloodE2E, ConnectionsThatNameNoModuleTakeNoModulesPlace)
{
    useNodes(1, 2);
    settings("", GetParam().maxNodes);
    startQuickHost();
    startBrennorHeldTo(Handles);
    ASSERT_TRUE(host->waitForLine(StartedLine)) << host->lines().join('\n').constData();
    auto talking = startModules("1");
    talking->say(fire(1, "BEFORE"));
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*talking).contains("BEFORE"); }, 5000));

    ConnectionFlood flood;
    floodFrom140Addresses(flood, 1100, GetParam().says);
    ASSERT_TRUE(PumpUntil([&] { return errorFile().contains(" beyond "); }, 10000)) << errorFile().right(2000).constData();
    PumpFor(2000); // every frame the flood sent is handled

    talking->say(fire(1, "DURING"));
    auto newcomer = startModules("2");
    newcomer->say(fire(2, "NEWCOMER"));
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*talking).contains("DURING"); }, 10000))
        << talking->lines().join('\n').right(2000).constData();
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*newcomer).contains("NEWCOMER"); }, 10000))
        << newcomer->lines().join('\n').right(2000).constData() << "\n" << errorFile().right(2000).constData();
    EXPECT_TRUE(PumpUntil([&] { return missing({"BEFORE", "DURING", "NEWCOMER"}, {host.get()}).isEmpty(); }, 10000))
        << show(missing({"BEFORE", "DURING", "NEWCOMER"}, {host.get()}));
}

// A stranger's polls name every free node of a registry larger than the
// places, and each node is saved as it should be. After a restart those
// nodes are still only learnt: the stranger, holding every place again with
// connections that name them, gives way to each of the site's modules.
TEST_F(ListenerFaultE2E, FreeNodesAStrangerNamedTakeNoModulesPlaceAfterARestart)
{
    constexpr int Modules = 50, MaxNodes = 2000, Wave = 400;
    useNodes(1, Modules);
    settings("", MaxNodes);
    startQuickHost();
    startBrennorHeldTo(Handles);
    ASSERT_TRUE(host->waitForLine(StartedLine)) << host->lines().join('\n').constData();

    // In waves that fit the places (two of them together too, while the
    // last one's are closing), each poll answered before its connection
    // closes.
    for (int first = Modules + 1; first <= MaxNodes; first += Wave) {
        const int count = std::min(Wave, MaxNodes + 1 - first);
        ConnectionFlood wave;
        ASSERT_EQ(floodFrom140Addresses(wave, count, [first](int i) { return pollOf(first + i); }), count);
        ASSERT_EQ(wave.Await(kvn::ETX, WaitMs(30000)), count) << errorFile().right(2000).constData();
    }
    brennor->process().terminate(); // its last save pass writes every node
    ASSERT_TRUE(brennor->waitForEnd(30000));
    QByteArray nodeFiles;
    for (const QString& name : QDir(folder.file("Data")).entryList({"*.kvn"}, QDir::Files))
        nodeFiles += folder.read("Data/" + name);
    ASSERT_EQ(nodeFiles.count("Use=-1"), MaxNodes) << errorFile().right(3000).constData();
    ASSERT_EQ(nodeFiles.count("Learnt=-1"), MaxNodes - Modules);

    startBrennorHeldTo(Handles);
    ASSERT_TRUE(PumpUntil([&] { return starts() == 2 && accepting(); }, 30000)) << errorFile().right(2000).constData();
    ConnectionFlood stranger;
    floodFrom140Addresses(stranger, 1000, [](int i) { return pollOf(Modules + 1 + i); });
    ASSERT_TRUE(PumpUntil([&] { return errorFile().contains(" in all"); }, 10000)) << errorFile().right(2000).constData();
    PumpFor(2000); // every poll is handled: the stranger holds every place

    // The modules all connect at once and shed one another as newcomers do
    // (each is a stranger until its first frame); then each connects again
    // in turn, as a module does whose connection was closed, and fires.
    auto modules = startModules("1.." + QString::number(Modules));
    // The modules see what was closed: on two busy cores the shedding may
    // take seconds, and a module that connected again before its old
    // connection went would send its fire into the closing one.
    const auto closed = [&] {
        const QByteArrayList lines = modules->lines();
        return std::count_if(lines.begin(), lines.end(), [](const QByteArray& l) { return l.startsWith("CLOSED "); });
    };
    PumpUntil([&] { return closed() >= Modules; }, 10000);
    PumpFor(1000);
    QSet<QByteArray> fires;
    for (int node = 1; node <= Modules; ++node) {
        const QByteArray text = "F" + QByteArray::number(node);
        fires.insert(text);
        modules->say("connect " + QByteArray::number(node));
        modules->say(fire(node, text));
        ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*modules).contains(text); }, 10000))
            << text.constData() << " not acknowledged\n" << modules->lines().join('\n').right(1000).constData()
            << "\n" << errorFile().right(2000).constData();
    }
    EXPECT_TRUE(PumpUntil([&] { return missing(fires, {host.get()}).isEmpty(); }, 30000))
        << show(missing(fires, {host.get()}));
}

INSTANTIATE_TEST_SUITE_P(
    Floods, ListenerFloodE2E,
    ::testing::Values(Flood{"EmptyFrames", [](int) { return QByteArray(1, kvn::STX) + kvn::ETX; }},
                      Flood{"PollsOfNodesOutsideTheRegistry", [](int i) { return ListenerFaultE2E::pollOf(1000 + i); }},
                      // Each poll brings its node into use: a registry of
                      // 2,000 holds more nodes than 1,024 handles leave places.
                      Flood{"PollsOfFreeNodesOfARegistryLargerThanThePlaces",
                            [](int i) { return ListenerFaultE2E::pollOf(300 + i); }, 2000}),
    [](const ::testing::TestParamInfo<Flood>& info) { return std::string(info.param.name); });

} // namespace
