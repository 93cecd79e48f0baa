// Connections beyond what a program can hold: the guard sheds strangers
// first (the ones past their first-frame deadline and the longest idle
// first), then known peers that are not kept, never a kept peer's
// connection; it closes the silent ones at their deadlines and stays
// within the handle limit; a listener out of handles pauses instead of
// spinning and takes the waiting connections once handles are back.
#include "platform/sockets/ConnectionGuard.h"
#include "platform/sockets/ServerSocket.h"
#include "platform/sockets/SocketErrors.h"
#include "support/FakeClock.h"
#include "support/Pump.h"

#include <QPointer>
#include <QSignalBlocker>
#include <QTcpSocket>
#include <ctime>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <memory>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// Lowers this process's soft handle limit for one test.
class HandleLimitFor {
public:
    explicit HandleLimitFor(rlim_t soft)
    {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = soft;
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~HandleLimitFor() { setrlimit(RLIMIT_NOFILE, &saved_); }

private:
    rlimit saved_{};
};

double cpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

class ConnectionGuardTest : public ::testing::Test {
protected:
    ConnectionGuardTest()
    {
        server.Listen(0, "127.0.0.1");
        QObject::connect(&guard, &ConnectionGuard::Report, [this](const QByteArray& text) { reports << text; });
        QObject::connect(&server, &ServerSocket::Accepted, [this](int, ServerConnection* c) { accepted = c; });
    }

    struct Peer {
        std::unique_ptr<QTcpSocket> socket;
        QPointer<ServerConnection> connection;
    };

    // A peer connecting from the address, 10 ms after the last event.
    void connectFrom(const QByteArray& address)
    {
        clock.advance(10);
        Peer peer{std::make_unique<QTcpSocket>(), nullptr};
        peer.socket->bind(QHostAddress(QString::fromLatin1(address)), 0);
        accepted = nullptr;
        peer.socket->connectToHost(QHostAddress::LocalHost, quint16(server.LocalPort()));
        ASSERT_TRUE(PumpUntil([&] { return accepted != nullptr; }));
        peer.connection = accepted;
        peers.push_back(std::move(peer));
    }
    // The peer sends a byte (no whole frame), 10 ms after the last event.
    void send(size_t i)
    {
        clock.advance(10);
        peers[i].socket->write("x");
        ASSERT_TRUE(PumpUntil([&] { return peers[i].connection->LastReceivedMs() == clock.MonotonicMs(); }));
    }
    // "c A": a peer connects from 127.0.0.A; "f i": peer i brings a valid
    // frame; "k i": peer i is known to the program and kept; "l i": peer i
    // is known only by what its frames named (not kept); "s i": peer i
    // sends a byte; "w N": N ms pass.
    void play(const QByteArrayList& steps)
    {
        for (const QByteArray& step : steps) {
            const QByteArray arg = step.mid(2);
            if (step.startsWith("c "))
                connectFrom("127.0.0." + arg);
            else if (step.startsWith("f "))
                peers[arg.toUInt()].connection->MarkFramed();
            else if (step.startsWith("k "))
                peers[arg.toUInt()].connection->MarkKnown(true);
            else if (step.startsWith("l "))
                peers[arg.toUInt()].connection->MarkKnown(false);
            else if (step.startsWith("s "))
                send(arg.toUInt());
            else if (step.startsWith("w "))
                clock.advance(arg.toInt());
        }
    }
    std::vector<int> closed() const
    {
        std::vector<int> indexes;
        for (size_t i = 0; i < peers.size(); ++i)
            if (!peers[i].connection || peers[i].connection->State() == 0)
                indexes.push_back(int(i));
        return indexes;
    }

    bool application = (EnsureApplication(), true); // before the guard's timer
    FakeClock clock;
    ServerSocket server;
    ConnectionGuard guard{{&server}};
    // The deadlines run on the fake clock: a sweep on the guard's real timer
    // would close connections past them whenever a busy machine let it run,
    // in the middle of a case. The tests sweep themselves.
    const QSignalBlocker noTimedSweeps{guard.SweepTimer()};
    std::vector<Peer> peers;
    QByteArrayList reports;
    QPointer<ServerConnection> accepted;
};

TEST_F(ConnectionGuardTest, ANewConnectionOverALimitShedsStrangersFirstAndNeverAKeptPeer)
{
    struct Case {
        const char* what;
        ConnectionLimits limits;
        QByteArrayList steps;
        std::vector<int> closed;
        QByteArray report;
    };
    const QList<Case> cases = {
        {"from one address: of its strangers past their deadline the longest idle goes; a known peer, newcomers and "
         "other addresses stay",
         {100, 3, 100, 60000}, {"c 2", "k 0", "c 2", "c 2", "s 1", "w 100", "c 2", "c 3", "c 2"}, {2},
         "1 beyond 3 from one address (127.0.0.2: 1)"},
        {"from one address: newcomers all stay within their deadline (a site's modules connecting at once)",
         {100, 2, 60000, 60000}, {"c 2", "c 2", "c 2", "c 2", "c 2"}, {}, ""},
        {"from one address: known peers, kept or not, count towards no limit", {100, 2, 100, 60000},
         {"c 2", "k 0", "c 2", "l 1", "c 2", "k 2", "w 200", "c 2", "c 2"}, {}, ""},
        {"in all: a stranger past its deadline goes before a newcomer idle longer", {3, 16, 100, 60000},
         {"c 2", "k 0", "c 3", "w 100", "c 4", "s 1", "c 5"}, {1}, "closed 1 connection: 1 beyond 3 in all"},
        {"in all: strangers that framed give way to the one just accepted, the longest idle first", {3, 16, 60000, 60000},
         {"c 2", "f 0", "c 3", "f 1", "s 0", "c 4", "f 2", "c 5"}, {1}, "beyond 3 in all"},
        {"in all: kept peers stay and the one just accepted goes when no other stranger is left",
         {2, 16, 60000, 60000}, {"c 2", "k 0", "c 3", "k 1", "c 4"}, {2}, "beyond 2 in all"},
        {"in all: a stranger, even a newcomer, goes before a known peer that is not kept and idle longer",
         {3, 16, 60000, 60000}, {"c 2", "l 0", "c 3", "c 4", "c 5"}, {1}, "beyond 3 in all"},
        {"in all: with no other stranger left, the longest idle of the known peers that are not kept makes room for "
         "the one just accepted, never a kept one",
         {3, 16, 60000, 60000}, {"c 2", "k 0", "c 3", "l 1", "c 4", "l 2", "s 1", "w 500", "c 5"}, {2},
         "beyond 3 in all"},
        {"within the limits nothing goes", {4, 2, 60000, 60000}, {"c 2", "c 2", "c 3", "c 4"}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        peers.clear();
        ASSERT_TRUE(PumpUntil([&] { return guard.Open() == 0; }, 30000)) << guard.Open();
        guard.SetLimits(c.limits);
        reports.clear();
        play(c.steps);
        EXPECT_EQ(closed(), c.closed);
        guard.Sweep();
        if (c.report.isEmpty())
            EXPECT_TRUE(reports.isEmpty()) << reports.join('\n').constData();
        else
            EXPECT_TRUE(reports.value(0).contains(c.report)) << reports.join('\n').constData();
    }
}

TEST_F(ConnectionGuardTest, ASilentConnectionGoesAtTheFirstFrameDeadlineAndAFramedOneAfterItsIdleTime)
{
    guard.SetLimits({100, 16, 1000, 5000});
    play({"c 2", "c 3", "f 1", "s 1", "c 4", "s 2"}); // 0 silent, 1 framed, 2 bytes but no frame
    const qint64 start = peers[0].connection->AcceptedMs();

    clock.advance(start + 999 - clock.MonotonicMs());
    guard.Sweep();
    EXPECT_EQ(closed(), std::vector<int>{});
    clock.advance(1);
    guard.Sweep();
    EXPECT_EQ(closed(), (std::vector<int>{0}));
    clock.advance(30);
    guard.Sweep();
    EXPECT_EQ(closed(), (std::vector<int>{0, 2}));
    EXPECT_EQ(reports, (QByteArrayList{"closed 1 connection: 1 without a whole frame within 1 s",
                                       "closed 1 connection: 1 without a whole frame within 1 s"}));

    send(1); // bytes keep a framed connection
    const qint64 spoke = clock.MonotonicMs();
    clock.advance(4999);
    guard.Sweep();
    EXPECT_EQ(closed(), (std::vector<int>{0, 2}));
    clock.advance(spoke + 5000 - clock.MonotonicMs());
    guard.Sweep();
    EXPECT_EQ(closed(), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(reports.value(2), "closed 1 connection: 1 idle for 5 s");
}

TEST_F(ConnectionGuardTest, TheHandleLimitLessTheReserveBoundsTheConnectionsHeld)
{
    const HandleLimitFor limit(HandlesOpen() + ConnectionGuard::HandleReserve + 3);
    guard.SetLimits({1000, 16, 60000, 60000});
    EXPECT_EQ(guard.Capacity(), 3);
    play({"c 2", "c 3", "c 4", "c 5", "c 6"});
    EXPECT_EQ(guard.Open(), 3);
    EXPECT_EQ(closed(), (std::vector<int>{0, 1}));
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEK1_ADDRESS_SANITIZER
#endif
#endif

TEST(ServerSocketOutOfHandles, PausesInsteadOfSpinningSaysSoOnceAndTakesTheWaitingConnectionsLater)
{
#if defined(__SANITIZE_ADDRESS__) || defined(ZEK1_ADDRESS_SANITIZER)
    // The sanitizers' checks open a pipe to look at memory; with no
    // handle left they report sound objects as broken. The flood tests run
    // the programs near their handle limit under the sanitizers instead.
    GTEST_SKIP() << "needs every handle of the process; run by scripts/test --quick";
#endif
    EnsureApplication();
    ServerSocket server;
    server.Listen(0, "127.0.0.1");
    std::vector<int> errors;
    QObject::connect(&server, &ServerSocket::ErrorEvent,
                     [&](int, ServerConnection* c, int number, const QByteArray&) { errors.push_back(c ? -1 : number); });
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(quint16(server.LocalPort()));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::vector<int> clients, filler;
    const int source = open("/dev/null", O_RDONLY);
    for (int i = 0; i < 2; ++i)
        clients.push_back(socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0));
    {
        // Every handle taken; then the peers connect, which needs none here.
        const HandleLimitFor limit(HandlesOpen() + 8);
        for (int fd = 0; (fd = dup(source)) >= 0;)
            filler.push_back(fd);
        for (int fd : clients)
            ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to);

        const double cpuBefore = cpuSeconds();
        PumpFor(1000);
        EXPECT_LT(cpuSeconds() - cpuBefore, 0.5) << "the listener spins on the connections it cannot take";
        EXPECT_EQ(errors, std::vector<int>{sockets::ErrTooManyOpenFiles}) << "said once";
        EXPECT_EQ(server.Connections().Count(), 0);
        for (int fd : filler)
            close(fd);
    }
    EXPECT_TRUE(PumpUntil([&] { return server.Connections().Count() == 2; }, 30000));
    for (int fd : clients)
        close(fd);
    close(source);
}

} // namespace
