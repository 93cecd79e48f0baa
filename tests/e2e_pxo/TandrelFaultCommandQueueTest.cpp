// Tandrel's command queue on a Temp/ that will not take it at the moment a
// host command is queued (full, or read-only): the host is answered only
// once the queue holding the command is in place, the queue is written
// again once there is room, and whatever ends Tandrel then, the command
// reaches its node: from the queue after a restart, or, never answered,
// sent again by the host. And the line of a command that expired reaches
// the error file once System/ has room again.
#include "TandrelFaultFixture.h"

#include "platform/halvex/HostFiles.h"
#include "support/ReadOnlyFolder.h"
#include "support/SmallFileSystem.h"

#include <optional>

namespace {

constexpr char Answered[] = "REPLY 0 NAK:MTX:";
constexpr char Waits[] = "the host's command that queued each is answered only once it is in place";

enum class Fault { Full, ReadOnly };
enum class End { TerminatedWhileUnwritable, KilledOnceAnswered };

struct CommandQueueCase {
    const char* name;
    Fault fault;
    End end;
    friend void PrintTo(const CommandQueueCase& c, std::ostream* os) { *os << c.name; }
};

// Temp/ as the case has it: a small file system, filled when the fault
// begins, or a read-only bind of the folder.
class TempFault {
public:
    TempFault(Fault fault, const QString& temp) : temp_(temp)
    {
        if (fault == Fault::Full)
            small_.emplace(temp, 1024 * 1024);
    }
    QByteArray unavailable() const
    {
        return small_ && !small_->mounted() ? small_->why() : QByteArray();
    }
    bool begin()
    {
        if (small_)
            return small_->fill();
        readOnly_.emplace(temp_);
        return readOnly_->mounted();
    }
    void end()
    {
        if (small_)
            small_->freeUp();
        else
            readOnly_->MakeWritable();
    }

private:
    QString temp_;
    std::optional<SmallFileSystem> small_;
    std::optional<ReadOnlyFolder> readOnly_;
};

struct TandrelCommandQueueFaultE2E : TandrelFaultFixture, ::testing::WithParamInterface<CommandQueueCase> {
    TandrelCommandQueueFaultE2E() : TandrelFaultFixture(1) {}

    // The host's command switching node 1's output 1 on, in a command file
    // outside Temp/, which the host could not write either.
    QByteArray command()
    {
        halvex::CommandRecord record;
        record.dat[8] = 4;   // action: an output
        record.dat[12] = 1;  // on
        record.dat[13] = 1;  // output 1
        record.dat[21] = 101; // node 1 in host numbering
        const QString path = folder.file("Cmd.mtx");
        halvex::WriteCommandFile(path, {record});
        return "send 0 MTX:" + path.toUtf8();
    }
    bool switched(TestProcess& nodes) { return nodes.indexOf("SWITCH " + address(1) + " output 1 on") >= 0; }
};

TEST_P(TandrelCommandQueueFaultE2E, AHostCommandIsAnsweredOnlyOnceItsQueueIsInPlaceAndReachesItsNodeAfterARestart)
{
    const CommandQueueCase& c = GetParam();
    TempFault temp(c.fault, folder.file("Temp"));
    if (!temp.unavailable().isEmpty())
        GTEST_SKIP() << temp.unavailable().constData();
    startHostAndTandrel();
    // The node's command port refuses: the command waits in the queue.
    auto nodes = startNodes(1, 1, {"--listen", QString::number(nodePort), "--answer", "refuse"});
    bringOnline(*nodes, 1, 1);
    // A transfer file deleted after the fill would make room again.
    ASSERT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
    if (!temp.begin())
        GTEST_SKIP() << "Temp/ cannot be made unwritable here";
    host->say(command());
    ASSERT_TRUE(PumpUntil([&] { return errors().contains("SaveToFile"); }, 30000))
        << errors().constData() << debugLog().right(2000).constData() << host->lines().join('\n').right(2000).constData();
    EXPECT_TRUE(errors().contains(": frame 00001 \"")) << "the line names the command: " << errors().constData();
    EXPECT_TRUE(errors().contains(Waits)) << errors().constData();
    // Its tries again fail meanwhile, and say nothing more.
    PumpFor(WaitMs(3500));
    EXPECT_EQ(host->indexOf(Answered), -1) << "answered while its queue was not in place";
    EXPECT_EQ(errors().count("PXOCmdQ.dat can't be written"), 1) << errors().constData();

    if (c.end == End::TerminatedWhileUnwritable) {
        tandrel->process().terminate();
        ASSERT_TRUE(tandrel->waitForEnd(30000));
        PumpFor(500); // for an answer on its way to the host
        EXPECT_EQ(host->indexOf(Answered), -1) << "answered as it ended";
        temp.end();
    } else {
        temp.end();
        ASSERT_TRUE(host->waitForLine(Answered, 30000)) << errors().constData();
        EXPECT_TRUE(errors().contains("is written again, with what waited for it: frame 00001")) << errors().constData();
        killHard(*tandrel);
    }
    nodes->say("answer " + address(1) + " accept");
    startTandrel();
    // Unanswered, the host sends its command again, in a new file, once the
    // node is ONLINE in this run.
    if (c.end == End::TerminatedWhileUnwritable) {
        const QByteArray online = "LOG 0 kind=1 input=101-0-0/0 active=0";
        nodes->say("connect " + address(1));
        nodes->say("pol " + address(1));
        ASSERT_TRUE(PumpUntil([&] { return countLines(*host, online) == 2; }, 30000)) << "node 1 ONLINE again";
        host->say("mtx 0 action=4 switch=1 p1=1 node=101");
    }
    EXPECT_TRUE(PumpUntil([&] { return switched(*nodes); }, 30000)) << nodes->lines().join('\n').constData();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TandrelCommandQueueFaultE2E,
    ::testing::Values(CommandQueueCase{"FullThenTerminated", Fault::Full, End::TerminatedWhileUnwritable},
                      CommandQueueCase{"FullThenRoomThenKilled", Fault::Full, End::KilledOnceAnswered},
                      CommandQueueCase{"ReadOnlyThenTerminated", Fault::ReadOnly, End::TerminatedWhileUnwritable},
                      CommandQueueCase{"ReadOnlyThenWritableThenKilled", Fault::ReadOnly, End::KilledOnceAnswered}),
    [](const ::testing::TestParamInfo<CommandQueueCase>& info) { return std::string(info.param.name); });

struct TandrelErrorFileFaultE2E : TandrelFaultFixture {};

// A command that expires while System/ is full: its line goes to standard
// error at once and into the error file, in its place, once there is room.
TEST_F(TandrelErrorFileFaultE2E, AnExpiredCommandsLineWaitsForRoomInTheErrorFile)
{
    settings("ConnectTimeOut=1\r\nCommandExpiry=1\r\n");
    SmallFileSystem system(folder.file("System"), 1024 * 1024);
    if (!system.mounted())
        GTEST_SKIP() << system.why().constData();
    // Full from the start: an append into the last page of a file already
    // there would still find room.
    ASSERT_TRUE(system.fill());
    startHostAndTandrel();
    auto nodes = startNodes(1, 1, {"--listen", QString::number(nodePort), "--answer", "refuse"});
    bringOnline(*nodes, 1, 1);
    host->say("mtx 0 action=4 switch=1 p1=7 node=101");
    QByteArray standardError;
    // The prune pass runs every 14.2 s.
    ASSERT_TRUE(PumpUntil(
        [&] {
            standardError += tandrel->process().readAllStandardError();
            return standardError.contains("expired unanswered after 1 s and was dropped");
        },
        60000))
        << standardError.constData();
    EXPECT_TRUE(standardError.contains("ONS")) << "its own text: " << standardError.constData();
    EXPECT_FALSE(errors().contains("expired unanswered"));

    system.freeUp();
    ASSERT_TRUE(PumpUntil([&] { return errors().contains("expired unanswered after 1 s and was dropped"); }, 30000))
        << errors().constData();
    EXPECT_TRUE(errors().contains("for " + address(1) + " expired")) << errors().constData();
    EXPECT_LT(errors().indexOf("Host link: linked"), errors().indexOf("expired unanswered")) << "in their order";
}

} // namespace
