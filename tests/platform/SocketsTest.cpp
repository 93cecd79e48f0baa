/*
 * Tests ClientSocket and ServerSocket over loopback: connecting, data both ways, closing from
 * either side, errors, and the bounds on unread input and unsent output. The fixture's server
 * listens on a free port with index 1, records the state it reads in each state event and collects
 * each connection's received bytes in a map. ClientLog records the same for a client. Events
 * arrive only while the test runs the event loop, so every check after a send, connect or close
 * waits with PumpUntil or PumpFor. As the checks use them, state 2 is connected and 0 is closed.
 * The last tests use peers that read nothing, and they read the system's own send queue from
 * /proc/net/tcp.
 */
#include "platform/runtime/RuntimeError.h"
#include "platform/sockets/ClientSocket.h"
#include "platform/sockets/ServerSocket.h"
#include "platform/sockets/SocketErrors.h"
#include "support/DeafSender.h"
#include "support/Failure.h"
#include "support/LoopbackPorts.h"
#include "support/Pump.h"

#include <QCoreApplication>
#include <QFile>
#include <QPointer>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>
#include <vector>

namespace {

// What a program's handlers would see: each event with the state read then.
struct ClientLog {
    // Holds the client's state as read inside each StateEvent, in the order the events came.
    std::vector<int> states;
    std::vector<int> errors;
    int receives = 0;
    // Counts events whose index argument differs from the client's own index; every test expects
    // zero.
    int wrongIndex = 0;

    void watch(ClientSocket& client)
    {
        // The index is read once, so each handler compares against the value the client was built
        // with.
        const int index = client.Index();
        QObject::connect(&client, &ClientSocket::StateEvent, [this, &client, index](int i) {
            wrongIndex += i != index;
            states.push_back(client.State());
        });
        QObject::connect(&client, &ClientSocket::ReceiveEvent, [this, index](int i) {
            wrongIndex += i != index;
            ++receives;
        });
        QObject::connect(&client, &ClientSocket::ErrorEvent, [this, index](int i, int number, const QByteArray&) {
            wrongIndex += i != index;
            errors.push_back(number);
        });
    }
    bool endsClosed() const { return !states.empty() && states.back() == 0; }
};

// Lets pending events run the way a handler's own pump does (no idling).
void handlerPump(const std::function<bool()>& done)
{
    // At most 2000 passes with a 1 ms sleep, so roughly two seconds; it is called inside handlers,
    // so events run nested in the handler that called it.
    for (int i = 0; i < 2000 && !done(); ++i) {
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
}

// Sends a large text in pieces with the event loop running between them,
// as a program's many small sends are: a single send past what the system
// takes and the bound on unsent output would be a peer reading nothing.
void sendInPieces(ClientSocket& client, const QByteArray& text)
{
    // After each 64 KB piece it pumps until less than half of MaxUnsentBytes waits unsent. This
    // keeps the output under the bound, so the connection is not aborted as if the peer read
    // nothing.
    constexpr qsizetype Piece = 64 * 1024;
    for (qsizetype at = 0; at < text.size(); at += Piece) {
        client.Send(text.mid(at, Piece));
        PumpUntil([&] { return client.BytesToSend() < sockets::MaxUnsentBytes / 2; });
    }
}

class SocketsTest : public ::testing::Test {
protected:
    SocketsTest()
    {
        // The application has to exist before any socket is made.
        EnsureApplication();
        // Port 0 lets the system pick a free port; LocalPort reads back the one it chose.
        server.Listen(0, "127.0.0.1");
        port = server.LocalPort();
        QObject::connect(&server, &ServerSocket::StateEvent, [this](int index, ServerConnection* c) {
            // The server was built with index 1, and every event must carry it; &= keeps a single
            // mismatch from being lost.
            serverIndexOk &= index == 1;
            serverStates.push_back(c->State());
        });
        QObject::connect(&server, &ServerSocket::ReceiveEvent, [this](int index, ServerConnection* c) {
            serverIndexOk &= index == 1;
            // Bytes are appended per connection, keyed by its pointer, so tests can compare
            // everything that arrived.
            received[c] += c->Receive();
        });
    }

    // Connects a client and returns the server's side of it.
    ServerConnection* connectClient(ClientSocket& client)
    {
        // The count is taken before Connect, so a connection left from an earlier call is not
        // mistaken for this one.
        const int before = server.Connections().Count();
        client.Connect("127.0.0.1", port);
        if (!PumpUntil([&] { return client.State() == 2 && server.Connections().Count() > before; }))
            return nullptr;
        // Items are numbered from 1, so the newest connection, assumed to be appended last, is at
        // Count().
        return server.Connections().Item(server.Connections().Count());
    }

    ServerSocket server{1};
    int port = 0;
    bool serverIndexOk = true;
    std::vector<int> serverStates;
    std::map<ServerConnection*, QByteArray> received;
};

TEST_F(SocketsTest, ClientReachesListenerAndDataFlowsBothWays)
{
    ClientSocket client(3);
    ClientLog log;
    log.watch(client);

    client.Connect("127.0.0.1", port);
    // Without a Timeout, Connect returns at once and its events come later from the loop.
    EXPECT_TRUE(log.states.empty()) << "no handler may run inside Connect";
    ASSERT_TRUE(PumpUntil([&] { return client.State() == 2 && server.Connections().Count() == 1; }));
    // The client's connected event and the server's accept event may come on different loop
    // passes, so both logs are waited for.
    PumpUntil([&] { return !log.states.empty() && !serverStates.empty(); });
    EXPECT_EQ(log.states.back(), 2);
    EXPECT_EQ(serverStates, std::vector<int>{2});
    EXPECT_EQ(client.RemoteHost(), "127.0.0.1");

    ServerConnection* c = server.Connections().Item(1);
    EXPECT_EQ(c->RemoteAddress(), "127.0.0.1");
    EXPECT_GT(c->RemotePort(), 0);
    EXPECT_EQ(c->State(), 2);

    // The frame mixes control bytes and 8-bit bytes, so it must arrive byte for byte.
    const QByteArray frame = "\x02" "EVT\xC7" "12\xC7\xCA\xFF\x80" "\x03";
    client.Send(frame);
    ASSERT_TRUE(PumpUntil([&] { return received[c] == frame; }));
    EXPECT_EQ(client.BytesToSend(), 0);

    c->Send("ACK\xC7" "7");
    ASSERT_TRUE(PumpUntil([&] { return log.receives > 0; }));
    // Five bytes: "ACK", one 8-bit byte and "7".
    EXPECT_EQ(client.BytesToRead(), 5);
    EXPECT_EQ(client.Receive(), "ACK\xC7" "7");
    EXPECT_EQ(client.BytesToRead(), 0);
    EXPECT_EQ(log.wrongIndex, 0);
    EXPECT_TRUE(serverIndexOk);
}

TEST_F(SocketsTest, ConnectionKeepsRefAndCountsPendingBytesUntilRead)
{
    // With every ReceiveEvent handler removed, data stays in the connection, where PendingBytes
    // counts it.
    QObject::disconnect(&server, &ServerSocket::ReceiveEvent, nullptr, nullptr); // nobody reads
    ClientSocket client;
    ServerConnection* c = connectClient(client);
    ASSERT_NE(c, nullptr);
    // Ref starts empty; setting it through one pointer shows in the list's item, so both are the
    // same object.
    EXPECT_EQ(c->Ref, "");
    c->Ref = "12";
    EXPECT_EQ(server.Connections().Item(1)->Ref, "12");

    client.Send(QByteArray(300, 'x'));
    ASSERT_TRUE(PumpUntil([&] { return c->PendingBytes() == 300; }));
    EXPECT_EQ(c->Receive(), QByteArray(300, 'x'));
    EXPECT_EQ(c->PendingBytes(), 0);
    // Once drained, Receive returns an empty array instead of failing.
    EXPECT_EQ(c->Receive(), "");
}

TEST_F(SocketsTest, DataArrivingWhileTheHandlerPumpsRaisesANewEvent)
{
    QObject::disconnect(&server, &ServerSocket::ReceiveEvent, nullptr, nullptr);
    ClientSocket client;
    ServerConnection* c = connectClient(client);
    ASSERT_NE(c, nullptr);
    int depth = 0, nested = 0;
    QByteArray all;
    // The first ReceiveEvent sends "two" and pumps; "two" arriving raises a second ReceiveEvent
    // nested inside the first, which depth detects.
    QObject::connect(&server, &ServerSocket::ReceiveEvent, [&](int, ServerConnection* conn) {
        ++depth;
        nested += depth > 1;
        all += conn->Receive();
        if (all == "one") {
            client.Send("two");
            // The pump ends once all holds the six bytes of "onetwo".
            handlerPump([&] { return all.size() == 6; });
        }
        --depth;
    });
    client.Send("one");
    ASSERT_TRUE(PumpUntil([&] { return all == "onetwo"; }));
    EXPECT_EQ(nested, 1);
}

TEST_F(SocketsTest, FrameSplitOverManySendsArrivesWholeAndInOrder)
{
    ClientSocket client;
    ServerConnection* c = connectClient(client);
    ASSERT_NE(c, nullptr);
    QByteArray expected;
    for (int i = 0; i < 50; ++i) {
        const QByteArray part = QByteArray::number(i) + ',';
        expected += part;
        client.Send(part);
        // Pumping every tenth send lets the small sends leave in separate batches instead of one.
        if (i % 10 == 0)
            PumpFor(5);
    }
    QByteArray big(1'000'000, '\0');
    for (int i = 0; i < big.size(); ++i)
        big[i] = char(i * 7);
    expected += big;
    sendInPieces(client, big);
    ASSERT_TRUE(PumpUntil([&] { return received[c].size() >= expected.size(); }, 30000));
    // EXPECT_TRUE keeps a failure from printing both megabyte arrays.
    EXPECT_TRUE(received[c] == expected);
    EXPECT_TRUE(PumpUntil([&] { return client.BytesToSend() == 0; }));
}

// A sender faster than the reader waits in TCP: the program never holds
// more than its limit of a connection's input, and loses none of it.
TEST_F(SocketsTest, ACappedConnectionHoldsAtMostItsLimitAndLosesNothing)
{
    constexpr qint64 Limit = 4096;
    ServerSocket capped{1};
    // Each connection of this server holds at most 4096 bytes of input.
    capped.SetReadBufferSize(Limit);
    capped.Listen(0, "127.0.0.1");
    QByteArray all;
    qint64 largest = 0;
    QObject::connect(&capped, &ServerSocket::ReceiveEvent, [&](int, ServerConnection* c) {
        // The largest amount pending seen by any handler must stay within the limit.
        largest = std::max(largest, c->PendingBytes());
        all += c->Receive();
    });
    ClientSocket client;
    client.Connect("127.0.0.1", capped.LocalPort());
    ASSERT_TRUE(PumpUntil([&] { return client.State() == 2; }));
    // Two megabytes, far past the limit, so the rest has to wait in TCP.
    QByteArray sent(2'000'000, '\0');
    for (int i = 0; i < sent.size(); ++i)
        sent[i] = char(i * 13);
    sendInPieces(client, sent);
    ASSERT_TRUE(PumpUntil([&] { return all.size() >= sent.size(); }, 60000));
    EXPECT_TRUE(all == sent);
    EXPECT_LE(largest, Limit);
}

TEST_F(SocketsTest, ClientCloseEndsInClosedEventsAndTheConnectionLeavesTheList)
{
    ClientSocket client;
    ClientLog log;
    log.watch(client);
    ServerConnection* c = connectClient(client);
    ASSERT_NE(c, nullptr);
    // The QPointer becomes null once the connection object is deleted, which shows it was removed
    // and freed.
    QPointer<ServerConnection> watched(c);

    client.Close();
    // Both sides must report the closed state.
    ASSERT_TRUE(PumpUntil([&] { return log.endsClosed() && !serverStates.empty() && serverStates.back() == 0; }));
    EXPECT_EQ(client.State(), 0);
    EXPECT_TRUE(PumpUntil([&] { return server.Connections().Count() == 0 && !watched; }));
}

TEST_F(SocketsTest, ServerCloseEndsInTheClientsClosedEvent)
{
    ClientSocket client;
    ClientLog log;
    log.watch(client);
    ServerConnection* c = connectClient(client);
    ASSERT_NE(c, nullptr);
    c->Send("bye");
    // The data is queued before Close, so the close must not drop it.
    c->Close();
    ASSERT_TRUE(PumpUntil([&] { return log.endsClosed(); }));
    EXPECT_EQ(client.State(), 0);
    EXPECT_EQ(client.Receive(), "bye") << "what was queued before Close is delivered";
    EXPECT_TRUE(log.errors.empty()) << "a peer's close is no error";
    EXPECT_TRUE(PumpUntil([&] { return server.Connections().Count() == 0; }));
}

TEST_F(SocketsTest, RefusedConnectRaisesAnErrorAndEndsClosed)
{
    ClientSocket client(5);
    ClientLog log;
    log.watch(client);
    // Nothing listens on FreeLoopbackPort's port, so the connect is refused.
    client.Connect("127.0.0.1", FreeLoopbackPort());
    EXPECT_TRUE(log.states.empty() && log.errors.empty()) << "no handler may run inside Connect";
    ASSERT_TRUE(PumpUntil([&] { return !log.errors.empty() && log.endsClosed(); }));
    EXPECT_EQ(log.errors, std::vector<int>{sockets::ErrConnectionRefused});
    EXPECT_EQ(client.State(), 0);
    EXPECT_EQ(log.wrongIndex, 0);

    // Free for reuse: the next Connect works.
    ServerConnection* c = connectClient(client);
    // The refused socket accepts a new Connect and reaches the server.
    EXPECT_NE(c, nullptr);
}

TEST_F(SocketsTest, WaitingConnectReturnsConnectedOrFailsTheCaller)
{
    ClientSocket client;
    ClientLog log;
    log.watch(client);
    // With a Timeout set, Connect waits until it is connected or has failed.
    client.Timeout = 2000;
    client.Connect("127.0.0.1", port);
    EXPECT_EQ(client.State(), 2) << "connected when Connect returns";
    EXPECT_FALSE(client.Busy());
    // Abort closes at once; the closed event still comes through the loop.
    client.Abort();
    ASSERT_TRUE(PumpUntil([&] { return log.endsClosed(); }));

    // A waiting Connect reports the refusal as a failure of the call, with the refused number.
    EXPECT_EQ(FailureNumber([&] { client.Connect("127.0.0.1", FreeLoopbackPort()); }), sockets::ErrConnectionRefused);
    EXPECT_EQ(client.State(), 0);
    PumpFor(20);
    EXPECT_TRUE(log.errors.empty()) << "the caller was told; no Error event as well";
}

TEST_F(SocketsTest, CallsOutOfStateFailTheCallingStep)
{
    ClientSocket client;
    // Send before any connect fails with ErrNotConnected.
    EXPECT_EQ(FailureNumber([&] { client.Send("x"); }), sockets::ErrNotConnected);
    ServerConnection* c = connectClient(client);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(FailureNumber([&] { client.Connect("127.0.0.1", port); }), sockets::ErrAlreadyConnected);

    ServerSocket second;
    EXPECT_EQ(FailureNumber([&] { second.Listen(port, "127.0.0.1"); }), sockets::ErrAddressInUse);
    // With one connection, only Item(1) is valid; 0 and 2 are out of range.
    EXPECT_EQ(FailureNumber([&] { server.Connections().Item(0); }), rt::ErrSubscript);
    EXPECT_EQ(FailureNumber([&] { server.Connections().Item(2); }), rt::ErrSubscript);
}

TEST_F(SocketsTest, ManyConnectionsEachAnsweredOnItsOwn)
{
    constexpr int N = 20;
    std::vector<std::unique_ptr<ClientSocket>> clients;
    for (int i = 0; i < N; ++i) {
        clients.push_back(std::make_unique<ClientSocket>(i));
        clients.back()->Connect("127.0.0.1", port);
    }
    ASSERT_TRUE(PumpUntil([&] { return server.Connections().Count() == N; }));
    ASSERT_TRUE(PumpUntil([&] {
        for (auto& c : clients)
            if (c->State() != 2)
                return false;
        return true;
    }));
    for (int i = 0; i < N; ++i)
        clients[i]->Send("node " + QByteArray::number(i));
    // The map gets one key per connection that has delivered data.
    ASSERT_TRUE(PumpUntil([&] { return received.size() == size_t(N); }));
    int walked = 0;
    for (ServerConnection* c : server.Connections()) {
        ++walked;
        // mid(5) drops "node " and keeps the number, which the reply echoes back to that
        // connection's client.
        c->Ref = received[c].mid(5);
        c->Send("for " + c->Ref);
    }
    EXPECT_EQ(walked, N);
    for (int i = 0; i < N; ++i) {
        // Each client must get its own number back, which shows every reply went out on the right
        // connection.
        ASSERT_TRUE(PumpUntil([&] { return clients[i]->BytesToRead() > 0; }));
        EXPECT_EQ(clients[i]->Receive(), "for " + QByteArray::number(i));
    }
}

// A handler walks the list by index, pumping as it goes, while every peer
// disconnects: the list must not shrink under it.
TEST_F(SocketsTest, WalkByIndexStaysValidWhileConnectionsCloseDuringIt)
{
    std::vector<std::unique_ptr<ClientSocket>> clients;
    for (int i = 0; i < 3; ++i) {
        clients.push_back(std::make_unique<ClientSocket>(i));
        ASSERT_NE(connectClient(*clients.back()), nullptr);
    }
    bool walked = false;
    int countDuringWalk = -1;
    int sendError = 0;
    QByteArray addresses;
    // A zero-delay single shot runs the walk inside the event loop, the way a handler would run.
    QTimer::singleShot(0, [&] {
        // The count is read once; the list must stay at 3 while each peer aborts during the walk.
        const int count = server.Connections().Count();
        for (int j = 1; j <= count; ++j) {
            ServerConnection* c = server.Connections().Item(j);
            clients[j - 1]->Abort();
            handlerPump([&] { return c->State() == 0; });
            // A closed connection that is still in the list keeps its remote address.
            addresses += c->RemoteAddress() + ';';
        }
        countDuringWalk = server.Connections().Count();
        // Sending on a closed connection still in the list fails with ErrNotConnected.
        sendError = FailureNumber([&] { server.Connections().Item(1)->Send("late"); });
        walked = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return walked; }));
    EXPECT_EQ(countDuringWalk, 3);
    EXPECT_EQ(addresses, "127.0.0.1;127.0.0.1;127.0.0.1;");
    EXPECT_EQ(sendError, sockets::ErrNotConnected);
    // Once the handler returns, the closed connections leave the list.
    EXPECT_TRUE(PumpUntil([&] { return server.Connections().Count() == 0; }));
}

TEST_F(SocketsTest, ReleasedClientRaisesNoMoreEvents)
{
    ClientSocket client;
    ClientLog log;
    log.watch(client);
    ServerConnection* c = connectClient(client);
    ASSERT_NE(c, nullptr);
    PumpUntil([&] { return !log.states.empty(); });
    const size_t before = log.states.size();
    c->Send("ignored");
    // Release comes after data was queued, yet it sets state 0 at once and no events follow.
    client.Release();
    EXPECT_EQ(client.State(), 0);
    ASSERT_TRUE(PumpUntil([&] { return !serverStates.empty() && serverStates.back() == 0; }));
    // The extra 20 ms gives any stray event a chance to arrive.
    PumpFor(20);
    EXPECT_EQ(log.states.size(), before);
    EXPECT_EQ(log.receives, 0);
}

} // namespace

// A peer that takes nothing of what it is sent: its connection is aborted
// once more than the bound waits unsent, with one error naming the peer;
// what is sent to it afterwards goes nowhere without failing, and the
// closed event follows as for any close.
TEST_F(SocketsTest, AServerConnectionWhosePeerReadsNothingIsAbortedWithOneErrorNamingThePeer)
{
    std::vector<std::pair<int, QByteArray>> errors;
    QObject::connect(&server, &ServerSocket::ErrorEvent,
                     [&](int, ServerConnection*, int number, const QByteArray& text) { errors.emplace_back(number, text); });
    // A negative result means the deaf connection could not be made; the descriptor is closed with
    // ::close at the end.
    const int deaf = ConnectDeaf("127.0.0.1", quint16(port));
    ASSERT_GE(deaf, 0);
    ASSERT_TRUE(PumpUntil([&] { return server.Connections().Count() == 1; }));
    ServerConnection* c = server.Connections().Item(1);
    // The connection is deleted once the event loop is idle after its close.
    const QByteArray peer = "127.0.0.1:" + QByteArray::number(c->RemotePort());

    const QByteArray reply(1024, 'A');
    qint64 sent = 0;
    // One KB at a time with no pumping until the connection is aborted; the 64 MB cap ends the
    // loop if it never is.
    for (; c->State() == 2 && sent < 64 * 1024 * 1024; sent += reply.size())
        c->Send(reply);
    EXPECT_EQ(c->State(), 0) << sent << " bytes sent and the connection still open";
    // Once aborted, Send returns without failing; FailureNumber gives 0.
    EXPECT_EQ(FailureNumber([&] { c->Send(reply); }), 0);
    ASSERT_TRUE(PumpUntil([&] { return !serverStates.empty() && serverStates.back() == 0; }));
    PumpFor(50);
    // Exactly one error, however many sends followed the abort.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, sockets::ErrNoBufferSpace);
    EXPECT_TRUE(errors[0].second.startsWith(peer + " reads nothing"))
        << errors[0].second.constData();
    ::close(deaf);
}

// A peer that reads gets any amount, however far past the bound, as long
// as the event loop runs between the sends.
TEST_F(SocketsTest, APeerThatReadsIsSentFarMoreThanTheBound)
{
    ClientSocket client;
    ClientLog log;
    log.watch(client);
    ServerConnection* c = connectClient(client);
    ASSERT_NE(c, nullptr);
    QByteArray got;
    QObject::connect(&client, &ClientSocket::ReceiveEvent, [&](int) { got += client.Receive(); });
    const QByteArray chunk(16 * 1024, 'B');
    // Sixteen times the bound, so passing depends on the reader draining between sends.
    const qint64 total = 16 * sockets::MaxUnsentBytes;
    for (qint64 sent = 0; sent < total; sent += chunk.size()) {
        c->Send(chunk);
        // Running events after each chunk lets written data leave and the client's handler read
        // it.
        QCoreApplication::processEvents();
    }
    ASSERT_TRUE(PumpUntil([&] { return got.size() >= total; })) << got.size();
    EXPECT_EQ(c->State(), 2);
    EXPECT_TRUE(log.errors.empty());
}

// The same bound on the client: a server that has stopped reading.
TEST_F(SocketsTest, AClientWhosePeerReadsNothingIsAbortedWithOneErrorAndServesItsNextConnection)
{
    ServerSocket deaf;
    // With one byte of buffer and no ReceiveEvent handler, the server side never drains, so TCP
    // fills up.
    deaf.SetReadBufferSize(1); // and nothing ever reads what it holds
    deaf.Listen(0, "127.0.0.1");
    ClientSocket client(4);
    ClientLog log;
    log.watch(client);
    QByteArray text;
    QObject::connect(&client, &ClientSocket::ErrorEvent, [&](int, int, const QByteArray& t) { text = t; });
    client.Connect("127.0.0.1", deaf.LocalPort());
    ASSERT_TRUE(PumpUntil([&] { return client.State() == 2; }));

    const QByteArray frame(64 * 1024, 'C');
    qint64 sent = 0;
    for (; client.State() == 2 && sent < 64 * 1024 * 1024; sent += frame.size())
        client.Send(frame);
    EXPECT_EQ(client.State(), 0) << sent << " bytes sent and the connection still open";
    EXPECT_EQ(FailureNumber([&] { client.Send(frame); }), 0);
    ASSERT_TRUE(PumpUntil([&] { return log.endsClosed(); }));
    PumpFor(50);
    EXPECT_EQ(log.errors, std::vector<int>{sockets::ErrNoBufferSpace});
    // The error text names the server's address and port.
    EXPECT_TRUE(text.startsWith("127.0.0.1:" + QByteArray::number(deaf.LocalPort()) + " reads nothing")) << text.constData();

    // Connected again, to a peer that reads, the client sends as before.
    ServerConnection* c = connectClient(client);
    ASSERT_NE(c, nullptr);
    client.Send("after");
    // After the abort, the same client connects to the fixture's server and sends again.
    EXPECT_TRUE(PumpUntil([&] { return received[c] == "after"; }));
}

namespace {

// What the system holds unsent on the TCP connection from localPort to
// remotePort (/proc/net/tcp's tx_queue); -1 when it is not listed.
qint64 systemSendQueue(int localPort, int remotePort)
{
    // When the table cannot be opened, the function returns -1.
    QFile table("/proc/net/tcp");
    if (!table.open(QIODevice::ReadOnly))
        return -1;
    // Each address column is "hex address:hex port", so the port is parsed in base 16.
    const auto port = [](const QByteArray& address) { return address.split(':').value(1).toInt(nullptr, 16); };
    for (const QByteArray& line : table.readAll().split('\n')) {
        // simplified collapses runs of blanks, so f[1] is the local address, f[2] the remote
        // address and f[4] is "tx_queue:rx_queue".
        const QList<QByteArray> f = line.simplified().split(' ');
        if (f.size() > 4 && port(f[1]) == localPort && port(f[2]) == remotePort)
            return f[4].split(':').value(0).toLongLong(nullptr, 16);
    }
    return -1;
}

} // namespace

// A peer that never reads costs the system no more than SystemSendBytes
// of unsent output (left to itself the system takes megabytes), besides
// the program's own bound, until its connection is cut.
TEST_F(SocketsTest, ANeverReadingPeersQueueInTheSystemStaysUnderTheBound)
{
    const int deaf = ConnectDeaf("127.0.0.1", quint16(port));
    ASSERT_GE(deaf, 0);
    ASSERT_TRUE(PumpUntil([&] { return server.Connections().Count() == 1; }));
    // A QPointer, because the connection may be deleted while the loop runs after its abort.
    QPointer<ServerConnection> c = server.Connections().Item(1);
    const int remotePort = c->RemotePort();
    const QByteArray reply(16 * 1024, 'A');
    qint64 largest = 0;
    // Sending stops once the connection is gone or closed, or after 8 MB.
    for (qint64 sent = 0; c && c->State() == 2 && sent < 8 * 1024 * 1024; sent += reply.size()) {
        c->Send(reply);
        QCoreApplication::processEvents();
        largest = std::max(largest, systemSendQueue(port, remotePort));
    }
    // A positive largest value shows the row was found and data did queue in the system.
    EXPECT_GT(largest, 0);
    EXPECT_LE(largest, sockets::SystemSendBytes);
    ::close(deaf);
}
