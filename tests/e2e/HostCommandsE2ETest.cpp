// Host commands on their whole road: the host simulator's command files,
// the real Brennor, and KVN modules played by the module simulator (or, for
// the attention call, by the test itself), seen only as they see it.
#include "BrennorProcessFixture.h"

#include "KVN_NWM/protocol/KVNFrame.h"
#include "platform/halvex/HostFiles.h"
#include "platform/runtime/Paths.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const QByteArray StartedLine = R"(LOG 0 kind=9 op=3 "KVN NWM started [v3.2.41]")";

struct HostCommandsE2E : BrennorProcessFixture {
    // Nodes 1 (a panel module) and 2 (an output module) in use.
    HostCommandsE2E()
    {
        folder.write("Data/00000.kvn", "[1]\r\nUse=1\r\nType=HV\r\n[2]\r\nUse=1\r\nType=4I\r\n");
    }

    void startBrennorWithHost()
    {
        startHost();
        brennor = startBrennor();
        ASSERT_TRUE(host->waitForLine(StartedLine)) << host->lines().join('\n').constData();
    }

    // A module simulator for one node, connected and polling, so its node is ONLINE.
    std::unique_ptr<TestProcess> startModule(qint32 node, const char* panel)
    {
        auto module = std::make_unique<TestProcess>(buildDir() + "/tools/kvnmodule/kvnmodule");
        module->process().setArguments({"--port", QString::number(port), "--modules", QString::number(node),
                                        "--panel", panel, "--script", "-"});
        module->process().setProcessEnvironment(environment());
        module->process().start();
        module->say("poll " + QByteArray::number(node));
        // The start-up command every node gets once it is online, taken.
        EXPECT_TRUE(module->waitForLine("TX " + QByteArray::number(node) + " CAK")) << module->lines().join('\n').constData();
        return module;
    }

    // The data fields of every "CMD" frame the module received, in order,
    // without the start-up command 45 that every node gets once.
    static QList<QByteArrayList> commands(TestProcess& module, qint32 node)
    {
        QList<QByteArrayList> out;
        const QByteArray prefix = "RX " + QByteArray::number(node) + " CMD|";
        for (const QByteArray& line : module.lines()) {
            if (!line.startsWith(prefix))
                continue;
            const QByteArrayList data = line.mid(3 + QByteArray::number(node).size() + 1).split('|').mid(5);
            if (data.value(0) != "45")
                out << data;
        }
        return out;
    }
    static bool waitForCommands(TestProcess& module, qint32 node, qsizetype count, int ms = 60000)
    {
        return PumpUntil([&] { return commands(module, node).size() >= count; }, ms);
    }
    static QByteArrayList ids(TestProcess& module, qint32 node)
    {
        QByteArrayList out;
        for (const QByteArray& line : module.lines())
            if (line.startsWith("RX " + QByteArray::number(node) + " CMD|"))
                out << line.split('|').value(1);
        return out;
    }

    std::unique_ptr<TestProcess> brennor;
};

QByteArrayList data(std::initializer_list<int> values)
{
    QByteArrayList out;
    for (int v : values)
        out << QByteArray::number(v);
    return out;
}

TEST_F(HostCommandsE2E, EveryActionCodeReachesItsModuleAsItsCommand)
{
    startBrennorWithHost();
    auto panel = startModule(1, "HV");
    auto outputs = startModule(2, "4I");

    struct Case {
        const char* record;
        qint32 node;
        QByteArrayList data;
    };
    const QList<Case> cases = {
        {"action=12 node=1 p1=1 p2=2 p3=3 p4=4 p5=5 p6=6", 1, data({1, 1, 2, 3, 4, 5, 6})},
        {"action=14 node=1", 1, data({2, 0, 0, 0, 0, 0, 0})},
        {"action=15 input=1-0-0/0", 1, data({3, 0, 0, 0, 0, 0, 0})},
        {"action=16 node=1", 1, data({0, 0, 0, 0, 0, 0, 0})},
        {"action=3 switch=1 input=1-19-7/0 p4=4", 1, data({5, 1, 19, 7, 4, 0, 0})},
        {"action=3 switch=0 input=1-19-7/0", 1, data({6, 1, 19, 7, 0, 0, 0})},
        {"action=110 input=1-5-0/0", 1, data({7, 1, 0, 0, 0, 0, 0})},
        {"action=111 input=1-5-0/0", 1, data({8, 1, 0, 0, 0, 0, 0})},
        {"action=112 input=1-5-0/0", 1, data({32, 1, 0, 0, 0, 0, 0})},
        {"action=113 input=1-5-0/0", 1, data({33, 1, 0, 0, 0, 0, 0})},
        {"action=119 node=1 p1=4", 1, data({36, 4, 0, 0, 0, 0, 0})},
        {"action=120 node=1 p1=4", 1, data({37, 4, 0, 0, 0, 0, 0})},
        {"action=121 node=1", 1, data({25, 0, 0, 0, 0, 0, 0})},
        {"action=122 node=1", 1, data({26, 0, 0, 0, 0, 0, 0})},
        {"action=123 node=1", 1, data({28, 0, 0, 0, 0, 0, 0})},
        {"action=124 node=1", 1, data({27, 0, 0, 0, 0, 0, 0})},
        {"action=125 node=1", 1, data({29, 0, 0, 0, 0, 0, 0})},
        {"action=11 sub=102 node=1 p1=2 p2=3 p3=7 p4=9", 1, data({3, 2, 3, 7, 9})},
        {"action=11 sub=108 node=1 p1=2 p2=3 p3=7", 1, data({5, 1, 19, 7, 0})},
        {"action=11 sub=201 node=1 p1=2 p2=3 p3=7", 1, data({9, 2, 3, 7, 0})},
        {"action=11 sub=201 node=1 p1=2 p2=3 p3=7", 1, data({9, 2, 3, 7, 0})}, // queued twice
        {"action=99 node=1", 0, {}},                                           // nothing
        {"action=11 sub=3002 node=2 p1=1 p6=6", 2, data({18, 1, 0, 4, 0, 0, 6})},
        {"action=11 sub=64 node=2 p1=1", 2, data({17, 1, 0, 0, 0, 0, 0})},
    };
    QByteArrayList records;
    QList<QByteArrayList> forPanel, forOutputs;
    for (const Case& c : cases) {
        if (records.isEmpty() || records.last() != c.record)
            records << c.record;
        if (c.node == 1)
            forPanel << c.data;
        if (c.node == 2)
            forOutputs << c.data;
    }
    host->say("mtx 0 " + records.join(" ; "));
    ASSERT_TRUE(host->waitForLine("REPLY 0 NAK:MTX:"));

    ASSERT_TRUE(waitForCommands(*panel, 1, forPanel.size())) << panel->lines().join('\n').constData();
    ASSERT_TRUE(waitForCommands(*outputs, 2, forOutputs.size())) << outputs->lines().join('\n').constData();
    PumpFor(500);
    EXPECT_EQ(commands(*panel, 1), forPanel);
    EXPECT_EQ(commands(*outputs, 2), forOutputs);
    // Every frame was acknowledged, so each went once.
    const QByteArrayList sent = ids(*panel, 1);
    EXPECT_EQ(QSet<QByteArray>(sent.begin(), sent.end()).size(), sent.size()) << sent.join(',').constData();
}

TEST_F(HostCommandsE2E, ARefusedCommandGoesAgainUntilTheModuleTakesIt)
{
    startBrennorWithHost();
    auto module = startModule(1, "HV");
    module->say("answer refuse 1");
    ASSERT_TRUE(module->waitForLine("ANSWER 1 refuse"));
    host->say("mtx 0 action=15 node=1");
    ASSERT_TRUE(waitForCommands(*module, 1, 3)) << module->lines().join('\n').constData();
    module->say("answer accept 1");
    host->say("mtx 0 action=14 node=1");
    ASSERT_TRUE(PumpUntil([&] { return commands(*module, 1).contains(data({2, 0, 0, 0, 0, 0, 0})); }, 30000));
    PumpFor(500);
    // The reset went (at least) three times with its one identifier, then
    // the silence command behind it, once.
    const QList<QByteArrayList> got = commands(*module, 1);
    const qsizetype resets = got.count(data({3, 0, 0, 0, 0, 0, 0}));
    EXPECT_GE(resets, 3);
    EXPECT_EQ(got.count(data({2, 0, 0, 0, 0, 0, 0})), 1);
    EXPECT_EQ(got.last(), data({2, 0, 0, 0, 0, 0, 0}));
    QByteArrayList resetIds = ids(*module, 1).mid(1, resets); // after the start-up command
    EXPECT_EQ(resetIds.count(resetIds.first()), resetIds.size()) << resetIds.join(',').constData();
}

TEST_F(HostCommandsE2E, AModuleThatHangsUpMidAnswerGetsTheSameFrameWhenItIsBack)
{
    startBrennorWithHost();
    auto module = startModule(1, "HV");
    module->say("answer disconnect 1");
    ASSERT_TRUE(module->waitForLine("ANSWER 1 disconnect"));
    host->say("mtx 0 action=15 node=1");
    ASSERT_TRUE(module->waitForLine("CLOSED 1")) << module->lines().join('\n').constData();
    const QByteArray firstId = ids(*module, 1).last();

    module->say("answer accept 1");
    module->say("connect 1");
    module->say("poll 1");
    ASSERT_TRUE(PumpUntil([&] { return ids(*module, 1).count(firstId) >= 2; }, 30000))
        << module->lines().join('\n').constData();
    EXPECT_EQ(commands(*module, 1).last(), data({3, 0, 0, 0, 0, 0, 0}));
}

// A long command file holds nothing up: while it is worked through, a
// module's fire event is acknowledged and SIGTERM ends Brennor promptly,
// which names in its error file the records it left. (Were the file read
// again for every record, it would hold Brennor for hours.) Brennor is
// stopped while the file and the event are sent, so both wait for it
// together however fast it is, and again while the signal is sent, so the
// file cannot end meanwhile.
TEST_F(HostCommandsE2E, WhileALongCommandFileIsWorkedThroughEventsAndSignalsAreServed)
{
    constexpr qsizetype Records = 400000;
    startBrennorWithHost();
    auto panel = startModule(1, "HV");
    // A record Brennor takes and drops: an action it does not know.
    halvex::CommandRecord ignored;
    ignored.dat[8] = 99;
    ignored.dat[21] = 1;
    const QString path = folder.file("Temp/Long.mtx");
    halvex::WriteCommandFile(path, QList<halvex::CommandRecord>(Records, ignored));
    const QByteArray text = "MTX:" + rt::PathBytes(path);
    const QByteArray reply = "REPLY 0 NAK:" + text;
    const pid_t pid = pid_t(brennor->process().processId());

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    host->say("send 0 " + text);
    panel->say("body 1 EVT 9001 1 SN HV 0 2 17 0 1 0 6 0 FIRE 0");
    EXPECT_TRUE(host->waitForLine("SEND 0 ")) << host->lines().join('\n').constData();
    EXPECT_TRUE(panel->waitForLine("TX 1 EVT|9001")) << panel->lines().join('\n').constData();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(panel->waitForLine("RX 1 ACK|1|9001", 30000)) << panel->lines().join('\n').constData();

    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    PumpFor(200); // a reply already on its way reaches the host
    ASSERT_LT(host->indexOf(reply), 0) << "the file was done before the event came: make it longer";
    brennor->process().terminate();
    ASSERT_EQ(::kill(pid, SIGCONT), 0);
    ASSERT_TRUE(brennor->waitForEnd(30000)) << "SIGTERM was not served";
    EXPECT_LT(host->indexOf(reply), 0);
    EXPECT_TRUE(errorFile().contains(text + " not finished: records ")) << errorFile().right(2000).constData();
}

// A TCP socket bound to 127.0.0.1:port (0: a free one) that shares its port
// with the test's other such sockets; -1 on failure.
int sharedLoopbackSocket(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) == 0
        && ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return fd;
    if (fd >= 0)
        ::close(fd);
    return -1;
}

// A module played by the test: it answers every "CMD" with "CAK" and keeps
// the plain bodies of the commands it got.
struct PlayedModule {
    bool connectTo(int port)
    {
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        return socket.waitForConnected(WaitMs(30000));
    }
    // Connects from its own listening port, as a module does.
    bool connectFrom(quint16 ownPort, int port)
    {
        const int fd = sharedLoopbackSocket(ownPort);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(quint16(port));
        if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) == 0)
            return socket.setSocketDescriptor(fd);
        if (fd >= 0)
            ::close(fd);
        return false;
    }
    void send(const QByteArrayList& fields)
    {
        socket.write(FrameBody(fields.join(kvn::Separator)));
        socket.flush();
    }
    void poll() { send({"POL", QByteArray::number(nextId++), "1", "SN", "HV"}); }
    // Handles what has arrived; the number of frames seen so far.
    int serve()
    {
        pending += socket.readAll();
        for (qsizetype end = pending.indexOf(kvn::ETX); end >= 0; end = pending.indexOf(kvn::ETX)) {
            const QByteArray plain = DecodeFramedText(pending.left(end + 1));
            pending.remove(0, end + 1);
            ++frames;
            const QByteArrayList fields = SplitFields(plain);
            if (fields.value(0) == "CMD") {
                commands << fields.mid(5);
                send({"CAK", fields.value(1), "1", "SN", "HV"});
            }
        }
        return frames;
    }

    QTcpSocket socket;
    QByteArray pending;
    QList<QByteArrayList> commands;
    int frames = 0;
    int nextId = 1;
};

// The module listens for attention calls on the port it last connected
// from, as a module whose connections leave from its listening port does.
// It holds that port throughout: freed for a moment, any other program's
// connection could take it.
TEST_F(HostCommandsE2E, AModuleWithoutAConnectionIsCalledInAndGetsItsCommand)
{
    startBrennorWithHost();
    const int listening = sharedLoopbackSocket(0);
    ASSERT_GE(listening, 0) << strerror(errno);
    ASSERT_EQ(::listen(listening, 8), 0) << strerror(errno);
    QTcpServer attention;
    ASSERT_TRUE(attention.setSocketDescriptor(listening)) << attention.errorString().toStdString();
    {
        PlayedModule first;
        ASSERT_TRUE(first.connectFrom(attention.serverPort(), port)) << strerror(errno);
        first.poll();
        // Its poll is answered and its start-up command comes and is taken.
        ASSERT_TRUE(PumpUntil([&] { return first.serve() >= 1 && first.commands.size() == 1; }, 30000));
        EXPECT_EQ(first.commands.first().value(0), "45");
        PumpFor(300);
        first.socket.abort();
    }
    host->say("mtx 0 action=15 node=1");
    ASSERT_TRUE(PumpUntil([&] { return attention.hasPendingConnections(); }, 30000));
    QTcpSocket* call = attention.nextPendingConnection();
    QByteArray calledWith;
    ASSERT_TRUE(PumpUntil([&] {
        calledWith += call->readAll();
        return calledWith.count(kvn::ETX) >= 2;
    }));
    EXPECT_EQ(SplitFields(DecodeFramedText(calledWith.left(calledWith.indexOf(kvn::ETX) + 1))).value(0), "???");

    PlayedModule again;
    ASSERT_TRUE(again.connectTo(port));
    again.poll();
    ASSERT_TRUE(PumpUntil([&] {
        again.serve();
        return !again.commands.isEmpty();
    }, 30000));
    EXPECT_EQ(again.commands.first(), data({3, 0, 0, 0, 0, 0, 0}));
    // The attention call is given back: Brennor closes its end.
    EXPECT_TRUE(PumpUntil([&] {
        again.serve();
        call->readAll();
        return call->state() == QAbstractSocket::UnconnectedState;
    }, 30000));
}

} // namespace
