#include "NodeStatusFixture.h"

#include "KVN_NWM/KVNZoneTexts.h"
#include "KVN_NWM/ModuleConnections.h"
#include "KVN_NWM/protocol/FrameReassembler.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/windows/BrennorWindows.h"
#include "common/ErrorFile.h"
#include "common/Settings.h"
#include "platform/halvex/Halvex.h"
#include "platform/halvex/HostRecords.h"
#include "platform/runtime/Paths.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/FolderLock.h"
#include "platform/durability/Replacements.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sockets/ServerSocket.h"
#include "support/BackgroundReplacements.h"
#include "support/HostRing.h"
#include "support/NoFreeDescriptors.h"
#include "support/OrderedDiskSync.h"
#include "support/QtPrint.h"
#include "support/ReadOnlyFolder.h"
#include "support/SmallFileSystem.h"

#include <QDir>
#include <QHostAddress>
#include <QLabel>
#include <QProcess>
#include <QSignalBlocker>
#include <QTcpServer>
#include <QTcpSocket>
#include <gtest/gtest.h>
#include <optional>

namespace {

constexpr char C = char(199);

QByteArray body(const QList<QByteArray>& fields) { return fields.join(C); }
QByteArray frame(const QList<QByteArray>& fields) { return FrameBody(body(fields)); }
QByteArray poll(qint32 id, qint32 node, const QByteArray& serial = "SER")
{
    return frame({"POL", QByteArray::number(id), QByteArray::number(node), serial, "HV"});
}
QByteArray event(qint32 id)
{
    return frame({"EVT", QByteArray::number(id), "1", "SER", "HV", "1", "1", "5", "0", "1", "1", "8", "3", "HALL", "0"});
}
QByteArray ack(qint32 node, qint32 id) { return body({"ACK", QByteArray::number(node), QByteArray::number(id)}); }
QByteArray pak(qint32 node, qint32 id) { return body({"PAK", QByteArray::number(node), QByteArray::number(id), "1"}); }

// A KVN module played by a plain TCP socket: what it sends goes out at
// once, and every frame Brennor sends back is decoded as it comes.
class Peer {
public:
    explicit Peer(int port)
    {
        socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        PumpUntil([this] { return socket.state() == QAbstractSocket::ConnectedState; }, 30000);
    }
    void send(const QByteArray& bytes)
    {
        socket.write(bytes);
        socket.flush();
    }
    // Sends and lets Brennor read it before anything else is sent.
    void sendAndPump(const QByteArray& bytes)
    {
        send(bytes);
        PumpFor(60);
    }
    const QList<QByteArray>& replies()
    {
        const QByteArray data = arrivals.Take();
        raw += data;
        for (const FrameReassembler::Piece& piece : reassembler.Feed(data)) {
            if (piece.kind == FrameReassembler::Piece::Frame)
                frames << UnscrambleString(piece.body);
        }
        return frames;
    }
    bool waitForReplies(qsizetype n) { return PumpUntil([&] { return replies().size() >= n; }, 30000); }

    QTcpSocket socket;
    PeerArrivals arrivals{socket}; // for a probe on the sync thread
    QByteArray raw;

private:
    FrameReassembler reassembler;
    QList<QByteArray> frames;
};

using Kind = FrameReassembler::Piece::Kind;

QList<Kind> kinds(const QList<FrameReassembler::Piece>& pieces)
{
    QList<Kind> out;
    for (const FrameReassembler::Piece& p : pieces)
        out << p.kind;
    return out;
}

TEST(FrameReassemblerTest, TheBufferHoldsAtMost4096Bytes)
{
    FrameReassembler full;
    const QList<FrameReassembler::Piece> kept = full.Feed(kvn::STX + QByteArray(4096, 'A') + kvn::ETX);
    ASSERT_EQ(kinds(kept), QList<Kind>{Kind::Frame});
    EXPECT_EQ(kept[0].body.size(), 4096);

    FrameReassembler over;
    const QList<FrameReassembler::Piece> dropped = over.Feed(kvn::STX + QByteArray(4097, 'A') + kvn::ETX);
    ASSERT_EQ(kinds(dropped), (QList<Kind>{Kind::Overflow, Kind::Frame}));
    EXPECT_TRUE(dropped[1].body.isEmpty());
}

TEST(FrameReassemblerTest, WhoAsksOnlyOutsideAChunkThatStartsAFrame)
{
    FrameReassembler asked;
    EXPECT_EQ(kinds(asked.Feed("xWHO???")), QList<Kind>{Kind::Banner});
    EXPECT_EQ(kinds(asked.Feed("WHO?")), QList<Kind>{});
    EXPECT_EQ(asked.Buffer(), "WHO?"); // a new buffer after the banner
    const QList<FrameReassembler::Piece> after = asked.Feed("??" + poll(1, 1));
    EXPECT_EQ(kinds(after), (QList<Kind>{Kind::Banner, Kind::Frame}));

    FrameReassembler framed;
    EXPECT_EQ(kinds(framed.Feed(kvn::STX + QByteArray("WHO???"))), QList<Kind>{});

    // A frame whose body spells the request, arriving in a later chunk
    // after a split, is still a frame and is not lost.
    FrameReassembler split;
    EXPECT_EQ(kinds(split.Feed("x" + QByteArray(1, kvn::STX) + "WH")), QList<Kind>{});
    const QList<FrameReassembler::Piece> rest = split.Feed("O???xyz" + QByteArray(1, kvn::ETX));
    ASSERT_EQ(kinds(rest), QList<Kind>{Kind::Frame});
    EXPECT_EQ(rest[0].body, "WHO???xyz");
}

struct ModuleConnectionsTest : NodeStatusFixture {
    ModuleConnectionsTest()
    {
        listenOnFreePorts();
        KVN().NodeName(1, "Node One");
        KVN().NodeName(2, "Node Two");
    }

    void listenOnFreePorts()
    {
        for (int attempt = 0; attempt < 20 && basePort == 0; ++attempt) {
            QTcpServer probe;
            probe.listen(QHostAddress::LocalHost, 0);
            const int port = probe.serverPort();
            probe.close();
            try {
                connections.Listen(port, "127.0.0.1");
                basePort = port;
            } catch (const rt::RuntimeError&) {
            }
        }
        EXPECT_NE(basePort, 0);
    }

    // The server connection a peer is on.
    ServerConnection* connectionOf(const Peer& peer, ServerSocket& server)
    {
        for (ServerConnection* c : server.Connections()) {
            if (c->RemotePort() == peer.socket.localPort())
                return c;
        }
        return nullptr;
    }
    // The module's poll answered and the record of its node coming online synced.
    bool polledAndSynced(Peer& module)
    {
        module.send(poll(1, 1));
        return module.waitForReplies(1) && PumpUntil([&] { return !rt::Durability().Waiting(); });
    }
    void expectQuiet(Peer& peer)
    {
        const qsizetype before = peer.replies().size();
        PumpFor(200);
        EXPECT_EQ(peer.replies().size(), before);
    }

    ServerSocket server0{0};
    ServerSocket server1{1};
    ModuleConnections connections{server0, server1};
    int basePort = 0;
};

TEST_F(ModuleConnectionsTest, APollIsAnsweredAndTheNodeComesOnlineWithOneHostRecord)
{
    Peer module(basePort);
    module.send(poll(14, 1));
    ASSERT_TRUE(module.waitForReplies(1));
    EXPECT_EQ(module.replies(), QList<QByteArray>{pak(1, 14)});

    EXPECT_EQ(KVN().NodeStatus(1), StatusOnline);
    halvex::EventRecord online;
    online.kind = 1;
    online.inputNumber = halvex::MakeInputNumber(1, 0, 0, 0);
    online.state = -1;
    online.text1 = "Node One";
    online.text2 = "Online";
    online.data = QList<qint32>(25, 0);
    EXPECT_EQ(hostRecords(), QList<halvex::EventRecord>{online});
    EXPECT_EQ(HostLink().HostRing[0], "NTX:" + transferFiles().value(0).toLocal8Bit());

    EXPECT_EQ(connectionOf(module, server0)->Ref, "1"); // commands for node 1 can leave on it now
    EXPECT_EQ(connections.NumberRxMessages, 1);
    EXPECT_EQ(Stats().StatCount(1), 1);
}

TEST_F(ModuleConnectionsTest, TheSecondListenerTakesModulesToo)
{
    Peer module(basePort + 1);
    module.send(poll(3, 2));
    ASSERT_TRUE(module.waitForReplies(1));
    EXPECT_EQ(module.replies(), QList<QByteArray>{pak(2, 3)});
    EXPECT_EQ(connectionOf(module, server1)->Ref, "2");
}

TEST_F(ModuleConnectionsTest, SplitAndJoinedFramesAreCutApartRight)
{
    Peer module(basePort);
    const QByteArray first = poll(1, 1);
    module.sendAndPump(first.left(4));
    module.sendAndPump(first.mid(4, 3));
    module.send(first.mid(7));
    ASSERT_TRUE(module.waitForReplies(1));

    // Two frames in one chunk, with noise before the first: answered in order.
    module.send("noise" + poll(2, 1) + "between" + poll(3, 1));
    ASSERT_TRUE(module.waitForReplies(3));
    EXPECT_EQ(module.replies(), (QList<QByteArray>{pak(1, 1), pak(1, 2), pak(1, 3)}));
    EXPECT_EQ(Stats().StatCount(19), 0);
}

TEST_F(ModuleConnectionsTest, AnOversizeFrameIsDroppedAndTheConnectionGoesOn)
{
    Peer module(basePort);
    module.send(kvn::STX + QByteArray(4097, 'A') + kvn::ETX);
    ASSERT_TRUE(module.waitForReplies(1));
    EXPECT_EQ(module.replies(), QList<QByteArray>{"NAK"});
    EXPECT_TRUE(errors().contains("more than 4096 bytes without a frame end from 127.0.0.1:")) << errors().constData();

    module.send(poll(5, 1));
    ASSERT_TRUE(module.waitForReplies(2));
    EXPECT_EQ(module.replies().last(), pak(1, 5));
}

TEST_F(ModuleConnectionsTest, AFrameThatFailsItsCheckIsAnsweredNak)
{
    Peer module(basePort);
    module.send(poll(1, 1));
    ASSERT_TRUE(module.waitForReplies(1));

    QByteArray damaged = poll(2, 1);
    damaged[3] = char(damaged[3] + 1);
    module.send(damaged);
    module.send(QByteArray() + kvn::STX + kvn::ETX); // an empty frame
    ASSERT_TRUE(module.waitForReplies(3));
    EXPECT_EQ(module.replies().mid(1), (QList<QByteArray>{"NAK", "NAK"}));
    EXPECT_EQ(Stats().StatCount(19), 2);
    EXPECT_EQ(connections.NumberRxMessages, 3);
    EXPECT_EQ(KVN().RXmessages(1), 1);
    EXPECT_EQ(connectionOf(module, server0)->Ref, "1");
    EXPECT_EQ(errors().count("is empty or fails its check; answered NAK"), 2) << errors().constData();
}

TEST_F(ModuleConnectionsTest, TwoModulesSendingAtOnceEachGetTheirOwnFramesRight)
{
    Peer one(basePort), two(basePort);
    const QByteArray a = poll(11, 1, "SERIAL-ONE"), b = poll(22, 2, "SERIAL-TWO");
    // Each frame arrives in three pieces, the other module's pieces in between.
    for (int i = 0; i < 3; ++i) {
        one.sendAndPump(a.mid(i * 8, i == 2 ? -1 : 8));
        two.sendAndPump(b.mid(i * 8, i == 2 ? -1 : 8));
    }
    ASSERT_TRUE(one.waitForReplies(1));
    ASSERT_TRUE(two.waitForReplies(1));
    EXPECT_EQ(one.replies(), QList<QByteArray>{pak(1, 11)});
    EXPECT_EQ(two.replies(), QList<QByteArray>{pak(2, 22)});
    EXPECT_EQ(Stats().StatCount(19), 0);
}

TEST_F(ModuleConnectionsTest, FramesArrivingWhileOneIsHandledWaitTheirTurn)
{
    Peer module(basePort);
    const QByteArray third = poll(3, 1);
    int calledIn = 0;
    // Handling a poll lets events run, as the queue and the attention slots do:
    // the next frames of the same connection arrive meanwhile.
    ModuleAnswers().ModuleCalledIn = [&](const QByteArray&) {
        if (++calledIn != 1)
            return;
        module.send(poll(2, 1) + third.left(6));
        PumpFor(150);
    };
    module.send(poll(1, 1));
    ASSERT_TRUE(PumpUntil([&] { return calledIn >= 2; }, 30000));
    module.send(third.mid(6));
    ASSERT_TRUE(module.waitForReplies(3));
    EXPECT_EQ(module.replies(), (QList<QByteArray>{pak(1, 1), pak(1, 2), pak(1, 3)}));
}

TEST_F(ModuleConnectionsTest, AConnectionThatHasLearntItsNodeCannotSpeakForAnother)
{
    KVN().WaitingAck(2, true);
    Peer module(basePort);
    module.send(poll(1, 1));
    ASSERT_TRUE(module.waitForReplies(1));

    module.send(frame({"CAK", "9", "2", "", "HV"}));
    module.send(frame({"POL", "10", "2", "", "HV"}));
    expectQuiet(module);
    EXPECT_TRUE(KVN().WaitingAck(2));
    EXPECT_EQ(KVN().RXmessages(2), 0);
    EXPECT_EQ(connectionOf(module, server0)->Ref, "1");
    EXPECT_TRUE(errors().contains("CAK for node 2 from 127.0.0.1:")) << errors().constData();

    // A frame too short to name a node leaves the binding as it is.
    module.send(frame({"EVT", "5"}));
    ASSERT_TRUE(PumpUntil([&] { return module.replies().size() >= 2; }, 30000));
    EXPECT_EQ(module.replies().last(), "NAK");
    EXPECT_EQ(connectionOf(module, server0)->Ref, "1");

    Peer other(basePort); // node 2's own connection is heard
    other.send(frame({"CAK", "9", "2", "", "HV"}));
    ASSERT_TRUE(PumpUntil([] { return !KVN().WaitingAck(2); }, 30000));
}

// Only a valid frame that names a node of the registry makes a connection
// a module's, which the connection guard holds against every stranger; it
// keeps it for good only when the node is configured, for a stranger's
// frame can name any free node.
TEST_F(ModuleConnectionsTest, AConnectionIsAModulesOnlyOnceAValidFrameNamesANodeOfTheRegistry)
{
    struct Case {
        const char* what;
        QByteArray sent;
        QByteArray reply;
        bool framed;
        bool known;
        bool kept;
    };
    const QList<Case> cases = {
        {"an empty frame", QByteArray(1, kvn::STX) + kvn::ETX, "NAK", false, false, false},
        {"a frame too short to name a node", frame({"POL", "5"}), "NAK", false, false, false},
        {"a poll of a node outside the registry", poll(1, 999), "PAK", true, false, false},
        {"a poll of a configured node", poll(2, 1), "PAK", true, true, true},
        {"the first poll of a free node of the registry, which brings it into use", poll(3, 3), "PAK", true, true,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(basePort);
        peer.send(c.sent);
        ASSERT_TRUE(peer.waitForReplies(1));
        EXPECT_TRUE(peer.replies().value(0).startsWith(c.reply)) << peer.replies().value(0).constData();
        ServerConnection* connection = connectionOf(peer, server0);
        ASSERT_NE(connection, nullptr);
        EXPECT_EQ(connection->Framed(), c.framed);
        EXPECT_EQ(connection->Known(), c.known);
        EXPECT_EQ(connection->Kept(), c.kept);
    }
}

// A learnt node the operator names while its module is connected: the
// module's next frame makes its connection kept.
TEST_F(ModuleConnectionsTest, ALearntNodesConnectionIsKeptOnceTheOperatorConfiguresTheNode)
{
    Peer module(basePort);
    module.send(poll(1, 4));
    ASSERT_TRUE(module.waitForReplies(1));
    ServerConnection* connection = connectionOf(module, server0);
    ASSERT_NE(connection, nullptr);
    EXPECT_TRUE(connection->Known());
    EXPECT_FALSE(connection->Kept());

    KVN().NodeName(4, "Node Four");
    module.send(poll(2, 4));
    ASSERT_TRUE(module.waitForReplies(2));
    EXPECT_TRUE(connection->Kept());
}

TEST_F(ModuleConnectionsTest, AModulesNewConnectionReplacesItsOldOne)
{
    Peer old(basePort);
    old.send(poll(1, 1));
    Peer other(basePort);
    other.send(poll(2, 2));
    Peer stranger(basePort);
    stranger.send(poll(3, 999));
    ASSERT_TRUE(old.waitForReplies(1) && other.waitForReplies(1) && stranger.waitForReplies(1));
    const int oldPort = old.socket.localPort(); // gone once it is closed

    Peer again(basePort + 1);
    again.send(poll(4, 1));
    Peer strangerAgain(basePort);
    strangerAgain.send(poll(5, 999));
    ASSERT_TRUE(again.waitForReplies(1) && strangerAgain.waitForReplies(1));
    EXPECT_TRUE(PumpUntil([&] { return old.socket.state() == QAbstractSocket::UnconnectedState; }, 3000));
    EXPECT_TRUE(errors().contains("KVNServer: node 1 connected again from 127.0.0.1:"
                                  + QByteArray::number(again.socket.localPort()) + "; its connection from 127.0.0.1:"
                                  + QByteArray::number(oldPort) + " closed"))
        << errors().constData();
    PumpFor(200);
    for (const Peer* kept : {&other, &stranger, &strangerAgain, &again})
        EXPECT_EQ(kept->socket.state(), QAbstractSocket::ConnectedState);
    EXPECT_EQ(connectionOf(again, server1)->Ref, "1"); // commands for node 1 leave on the new one
}

TEST_F(ModuleConnectionsTest, WhoAsksGetsTheBannerUnlessTheChunkStartsAFrame)
{
    Peer module(basePort);
    module.send("WHO???");
    ASSERT_TRUE(PumpUntil([&] { return module.raw.size() + module.socket.bytesAvailable() >= 50
                                              && (module.replies(), module.raw.endsWith("\r\n\r\n")); },
                          30000));
    EXPECT_EQ(module.raw, "\r\n\r\nTarvik\r\nBrennor KVN Network Manager\r\nv1.0.7\r\n\r\n");

    Peer other(basePort);
    other.send(QByteArray(1, kvn::STX) + "WHO???");
    PumpFor(200);
    other.replies();
    EXPECT_TRUE(other.raw.isEmpty());
}

TEST_F(ModuleConnectionsTest, TheSafetyReaderTakesOverWhatTheReceiveEventsLeft)
{
    Settings().Debug = 1;
    Peer module(basePort);
    const QByteArray large = poll(1, 1, QByteArray(243, 'S')), small = poll(2, 1, QByteArray(242, 'S'));
    ASSERT_EQ(large.size(), 257);
    ASSERT_EQ(small.size(), 256);
    {
        const QSignalBlocker holdEvents(server0); // the receive events do not come
        module.send(small);
        ASSERT_TRUE(PumpUntil([&] { return connectionOf(module, server0) && connectionOf(module, server0)->PendingBytes() == 256; }));
        clock.queueRnd(0.25);
        connections.tmrRXSafetyCheck_Timer();
        EXPECT_EQ(connectionOf(module, server0)->PendingBytes(), 256); // left to its receive event
        EXPECT_EQ(connections.tmrRXSafetyCheck.interval(), 14500);
        EXPECT_TRUE(connections.tmrRXSafetyCheck.isActive());

        module.send(large.left(1));
        ASSERT_TRUE(PumpUntil([&] { return connectionOf(module, server0)->PendingBytes() == 257; }));
        WindowFlags().PropertiesWindowOpen = true; // read more often while that window is open
        clock.queueRnd(0.25);
        clock.queueRnd(0.75);
        connections.tmrRXSafetyCheck_Timer();
        EXPECT_EQ(connectionOf(module, server0)->PendingBytes(), 0);
        EXPECT_EQ(connections.tmrRXSafetyCheck.interval(), 3500);
    }
    // The small frame is answered; the byte after it waits for the rest of its frame.
    ASSERT_TRUE(module.waitForReplies(1));
    EXPECT_EQ(module.replies(), QList<QByteArray>{pak(1, 2)});
    module.send(large.mid(1));
    ASSERT_TRUE(module.waitForReplies(2));
    EXPECT_EQ(module.replies().last(), pak(1, 1));
    EXPECT_TRUE(folder.read("System/KVN.log").contains("Found unparsed server RX data - 257"));
}

TEST_F(ModuleConnectionsTest, EachFrameEndIsOfferedToTheMonitorWithTheCount)
{
    QList<QPair<QByteArray, qint32>> shown;
    QObject::connect(&connections, &ModuleConnections::FrameShown,
                     [&](const QByteArray& line, qint32 count) { shown.append({line, count}); });

    Peer module(basePort);
    module.send(frame({"ACK", "1", "1", "", "HV"}));
    ASSERT_TRUE(PumpUntil([&] { return connections.NumberRxMessages == 1; }));
    const QByteArray c(1, kvn::Separator);
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown[0].first, "127.0.0.1: ACK" + c + "1" + c + "1" + c + c + "HV");
    EXPECT_EQ(shown[0].second, 1);

    connections.NumberRxMessages = 1499; // the main window's Clear sets it
    module.send(frame({"ACK", "2", "1", "", "HV"}));
    ASSERT_TRUE(PumpUntil([&] { return connections.NumberRxMessages == 1500; }));
    EXPECT_EQ(shown.last().second, 1500);
}

TEST_F(ModuleConnectionsTest, ConnectionErrorsAreLoggedExceptAnAbortedConnection)
{
    connections.KVNServer_Error(0, nullptr, 10053, "Software caused connection abort");
    EXPECT_TRUE(errors().isEmpty());
    connections.KVNServer_Error(1, nullptr, 10055, "No buffer space available");
    EXPECT_TRUE(errors().contains(": 10055 No buffer space available - KVNServer_Error - ")) << errors().constData();
    EXPECT_EQ(errors().count("No buffer space available"), 1) << "said once";
}

// ---- with the module simulator -------------------------------------------

class Simulator {
public:
    Simulator(const QStringList& arguments)
    {
        const QString build = qEnvironmentVariable("ZEK1_BUILD_DIR");
        program = build + "/tools/kvnmodule/kvnmodule";
        process.start(program, arguments);
    }
    ~Simulator()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(3000);
        }
    }
    bool available() const { return !qEnvironmentVariableIsEmpty("ZEK1_BUILD_DIR"); }
    void say(const QByteArray& line) { process.write(line + "\n"); }
    bool finished() { return PumpUntil([this] { return process.state() == QProcess::NotRunning; }, 60000); }
    QByteArrayList lines()
    {
        output += process.readAllStandardOutput();
        QByteArrayList all = output.split('\n');
        all.removeAll(QByteArray());
        return all;
    }
    bool saw(const QByteArray& line)
    {
        return PumpUntil([&] { return lines().contains(line); }, 30000);
    }

    QString program;
    QProcess process;
    QByteArray output;
};

QStringList simulatorArguments(int port, const QStringList& more)
{
    return QStringList{"--port", QString::number(port), "--panel", "HV"} + more;
}

TEST_F(ModuleConnectionsTest, SimulatedModulesPollTogetherAndComeOnline)
{
    Simulator modules(simulatorArguments(basePort, {"--modules", "1..2", "together POL", "expect 1 PAK", "expect 2 PAK"}));
    if (!modules.available())
        GTEST_SKIP() << "ZEK1_BUILD_DIR is not set";
    ASSERT_TRUE(modules.finished()) << modules.lines().join('\n').constData();
    EXPECT_EQ(modules.process.exitCode(), 0) << modules.lines().join('\n').constData();
    const QByteArrayList lines = modules.lines();
    EXPECT_TRUE(lines.contains("RX 1 PAK|1|1|1")) << lines.join('\n').constData();
    EXPECT_TRUE(lines.contains("RX 2 PAK|2|2|1")) << lines.join('\n').constData();
    EXPECT_EQ(lines.last(), "QUIT");
    EXPECT_EQ(KVN().NodeStatus(1), StatusOnline);
    EXPECT_EQ(KVN().NodeStatus(2), StatusOnline);
    EXPECT_EQ(hostRecords().size(), 2);
    EXPECT_EQ(Stats().StatCount(19), 0);
}

TEST_F(ModuleConnectionsTest, ASimulatedModuleAnswersBrennorsFramesAsScripted)
{
    Simulator modules(simulatorArguments(basePort, {"--script", "-"}));
    if (!modules.available())
        GTEST_SKIP() << "ZEK1_BUILD_DIR is not set";
    QByteArrayList removed;
    ModuleAnswers().Remove = [&](qint32 node, qint32 id) { removed << QByteArray::number(node) + "/" + QByteArray::number(id); };
    QStringList optionAnswers;
    QObject receiver; // the subscription ends with the test
    QObject::connect(&KVN(), &clsKVN::moduleOptionSet, &receiver, [&](qint32 node, qint32 option, bool accepted) {
        optionAnswers << QString("%1/%2/%3").arg(node).arg(option).arg(accepted);
    });

    modules.say("poll 1");
    ASSERT_TRUE(modules.saw("RX 1 PAK|1|1|1"));
    ServerConnection* connection = server0.Connections().Item(1);
    ASSERT_EQ(connection->Ref, "1");

    connection->Send(MakeNewMessage("CMD", 77, 1, "", body({"2", "1", "0", "0", "0", "0", "0"})));
    ASSERT_TRUE(modules.saw("TX 1 CAK|77|1|KVNSIM1|HV"));
    ASSERT_TRUE(PumpUntil([&] { return removed == QByteArrayList{"1/77"}; }));

    modules.say("answer refuse");
    ASSERT_TRUE(modules.saw("ANSWER all refuse"));
    connection->Send(MakeNewMessage("SET", 78, 1, "", body({"3", "10.0.0.9"})));
    ASSERT_TRUE(modules.saw("TX 1 SAK|78|1|KVNSIM1|HV|3|1"));
    ASSERT_TRUE(PumpUntil([&] { return optionAnswers == QStringList{"1/3/0"}; }));

    modules.say("answer garbage 1");
    ASSERT_TRUE(modules.saw("ANSWER 1 garbage"));
    connection->Send(MakeNewMessage("GET", 79, 1, "", "26"));
    ASSERT_TRUE(PumpUntil([] { return Stats().StatCount(19) == 1; })); // answered NAK
    EXPECT_EQ(removed, (QByteArrayList{"1/77", "1/78"})); // a refused write is still answered

    modules.say("quit");
    ASSERT_TRUE(modules.finished());
    EXPECT_EQ(modules.process.exitCode(), 0);
}

TEST_F(ModuleConnectionsTest, TheSimulatorReportsScriptMistakesAndGoesOn)
{
    // On standard input: a command line takes no unknown command.
    Simulator modules(simulatorArguments(basePort, {"--script", "-"}));
    if (!modules.available())
        GTEST_SKIP() << "ZEK1_BUILD_DIR is not set";
    for (const char* line : {"bogus", "poll 9", "oversize 1 99999999999", "raw 1 0G", "body 1 EVT 5", "expect 1 NAK 2",
                             "expect 1 PAK 0.2"})
        modules.say(line);
    modules.process.closeWriteChannel();
    ASSERT_TRUE(modules.finished());
    const QByteArrayList lines = modules.lines();
    for (const QByteArray& line :
         {QByteArray("ERROR line 1: unknown command bogus"), QByteArray("ERROR line 2: no module 9"),
          QByteArray("ERROR line 3: not a number from 0 to 16000000: 99999999999"), QByteArray("ERROR line 4: not hex: 0G"),
          QByteArray("TX 1 EVT|5"), QByteArray("RX 1 NAK"), QByteArray("EXPECTED 1 NAK"), QByteArray("TIMEOUT 1 PAK")})
        EXPECT_TRUE(lines.contains(line)) << line.constData() << "\n" << lines.join('\n').constData();
    EXPECT_EQ(modules.process.exitCode(), 1); // an expectation failed

    Simulator wrong({"--modules", "0"});
    ASSERT_TRUE(wrong.finished());
    EXPECT_EQ(wrong.process.exitCode(), 2);
}

TEST_F(ModuleConnectionsTest, ASimulatedModuleIsCalledBackWhereItsFramesCameFrom)
{
    Simulator modules(simulatorArguments(basePort, {"--listen", "0", "--script", "-"}));
    if (!modules.available())
        GTEST_SKIP() << "ZEK1_BUILD_DIR is not set";
    modules.say("poll 1");
    ASSERT_TRUE(PumpUntil([] { return KVN().RXmessages(1) == 1; }, 30000)) << modules.lines().join('\n').constData();
    const qint32 port = KVN().RequestPort(1);
    EXPECT_TRUE(modules.lines().contains("LISTENING 1 127.0.0.1:" + QByteArray::number(port)))
        << modules.lines().join('\n').constData();

    // What the attention connections do: connect to that port and send "???".
    QTcpSocket attention;
    attention.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(PumpUntil([&] { return attention.state() == QAbstractSocket::ConnectedState; }));
    attention.write(MakeNewMessage("???", 500, 0, "", "???"));
    ASSERT_TRUE(PumpUntil([] { return KVN().RXmessages(1) == 2; }, 30000)) << modules.lines().join('\n').constData();
    EXPECT_TRUE(modules.lines().contains(QByteArray("ATTENTION 1 127.0.0.1:") + QByteArray::number(attention.localPort())
                                         + " ???|500|0|||???"))
        << modules.lines().join('\n').constData();

    modules.say("quit");
    ASSERT_TRUE(modules.finished());
}

// A kick-start closes the module's connection; the attention call that
// follows must bring the module back, as a real module does.
TEST_F(ModuleConnectionsTest, ASimulatedModuleCalledWhileDisconnectedConnectsAgainAndPolls)
{
    Simulator modules(simulatorArguments(basePort, {"--listen", "0", "--script", "-"}));
    if (!modules.available())
        GTEST_SKIP() << "ZEK1_BUILD_DIR is not set";
    modules.say("poll 1");
    ASSERT_TRUE(PumpUntil([] { return KVN().RXmessages(1) == 1; }, 30000)) << modules.lines().join('\n').constData();
    const qint32 port = KVN().RequestPort(1);
    modules.say("disconnect 1");
    ASSERT_TRUE(PumpUntil([&] { return modules.lines().contains("CLOSED 1"); }, 30000))
        << modules.lines().join('\n').constData();

    QTcpSocket attention;
    attention.connectToHost(QHostAddress::LocalHost, quint16(port));
    ASSERT_TRUE(PumpUntil([&] { return attention.state() == QAbstractSocket::ConnectedState; }));
    attention.write(MakeNewMessage("???", 500, 0, "", "???"));
    EXPECT_TRUE(PumpUntil([] { return KVN().RXmessages(1) == 2; }, 30000)) << modules.lines().join('\n').constData();

    modules.say("quit");
    ASSERT_TRUE(modules.finished());
}

} // namespace

TEST_F(ModuleConnectionsTest, AFramesReplyIsSentBeforeAnyOtherHandlerRuns)
{
    Peer module(basePort);
    module.send(poll(1, 1));
    ASSERT_TRUE(module.waitForReplies(1));
    ServerConnection* connection = connectionOf(module, server0);
    ASSERT_NE(connection, nullptr);

    // No other handler runs inside the frame's handling: one waiting in the
    // event loop runs after it and finds the reply already sent (the traffic
    // log shows it), so a module never waits for its "ACK" behind others.
    Settings().TrafficLogging = true;
    const QByteArray event = frame({"EVT", "2", "1", "SER", "HV", "1", "1", "5", "0", "1", "1", "8", "3", "HALL", "0"});
    bool ran = false, replySentBeforeOthersRan = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        replySentBeforeOthersRan = folder.read("System/KvnTrfc.log").contains("ACK,1,2");
    });
    connections.ProcessKVNRX(event, connection);
    EXPECT_FALSE(ran);
    ASSERT_TRUE(PumpUntil([&] { return ran; }));
    EXPECT_TRUE(replySentBeforeOthersRan);
    ASSERT_TRUE(module.waitForReplies(2));
    EXPECT_EQ(module.replies().last(), body({"ACK", "1", "2"}));
}

// A module polled and online, with a disk that records its syncs and
// whether anything had reached the module before each.
struct ModuleDiskTest : ModuleConnectionsTest {
    ModuleDiskTest()
    {
        polled = polledAndSynced(module);
        disk.Clear();
        disk.SetProbe(module.arrivals.Probe());
    }
    // No failure's episode is left for the next test: a record synced well,
    // with no failed file waiting for a host (none reads here), ends it.
    ~ModuleDiskTest() override
    {
        disk.Fail({});
        disk.Release();
        rt::Durability().NotRead(rt::PathBytes(folder.file("Temp")));
        halvex::LogMessageToZEK1(9, 0, "well", GetTransferFile(), 3);
        rt::Durability().Sync();
    }
    // The error file as it is now: a read that waits for the rewrites in
    // flight would wait for one that fails until it is in place.
    QByteArray errorsNow() const
    {
        QFile file(folder.file("System/KVNNWM.Err"));
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    OrderedDiskSync disk;
    Peer module{basePort};
    bool polled = false;
};

// An event is acknowledged only once its record is on disk: no ACK leaves
// while the syncs of the turn's files are held. Events read together go to
// a quiet host in one file, handed over before any of their ACKs leaves,
// and synced once with its folder.
TEST_F(ModuleDiskTest, AnEventsAckLeavesOnlyOnceItsRecordIsOnDisk)
{
    ASSERT_TRUE(polled);
    const QByteArrayList before = HostRingTexts();
    disk.Hold();
    module.send(event(2) + event(3) + event(4));
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() >= 1; }));
    PumpFor(100);
    EXPECT_EQ(module.replies().size(), 1) << "the poll's PAK only";
    const QByteArrayList offered = HostRingTexts().mid(before.size());
    ASSERT_EQ(offered.size(), 1) << offered.join(' ').constData();
    ASSERT_TRUE(offered[0].startsWith("NTX:"));
    EXPECT_EQ(halvex::ReadTransferFile(QString::fromLocal8Bit(offered[0].mid(4))).size(), 3);
    disk.Release();
    ASSERT_TRUE(module.waitForReplies(4));
    EXPECT_EQ(module.replies().mid(1), (QList<QByteArray>{ack(1, 2), ack(1, 3), ack(1, 4)}));
    const QByteArray temp = "folder " + rt::PathBytes(folder.file("Temp"));
    QList<QByteArray> syncs = disk.Syncs();
    std::sort(syncs.begin(), syncs.end());
    EXPECT_EQ(syncs, (QList<QByteArray>{"data", temp}));
    EXPECT_EQ(hostRecords().size(), 4);
}

// A transfer file that cannot be synced: the event is not acknowledged and
// one line says why. A failed sync is never trusted: the file goes to the
// host whole, and the module's repeat writes nothing and waits for it; once
// the host acknowledged the file, which still reads as written, the event
// is acknowledged, and the host has it once.
TEST_F(ModuleDiskTest, AnEventWhoseRecordCannotBeSyncedIsAcknowledgedOnlyOnceTheHostReadIt)
{
    ASSERT_TRUE(polled);
    const QByteArrayList before = HostRingTexts();
    disk.FailWith(EIO);
    module.send(event(2));
    ASSERT_TRUE(PumpUntil([&] { return !disk.Syncs().isEmpty(); }));
    expectQuiet(module);
    EXPECT_EQ(errors().count("cannot be made safe on disk"), 1) << errors().constData();

    disk.FailWith(0);
    module.send(event(2));
    expectQuiet(module);
    const QByteArrayList offered = HostRingTexts().mid(before.size());
    ASSERT_EQ(offered.size(), 1) << offered.join(' ').constData();
    rt::Durability().HostAcknowledged(offered[0].mid(4));
    ASSERT_TRUE(module.waitForReplies(2));
    EXPECT_EQ(module.replies().last(), ack(1, 2));
    EXPECT_EQ(hostRecords().size(), 2); // the node online, and the event once
    EXPECT_EQ(errors().count("Records are safe on disk again"), 0) << errors().constData();
}

// While the disk does not answer a sync, Brennor does: a module asking who
// it is, and another module's poll, are answered at once; the event's ACK
// waits for its sync, and the module's repeat of it writes no second
// record and is answered with it, once.
TEST_F(ModuleDiskTest, WhileASyncHangsModulesAreAnsweredAndARepeatWaitsForIt)
{
    ASSERT_TRUE(polled);
    disk.Hold();
    module.send(event(2));
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() >= 1; }));

    Peer asking(basePort);
    asking.send("WHO???");
    EXPECT_TRUE(PumpUntil([&] {
        asking.replies();
        return asking.raw.contains("Brennor KVN Network Manager");
    }));
    Peer second(basePort);
    second.send(poll(1, 2));
    ASSERT_TRUE(second.waitForReplies(1));
    EXPECT_EQ(second.replies().first().left(6), body({"PAK", "2", "1"}).left(6));

    const auto events = [this] {
        const QList<halvex::EventRecord> records = hostRecords();
        return std::count_if(records.begin(), records.end(), [](const auto& r) { return r.text1 == "HALL"; });
    };
    module.sendAndPump(event(2));
    EXPECT_EQ(module.replies().size(), 1); // the poll's PAK only
    EXPECT_EQ(events(), 1);

    disk.Release();
    ASSERT_TRUE(module.waitForReplies(2));
    expectQuiet(module);
    EXPECT_EQ(module.replies().mid(1), QList<QByteArray>{ack(1, 2)});
    EXPECT_EQ(events(), 1);
}

namespace {

QByteArray pointReset(qint32 id)
{
    return frame({"SPX", QByteArray::number(id), "1", "SER", "HV", "0", "1", "5", "0", "0", "0", "", "1", "RESET"});
}
QByteArray zoneText(qint32 id, const QByteArray& text = "Hall")
{
    return frame({"ZTX", QByteArray::number(id), "1", "SER", "HV", "0", "", "", "", "", "", "", "0", text, "3"});
}
// An event in fire with the forced attribute (on/off mode 2).
QByteArray forcedEvent(qint32 id)
{
    return frame({"EVT", QByteArray::number(id), "1", "SER", "HV", "1", "1", "5", "0", "2", "0", "8", "3", "HALL", "0"});
}

} // namespace

// A point reset is answered like an event: while its records wait for a
// sync that hangs, the module's repeat writes none of them again, and the
// two are answered with one ACK once the sync returns.
TEST_F(ModuleDiskTest, APointResetsRepeatWhileItsSyncHangsWritesNothingAndWaitsForIt)
{
    ASSERT_TRUE(polled);
    const auto resets = [this] {
        const QList<halvex::EventRecord> records = hostRecords();
        return std::count_if(records.begin(), records.end(), [](const auto& r) { return r.text1 == "RESET"; });
    };
    disk.Hold();
    module.send(pointReset(2));
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() >= 1; }));
    const auto written = resets();
    ASSERT_GT(written, 0);

    module.sendAndPump(pointReset(2));
    EXPECT_EQ(module.replies().size(), 1); // the poll's PAK only
    EXPECT_EQ(resets(), written);

    disk.Release();
    ASSERT_TRUE(module.waitForReplies(2));
    expectQuiet(module);
    EXPECT_EQ(module.replies().mid(1), QList<QByteArray>{ack(1, 2)});
    EXPECT_EQ(resets(), written);
}

// Temp (with the zone texts below it) full: a point reset, a zone text and
// an event with its attribute are not acknowledged, one line each names
// the message, the file and why; once there is room the module's repeat is.
TEST_F(ModuleConnectionsTest, WhatCannotBeWrittenIsNotAcknowledgedUntilThereIsRoom)
{
    SmallFileSystem temp(folder.file("Temp"), 1024 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    Peer module(basePort);
    ASSERT_TRUE(polledAndSynced(module));
    const QByteArray transferFile = rt::PathBytes(folder.file("Temp")) + "/";
    const struct {
        const char* name;
        QByteArray frame, type;
        QByteArray file; // named in the line
    } cases[] = {
        {"point reset", pointReset(2), "SPX", transferFile},
        {"zone text", zoneText(3), "ZTX", rt::PathBytes(folder.file("Temp/KvnZtext/1"))},
        {"event with its attribute", forcedEvent(4), "EVT", transferFile},
    };
    qint32 id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ++id;
        folder.write("System/KVNNWM.Err", "");
        // The file collecting records goes first, as at the host's poll: a
        // record still fits in the block its file took, and only one that
        // needs a file of its own meets the full disk.
        SendTransferFile();
        ASSERT_TRUE(temp.fill());
        module.send(c.frame);
        ASSERT_TRUE(PumpUntil([&] { return errors().contains("not acknowledged"); })) << errors().constData();
        expectQuiet(module);
        // One line for the message; the full disk's episode has a line of its own.
        EXPECT_EQ(errors().count(" not acknowledged: "), 1) << errors().constData();
        EXPECT_TRUE(errors().contains("Error 61 (Disk full) in procedure ParseKVNMessages of Module KVNNetManager: "
                                      + c.type + " " + QByteArray::number(id) + " from node 1 at 127.0.0.1:"))
            << errors().constData();
        EXPECT_TRUE(errors().contains(c.file)) << errors().constData();

        temp.freeUp();
        const qsizetype before = module.replies().size();
        module.send(c.frame);
        ASSERT_TRUE(module.waitForReplies(before + 1));
        EXPECT_EQ(module.replies().last(), ack(1, id));
    }
}

// A zone text is written to a new file renamed into place: its ACK leaves
// only once that file is in place (its data synced, renamed, and its folder
// synced after the rename), or a power cut could bring the old text back
// for later alarms to carry. A new file whose sync fails is said and
// written again until it is in place; the ACK waits for it, and a folder
// that cannot be synced holds it too.
TEST_F(ModuleDiskTest, AZoneTextsAckLeavesOnlyOnceItsNewFileIsInPlace)
{
    const BackgroundReplacements background; // as in Brennor
    ASSERT_TRUE(polled);
    ASSERT_TRUE(QDir().mkpath(folder.file("Temp/KvnZtext"))); // as Brennor's start makes it
    const QByteArray zoneFolder = "folder " + rt::PathBytes(folder.file("Temp/KvnZtext"));
    const auto newFile = [](const QByteArray& target) {
        return target.contains("/KvnZtext/1" + QByteArray(rt::UnfinishedMark));
    };
    disk.HoldWhere(newFile);
    module.send(zoneText(2));
    ASSERT_TRUE(PumpUntil([&] { return disk.Waiting() == 1; }));
    expectQuiet(module);
    EXPECT_FALSE(QFileInfo::exists(folder.file("Temp/KvnZtext/1")));
    disk.Release();
    ASSERT_TRUE(module.waitForReplies(2));
    EXPECT_EQ(module.replies().last(), ack(1, 2));
    EXPECT_TRUE(folder.read("Temp/KvnZtext/1").contains("3=Hall"));
    const QList<QByteArray> targets = disk.Targets();
    const qsizetype data = std::find_if(targets.begin(), targets.end(), newFile) - targets.begin();
    const qsizetype folderSync = targets.lastIndexOf(zoneFolder);
    ASSERT_GT(folderSync, data) << targets.join(' ').constData();
    EXPECT_FALSE(disk.LeftBefore()[folderSync]);

    disk.Fail([&](const QByteArray& target) { return newFile(target) ? EIO : 0; });
    module.send(zoneText(3, "Stairs"));
    ASSERT_TRUE(PumpUntil([&] { return errorsNow().contains("was not replaced as written"); })) << errorsNow().constData();
    expectQuiet(module);
    EXPECT_TRUE(errorsNow().contains("the sync of its new file failed: Device I/O error")) << errorsNow().constData();
    EXPECT_EQ(ReadFromIniFile("ZoneText", "3", "?", ZoneTextFile(1)), "Stairs");
    disk.Fail({});
    ASSERT_TRUE(module.waitForReplies(3)) << "written again, and acknowledged with no repeat";
    EXPECT_EQ(module.replies().last(), ack(1, 3));
    EXPECT_TRUE(folder.read("Temp/KvnZtext/1").contains("3=Stairs"));
    EXPECT_EQ(errors().count("was not replaced as written"), 1) << errors().constData();
    EXPECT_EQ(errors().count("is replaced as written now"), 1) << errors().constData();

    // A folder that cannot be synced: no ACK, and the text once it can is.
    const qsizetype folderSyncs = disk.Count(zoneFolder);
    disk.Fail([&](const QByteArray& target) { return target == zoneFolder ? EIO : 0; });
    module.send(zoneText(4, "Roof"));
    ASSERT_TRUE(PumpUntil([&] { return disk.Count(zoneFolder) > folderSyncs; }));
    expectQuiet(module);
    disk.Fail({});
    ASSERT_TRUE(module.waitForReplies(4));
    EXPECT_EQ(module.replies().last(), ack(1, 4));
    EXPECT_TRUE(folder.read("Temp/KvnZtext/1").contains("3=Roof"));

    // The zone-text folder removed while Brennor runs is made again: a new
    // entry of Temp/, which is synced too before the ACK.
    ASSERT_TRUE(QDir(folder.file("Temp/KvnZtext")).removeRecursively());
    disk.Clear();
    module.send(zoneText(5));
    ASSERT_TRUE(module.waitForReplies(5));
    EXPECT_EQ(module.replies().last(), ack(1, 5));
    EXPECT_TRUE(disk.Syncs().contains("folder " + rt::PathBytes(folder.file("Temp")))) << disk.Syncs().join(" ").constData();
    EXPECT_TRUE(disk.Syncs().contains("folder " + rt::PathBytes(folder.file("Temp/KvnZtext")))) << disk.Syncs().join(" ").constData();
}

// A node file whose new file's sync fails is said, and written again from
// the nodes Brennor holds until it is in place: the next save cycle is not
// waited for, and nothing is lost meanwhile.
TEST_F(ModuleDiskTest, ANodeFileWhoseSyncFailedIsWrittenAgain)
{
    const BackgroundReplacements background; // as in Brennor
    ASSERT_TRUE(polled);
    disk.Fail([](const QByteArray& target) {
        return target.contains("/Data/00000.kvn" + QByteArray(rt::UnfinishedMark)) ? EIO : 0;
    });
    Peer newModule(basePort);
    newModule.send(poll(1, 2, "SER2"));
    ASSERT_TRUE(newModule.waitForReplies(1));
    KVN().SaveChangedNodes();
    ASSERT_TRUE(PumpUntil([&] { return errorsNow().contains("was not replaced as written"); })) << errorsNow().constData();
    EXPECT_EQ(ReadFromIniFile("2", "LastKnownIP", "?", "\\Data\\00000.kvn"), "127.0.0.1");
    disk.Fail({});
    ASSERT_TRUE(PumpUntil([&] { return folder.read("Data/00000.kvn").contains("LastKnownIP=127.0.0.1"); }))
        << errors().constData();
    EXPECT_TRUE(PumpUntil([&] { return errors().contains("00000.kvn is replaced as written now"); })) << errors().constData();
    EXPECT_EQ(errors().count("was not replaced as written"), 1) << errors().constData();
}

// While every sync hangs, the files Brennor rewrites wait on the sync
// threads, not on its loop: a zone text, a new node's poll, a node save
// and a trim of the error file arrive, and polls and WHO??? are answered
// meanwhile; Brennor reads back what it wrote before any of it is on disk,
// and all of it takes its place once the disk answers.
TEST_F(ModuleDiskTest, WhileEveryRewriteHangsModulesAreServedAndWhatWasWrittenReadsBack)
{
    const BackgroundReplacements background;
    ASSERT_TRUE(polled);
    ASSERT_TRUE(QDir().mkpath(folder.file("Temp/KvnZtext"))); // as Brennor's start makes it
    Program().errorFileLimit = 300;
    folder.write("System/KVNNWM.Err", QByteArray(400, 'x') + "\r\nthe last old line\r\n");
    const QString errorFile = folder.file("System/KVNNWM.Err");
    disk.Hold();

    module.send(zoneText(2));
    Peer newModule(basePort);
    newModule.send(poll(1, 2, "SER2"));
    ASSERT_TRUE(newModule.waitForReplies(1));
    EXPECT_EQ(newModule.replies().first(), pak(2, 1));
    KVN().SaveChangedNodes();
    LogError("a line past the error file's limit", true);
    ASSERT_TRUE(PumpUntil([] { return rt::InFlightReplacements().InFlight() >= 3; }))
        << rt::InFlightReplacements().InFlight() << " in flight, " << rt::FolderLock::Waiting() << " waiting";

    Peer asking(basePort);
    asking.send("WHO???");
    EXPECT_TRUE(PumpUntil([&] {
        asking.replies();
        return asking.raw.contains("Brennor KVN Network Manager");
    }));
    newModule.send(poll(2, 2, "SER2"));
    ASSERT_TRUE(newModule.waitForReplies(2));
    EXPECT_EQ(newModule.replies().last(), pak(2, 2));

    EXPECT_FALSE(QFileInfo::exists(folder.file("Temp/KvnZtext/1"))) << "not yet in place";
    EXPECT_EQ(ReadFromIniFile("ZoneText", "3", "?", ZoneTextFile(1)), "Hall");
    EXPECT_EQ(ReadFromIniFile("2", "LastKnownIP", "?", "\\Data\\00000.kvn"), "127.0.0.1");
    const QByteArray trimmed = rt::ReadWholeFile(errorFile);
    EXPECT_FALSE(trimmed.contains(QByteArray(400, 'x')));
    EXPECT_TRUE(trimmed.contains("the last old line\r\n")) << trimmed.constData();
    EXPECT_TRUE(trimmed.contains("a line past the error file's limit")) << trimmed.constData();

    disk.Release();
    ASSERT_TRUE(rt::InFlightReplacements().Settle(std::chrono::milliseconds(WaitMs(10000))));
    EXPECT_TRUE(folder.read("Temp/KvnZtext/1").contains("3=Hall"));
    EXPECT_TRUE(folder.read("Data/00000.kvn").contains("LastKnownIP=127.0.0.1")) << folder.read("Data/00000.kvn").constData();
    EXPECT_EQ(folder.read("System/KVNNWM.Err"), trimmed);
}

// The disk runs full between an event's records: its own record fills
// what is left of the transfer file's last page, and its attribute or
// isolation-list record finds no room after it. Not acknowledged either.
TEST_F(ModuleConnectionsTest, AnEventWhoseLaterRecordCannotBeWrittenIsNotAcknowledged)
{
    SmallFileSystem temp(folder.file("Temp"), 1024 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    Peer module(basePort);
    ASSERT_TRUE(polledAndSynced(module));
    // A busy host ring: the records gather in one transfer file.
    for (int i = 0; i < 5; ++i)
        QueueHostMessage("VQ7:BUSY" + QByteArray::number(i));
    const auto evt = [](qint32 id, const char* onOff, const char* inputType) {
        return frame({"EVT", QByteArray::number(id), "1", "SER", "HV", "1", "1", "5", "0", onOff, inputType, "8", "3",
                      "HALL", "0"});
    };
    const auto size = [] { return QFileInfo(rt::PathFromBytes(HostLink().TransferFile)).size(); };
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    const qint64 logRecord = halvex::FormatRecord(halvex::LogRecord{}).size();
    const struct {
        const char* name;
        QByteArray onOff, inputType;
        qint16 isolations;
    } cases[] = {
        {"forced attribute", "2", "0", 0},
        {"isolation list", "1", "4", 1},
    };
    qint32 id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The event's own record alone: the same event without the forced
        // attribute, or without the isolation list.
        Settings().Isolations = 0;
        const qint64 before = size();
        module.send(evt(++id, "1", c.inputType));
        ASSERT_TRUE(module.waitForReplies(id));
        const qint64 own = size() - before;
        // Records of the program's own fill the page up to room for that record.
        qint64 pad = ((page - own) - size() % page + page) % page;
        if (pad > 0 && pad < logRecord)
            pad += page;
        if (pad > 0)
            halvex::LogMessageToZEK1(0, 0, QByteArray(pad - logRecord, 'x'), HostLink().TransferFile, 0);
        ASSERT_EQ(size() % page, page - own);
        folder.write("System/KVNNWM.Err", "");
        ASSERT_TRUE(temp.fill());

        Settings().Isolations = c.isolations;
        module.send(evt(++id, c.onOff, c.inputType));
        ASSERT_TRUE(PumpUntil([&] { return errors().contains("not acknowledged"); })) << errors().constData();
        expectQuiet(module);
        EXPECT_TRUE(errors().contains("Error 61 (Disk full) in procedure ParseKVNMessages of Module KVNNetManager: EVT "
                                      + QByteArray::number(id) + " from node 1 at 127.0.0.1:"))
            << errors().constData();
        EXPECT_TRUE(errors().contains(HostLink().TransferFile + " could not be written")) << errors().constData();

        temp.freeUp();
        module.send(evt(id, c.onOff, c.inputType));
        ASSERT_TRUE(module.waitForReplies(id));
        EXPECT_EQ(module.replies().last(), ack(1, id));
    }
}

// A transfer file that cannot be made, with Temp read-only (a file system
// that remounted itself so after errors) or no descriptor left: the events
// are not acknowledged, each with a line that gives the system's reason,
// and one line for the whole episode gives it too, on standard error and
// in the error file (which may take it only once it can be written again).
// Once the file can be made the module's repeats are acknowledged, and one
// line says records are safe again.
TEST_F(ModuleConnectionsTest, ATransferFileThatCannotBeMadeIsSaidWithTheSystemsReasonOnceAnEpisode)
{
    Peer module(basePort);
    ASSERT_TRUE(polledAndSynced(module));
    const QByteArray temp = rt::PathBytes(folder.file("Temp"));
    const struct {
        char fault; // r: Temp read-only, d: no descriptor left
        QByteArray reason;
        QByteArray error; // as the line of an event gives it
    } cases[] = {{'d', "Too many open files", "67 (Too many open files)"},
                 {'r', "Path/File access error: Read-only file system",
                  "75 (Path/File access error: Read-only file system)"}}; // r may skip
    qint32 id = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reason.constData());
        if (c.fault == 'd' && !NoFreeDescriptors::ProgramCanRun())
            continue; // the plain build runs it
        folder.write("System/KVNNWM.Err", "");
        const qint32 first = id + 1;
        const qint32 events = Stats().StatCount(2);
        testing::internal::CaptureStderr();
        {
            std::optional<ReadOnlyFolder> readOnly;
            std::optional<NoFreeDescriptors> noDescriptors;
            if (c.fault == 'r') {
                readOnly.emplace(folder.file("Temp"));
                if (!readOnly->mounted()) {
                    testing::internal::GetCapturedStderr();
                    GTEST_SKIP() << readOnly->why().constData();
                }
            } else {
                noDescriptors.emplace();
            }
            module.send(event(first) + event(first + 1));
            id = first + 1;
            EXPECT_TRUE(PumpUntil([&] { return Stats().StatCount(2) == events + 2; }));
            expectQuiet(module);
        }
        const QByteArray during = QByteArray::fromStdString(testing::internal::GetCapturedStderr());
        const QByteArray episode = "Records cannot be made safe on disk: open of " + temp + "/";
        EXPECT_EQ(during.count(episode), 1) << during.constData();
        EXPECT_TRUE(during.contains(".KVN failed (" + c.reason + "); what they hold is not acknowledged"))
            << during.constData();
        // Per event: in the error file, or on standard error when the file cannot take it either.
        const QByteArray perEvent = "Error " + c.error + " in procedure ParseKVNMessages";
        EXPECT_EQ((during + errors()).count(perEvent), 2) << during.constData() << errors().constData();

        testing::internal::CaptureStderr();
        for (qint32 repeat = first; repeat <= id; ++repeat)
            module.send(event(repeat));
        EXPECT_TRUE(module.waitForReplies(id));
        EXPECT_EQ(module.replies().mid(first - 1), (QList<QByteArray>{ack(1, first), ack(1, id)}));
        const QByteArray after = QByteArray::fromStdString(testing::internal::GetCapturedStderr());
        EXPECT_EQ(after.count("Records are safe on disk again"), 1) << after.constData();
        EXPECT_EQ(errors().count(episode), 1) << errors().constData();
        EXPECT_TRUE(errors().contains(" failed (" + c.reason + ")")) << errors().constData();
        EXPECT_EQ(errors().count("Records are safe on disk again"), 1) << errors().constData();
    }
}
