// Whether the host can be reached leaves a trace: a line in the error file
// and on standard error when the link is made, when the host cannot be
// reached, when contact is lost and when it is back, naming the socket and
// why, a few a minute at most.
#include "HostConversationFixture.h"

#include "common/HostChannelWait.h"
#include "common/HostWatchdog.h"
#include "platform/hostlink/HostLinkServer.h"
#include "support/BlockedFolder.h"
#include "support/DeadSocket.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/halvex/OwnRecords.h"

#include <QFile>
#include <sys/fsuid.h>
#include <unistd.h>

namespace {
constexpr uid_t Nobody = 65534;

struct HostReachLogTest : HostConversationFixture {
    HostReachLogTest() { HostLink().NwmChannel = 3; }

    QString socketPath() const { return folder.file("Temp/ZEK1 Alarm Manager.dde"); }
    QByteArray cannotReach(const QByteArray& why) const
    {
        return "Host link: cannot reach the host at " + QFile::encodeName(socketPath()) + " (" + why + ")";
    }
    // Links as at the start, with standard error kept.
    std::string linkAtStart()
    {
        testing::internal::CaptureStderr();
        OpenHostDDELink();
        return testing::internal::GetCapturedStderr();
    }
    HostLinkServer server{"ZEK1 Alarm Manager", "frmDDE"};
};

// The host runs under another account: its socket is its own (0600). This
// process plays the other account by its file-system user, which also
// drops root's right to pass over permissions; the folder is opened to
// that user so the lines can still be written.
class AsAnotherAccount {
public:
    explicit AsAnotherAccount(const TempProgramFolder& folder) : root_(::geteuid() == 0)
    {
        if (!root_)
            return;
        for (const QString& dir : {folder.path(), folder.file("Temp"), folder.file("System")})
            QFile::setPermissions(dir, QFileDevice::Permissions(0x7777));
        ::setfsuid(Nobody);
    }
    ~AsAnotherAccount()
    {
        if (root_)
            ::setfsuid(0);
    }

private:
    bool root_;
};
} // namespace

TEST_F(HostReachLogTest, AHostThatCannotBeReachedAtTheStartIsNamedWithWhy)
{
    struct Case {
        const char* why;
        std::function<void()> arrange;
        bool otherAccount;
    };
    const Case cases[] = {
        {"absent", [] {}, false},
        {"refused", [this] { ASSERT_TRUE(LeaveDeadSocket(socketPath())); }, false},
        {"permission denied", [this] {
             ASSERT_TRUE(server.Listen(folder.path()));
             if (::geteuid() != 0) // its owner can't either without write permission
                 QFile::setPermissions(socketPath(), {});
         }, true},
    };
    for (const Case& c : cases) {
        HostLink().Reach = HostReachLog{};
        QFile::remove(folder.file("System/KVNNWM.Err"));
        QFile::remove(socketPath());
        c.arrange();
        std::string said;
        if (c.otherAccount) {
            const AsAnotherAccount other(folder);
            said = linkAtStart();
        } else {
            said = linkAtStart();
        }
        server.Close();
        EXPECT_EQ(rx.LinkMode(), 0) << c.why;
        EXPECT_EQ(errorFile().count(cannotReach(c.why)), 1) << c.why << ": one line for five tries\n"
                                                            << errorFile().constData();
        EXPECT_NE(said.find(cannotReach(c.why).toStdString()), std::string::npos) << said;
    }
}

TEST_F(HostReachLogTest, TheLinkContactLostAndBackAreWrittenAsTheyHappen)
{
    ASSERT_TRUE(server.Listen(folder.path()));
    const QByteArray linked =
        "Host link: linked to the item labDDETXZEK1(3) of the host at " + QFile::encodeName(socketPath());
    EXPECT_NE(linkAtStart().find(linked.toStdString()), std::string::npos) << "the journal shows the link";
    ASSERT_EQ(rx.LinkMode(), 1);
    EXPECT_EQ(errorFile().count("Host link: "), 1) << errorFile().constData();
    EXPECT_TRUE(errorFile().contains(linked)) << errorFile().constData();
    // The host asks for the link again on the same connection: nothing new.
    OpenHostDDELink();
    ASSERT_EQ(rx.LinkMode(), 1);
    EXPECT_EQ(errorFile().count("Host link: "), 1) << errorFile().constData();

    server.Close(); // the host ends
    const QByteArray lost =
        "Host link: contact with the host at " + QFile::encodeName(socketPath()) + " lost (closed by the host)";
    ASSERT_TRUE(waitFor([&] { return errorFile().contains(lost); })) << errorFile().constData();
    // The label tries again every 2 s, and says why it can't.
    ASSERT_TRUE(waitFor([&] { return errorFile().contains(cannotReach("absent")); })) << errorFile().constData();

    ASSERT_TRUE(server.Listen(folder.path())); // and starts again
    const QByteArray back = "Host link: contact with the host at " + QFile::encodeName(socketPath()) + " is back";
    ASSERT_TRUE(waitFor([&] { return errorFile().contains(back); })) << errorFile().constData();
    EXPECT_EQ(errorFile().count("Host link: "), 4) << errorFile().constData();
}

// A host that comes and goes all the time gets a few lines a minute; where
// it stands is written at the watchdog's tick once it has held a few
// seconds.
TEST_F(HostReachLogTest, AFlappingHostGetsAFewLinesAMinuteThenWhereItStands)
{
    const QString socket = socketPath();
    HostLink().Reach.Report(socket, {}); // linked
    for (int change = 0; change < 10; ++change)
        HostLink().Reach.Report(socket, change % 2 == 0 ? "closed by the host" : "");
    HostLink().Reach.Report(socket, "refused");
    for (int i = 0; i < 5; ++i)
        HostLink().Reach.Report(socket, "refused"); // the same again says nothing
    EXPECT_EQ(errorFile().count("Host link: "), HostReachLog::LinesPerMinute) << errorFile().constData();

    clock.advance(1'000);
    tmrZEK1_Timer();
    EXPECT_EQ(errorFile().count("Host link: "), HostReachLog::LinesPerMinute) << "a second's state may change again";
    clock.advance(2'000);
    tmrZEK1_Timer();
    EXPECT_EQ(errorFile().count("Host link: "), HostReachLog::LinesPerMinute + 1);
    EXPECT_TRUE(errorFile().contains("Host link: contact with the host at " + QFile::encodeName(socket)
                                     + " lost (refused) (7 changes since the last line)"))
        << errorFile().constData();
    clock.advance(60'000);
    tmrZEK1_Timer();
    EXPECT_EQ(errorFile().count("Host link: "), HostReachLog::LinesPerMinute + 1) << "nothing new to say";
}

// Past a flood of reasons why the host cannot be reached, the link made
// when it is back is in the journal within a few seconds, not once the
// minute allows.
TEST_F(HostReachLogTest, TheLinkMadeAfterAFloodOfUnreachableLinesIsSaidWithinAFewSeconds)
{
    const QString socket = socketPath();
    const QByteArray linked = "Host link: linked to the item labDDETXZEK1(3) of the host at " + QFile::encodeName(socket);
    testing::internal::CaptureStderr();
    HostLink().Reach.Linked(socket, "labDDETXZEK1(3)");
    for (int i = 0; i < 20; ++i) // the host restarting: gone, its socket left, gone
        HostLink().Reach.Report(socket, i % 2 == 0 ? "absent" : "refused");
    HostLink().Reach.Report(socket, {});
    HostLink().Reach.Linked(socket, "labDDETXZEK1(3)");
    int waitedMs = 0;
    while (errorFile().count(linked) < 2 && waitedMs < 20'000) { // the watchdog's ticks
        clock.advance(1'000);
        waitedMs += 1'000;
        tmrZEK1_Timer();
    }
    const QByteArray said = QByteArray::fromStdString(testing::internal::GetCapturedStderr());
    EXPECT_LE(waitedMs, 4'000) << errorFile().constData();
    EXPECT_EQ(said.count(linked), 2) << said.constData();
    EXPECT_EQ(errorFile().count("Host link: "), HostReachLog::LinesPerMinute + 1) << errorFile().constData();
}

// Without a channel nothing is tried; the program says that it waits for
// the host to assign one, reads the file again, and says when it takes the
// channel, each once.
TEST_F(HostReachLogTest, AProgramWithoutAChannelWaitsForTheHostToAssignOne)
{
    HostLink().NwmChannel = 5;
    HostLink().StatusPairCounter = 4;
    testing::internal::CaptureStderr();
    GetDDEChannel(702);
    HostChannelWait wait;
    int found = 0;
    int linked = 0;
    wait.Start([&] { ++found; }, [&] { ++linked; });
    PumpFor(HostChannelWait::LookIntervalMs + 500);
    const QByteArray current = QFile::encodeName(folder.file("Temp/Current.Nwm"));
    EXPECT_EQ(HostLink().NwmChannel, -1);
    EXPECT_TRUE(wait.Waiting());
    EXPECT_EQ(found, 0);
    EXPECT_EQ(linked, 0);

    folder.write("Temp/Current.Nwm", "[DDEChannel]\r\n701=2\r\n702=3\r\n");
    ASSERT_TRUE(PumpUntil([&] { return linked > 0; }, 3 * HostChannelWait::LookIntervalMs));
    PumpFor(HostChannelWait::LookIntervalMs + 500);
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_EQ(found, 1);
    EXPECT_EQ(linked, 1);
    EXPECT_FALSE(wait.Waiting());
    EXPECT_EQ(HostLink().NwmChannel, 3);
    EXPECT_EQ(HostLink().StatusPairCounter, 0) << "the new section's pairs start at the first";
    const QByteArray waits =
        "Host link: " + current + " gives this program no channel ([DDEChannel] 702); it waits for the host to assign one";
    const QByteArray takes = "Host link: " + current + " gives this program channel 3 ([DDEChannel] 702) now; it takes it";
    for (const QByteArray& line : {waits, takes}) {
        EXPECT_EQ(errorFile().count(line), 1) << errorFile().constData();
        EXPECT_EQ(QByteArray::fromStdString(said).count(line), 1) << said;
    }
}

// A program the host gave a channel does not wait.
TEST_F(HostReachLogTest, AProgramWithAChannelDoesNotWait)
{
    folder.write("Temp/Current.Nwm", "[DDEChannel]\r\n702=0\r\n");
    GetDDEChannel(702);
    HostChannelWait wait;
    wait.Start([] { ADD_FAILURE() << "nothing to find"; }, [] { ADD_FAILURE() << "nothing to link"; });
    EXPECT_FALSE(wait.Waiting());
    EXPECT_EQ(HostLink().NwmChannel, 0);
    EXPECT_FALSE(errorFile().contains("channel")) << errorFile().constData();
}

// A host that hangs keeps its socket open and sends nothing: the watchdog
// finds it silent at the contact time-out and drops the link, and the host
// talks again once it has asked for the link. The loss and the regain are
// one line each, in the error file and on standard error, in each network
// manager that shares the host link.
TEST_F(HostReachLogTest, AHostSilentPastTheTimeOutAndItsReturnAreSaidOnceEach)
{
    ASSERT_TRUE(server.Listen(folder.path()));
    const QByteArray host = "Host link: the host at " + QFile::encodeName(socketPath());
    const QByteArray lost = host + " has sent nothing for 60 s: contact lost; the link is dropped until the host asks"
                                   " for it again (NWM:INIT); 1 entry waits for it";
    const QByteArray back =
        host + " talks again after 90 s of silence: contact regained, the link is made again; 2 entries wait for it";
    for (const auto& [program, profile] :
         {std::pair{"Brennor", BrennorHostProfile()}, std::pair{"Tandrel", TandrelHostProfile()}}) {
        UseProfile(profile);
        ResetHostLinkState();
        ResetHostContact();
        HostLink().Reach = HostReachLog{};
        QFile::remove(folder.file("System/KVNNWM.Err"));
        linkAtStart();
        ASSERT_EQ(rx.LinkMode(), 1) << program;
        const int id = server.ConnectionIds().first();

        testing::internal::CaptureStderr();
        for (int second = 0; second < 90; ++second) {
            clock.advance(1'000);
            tmrZEK1_Timer();
        }
        EXPECT_EQ(rx.LinkMode(), 0) << program;
        ASSERT_TRUE(server.Poke(id, "labDDETX", "NWM:INIT"));
        ASSERT_TRUE(waitFor([&] { return rx.LinkMode() == 1; })) << program;
        server.SetItem("labDDETXZEK1(3)", "?1");
        ASSERT_TRUE(waitFor([&] { return !HostLink().HostContactLost; })) << program;
        server.SetItem("labDDETXZEK1(3)", "?2");
        ASSERT_TRUE(waitFor([&] { return server.ClientItem(id, "labDDETX").contains("NTX:"); })) << program;
        const QByteArray said = QByteArray::fromStdString(testing::internal::GetCapturedStderr());

        for (const QByteArray& line : {lost, back}) {
            EXPECT_EQ(errorFile().count(line), 1) << program << '\n' << errorFile().constData();
            EXPECT_EQ(said.count(line), 1) << program << '\n' << said.constData();
        }
        EXPECT_LT(errorFile().indexOf(lost), errorFile().indexOf(back)) << program;
    }
}

// While Temp is full the program's own records of the lost and regained
// contact wait in the program: the lines say so, not that nothing waits.
TEST_F(HostReachLogTest, OwnRecordsThatWaitForTheDiskAreNamedWithTheLostAndRegainedContact)
{
    BlockedFolder temp(folder.file("Temp"), BlockedFolder::Way::Full);
    if (!temp.usable())
        GTEST_SKIP() << temp.why().constData();
    ASSERT_TRUE(server.Listen(folder.path()));
    ResetHostLinkState();
    ResetHostContact();
    HostLink().Reach = HostReachLog{};
    linkAtStart();
    ASSERT_EQ(rx.LinkMode(), 1);
    const int id = server.ConnectionIds().first();
    ASSERT_TRUE(temp.block());

    testing::internal::CaptureStderr();
    for (int second = 0; second < 90; ++second) {
        clock.advance(1'000);
        tmrZEK1_Timer();
    }
    ASSERT_TRUE(server.Poke(id, "labDDETX", "NWM:INIT"));
    ASSERT_TRUE(waitFor([&] { return rx.LinkMode() == 1; }));
    server.SetItem("labDDETXZEK1(3)", "?1");
    ASSERT_TRUE(waitFor([&] { return !HostLink().HostContactLost; }));
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(errorFile().contains("contact lost; the link is dropped until the host asks for it again (NWM:INIT); "
                                     "1 record of the program's own, not yet written waits for it"))
        << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("contact regained, the link is made again; 2 records of the program's own, not "
                                     "yet written wait for it"))
        << errorFile().constData();
    EXPECT_FALSE(errorFile().contains("nothing waits")) << errorFile().constData();

    // Nothing is left waiting for the next test.
    temp.mend();
    EXPECT_TRUE(waitFor([] { return halvex::WaitingOwnRecords().Waiting() == 0; }));
    rt::Durability().Sync();
}
