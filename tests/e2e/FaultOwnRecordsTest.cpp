// Brennor's own records (a node coming online or going offline) when Temp
// cannot take them: no module sends them again, so they wait in Brennor,
// said once an episode, and reach the host once Temp takes them again.
#include "FaultFixture.h"

#include "support/BlockedFolder.h"
#include "support/OwnRecordLines.h"

namespace {

struct OwnRecordsE2E : FaultFixture, OwnRecordLines {
    qsizetype hostLines(const QByteArray& text) const
    {
        qsizetype n = 0;
        for (const QByteArray& line : host->lines())
            n += line.contains(text);
        return n;
    }
    qsizetype waitLines() const { return errorFile().count(Waits); }
    // Blocks Temp once the host has taken (and deleted) every transfer
    // file: no file it deletes later makes room again.
    bool blockWhenTaken(BlockedFolder& temp)
    {
        return PumpUntil([&] { return transferFiles().isEmpty(); }, 30000) && temp.block();
    }
    // Modules of nodes not in use: the first poll puts each node in use,
    // the next brings it online.
    std::unique_ptr<TestProcess> heardModules()
    {
        auto modules = startModules("1..2");
        modules->say("poll all\nwait 0.3\npoll all");
        return modules;
    }
    // The node's poll was answered with it online: its Online record is
    // made, as that comes before the answer.
    static bool answeredOnline(TestProcess& modules, int node)
    {
        const QByteArray answer = "RX " + QByteArray::number(node) + " PAK|";
        for (const QByteArray& line : modules.lines())
            if (line.startsWith(answer) && line.split('|').value(3) == "1")
                return true;
        return false;
    }
};

struct HeardWhileBlockedE2E : OwnRecordsE2E, ::testing::WithParamInterface<HeardWhileBlocked> {};

TEST_P(HeardWhileBlockedE2E, NodesHeardFirstComeOnlineAtTheHostOnceTempIsMendedOrAreNamedAtTheStop)
{
    BlockedFolder temp(folder.file("Temp"), GetParam().way);
    if (!temp.usable())
        GTEST_SKIP() << temp.why().constData();
    startBrennorWithHost();
    ASSERT_TRUE(blockWhenTaken(temp)) << transferFiles().join(' ').toStdString() << temp.why().constData();
    auto modules = heardModules();
    ASSERT_TRUE(PumpUntil([&] { return waitLines() == 1; }, 30000)) << errorFile().constData();
    EXPECT_TRUE(errorFile().contains(QByteArray(Waits) + "node 1's Online record")) << errorFile().constData();
    EXPECT_FALSE(errorFile().contains("in procedure UpdateNodeStatus")) << errorFile().constData();
    EXPECT_EQ(hostLines("text2=\"Online\""), 0);

    if (GetParam().mended) {
        temp.mend();
        EXPECT_TRUE(PumpUntil([&] { return hostLines("text2=\"Online\"") == 2; }, 30000))
            << host->lines().join('\n').right(3000).constData();
        EXPECT_TRUE(PumpUntil([&] { return errorFile().contains(Landed); }, 30000)) << errorFile().constData();
    } else {
        ASSERT_TRUE(PumpUntil([&] { return answeredOnline(*modules, 1) && answeredOnline(*modules, 2); }, 30000))
            << modules->lines().join('\n').right(3000).constData();
        brennor->process().terminate();
        ASSERT_TRUE(brennor->waitForEnd(30000));
        for (const char* record : {"node 1's Online record", "node 2's Online record"})
            EXPECT_TRUE(EndLine(errorFile()).contains(record)) << record << '\n' << errorFile().right(3000).constData();
    }
    EXPECT_EQ(waitLines(), 1) << "the wait is said once";
}

INSTANTIATE_TEST_SUITE_P(Temp, HeardWhileBlockedE2E, HeardWhileBlockedCases(), HeardWhileBlockedName);

// Two modules that fall silent past the shortest time-out (60 s) while
// Temp is full: their Offline records reach the host once there is room.
TEST_F(OwnRecordsE2E, SilentModulesGoOfflineAtTheHostOnceThereIsRoom)
{
    folder.write("KVNMan.ini", "[SetUp]\r\nBasePort=" + QByteArray::number(port) + "\r\nTimeout=0\r\n");
    useNodes(1, 2);
    BlockedFolder temp(folder.file("Temp"), BlockedFolder::Way::Full);
    if (!temp.usable())
        GTEST_SKIP() << temp.why().constData();
    startBrennorWithHost();
    ASSERT_TRUE(PumpUntil([&] { return hostLines("text2=\"Online\"") == 2; }, 30000))
        << host->lines().join('\n').constData();
    ASSERT_TRUE(blockWhenTaken(temp)) << transferFiles().join(' ').toStdString() << temp.why().constData();
    ASSERT_TRUE(PumpUntil([&] { return waitLines() == 1; }, 150000)) << errorFile().constData();
    EXPECT_TRUE(errorFile().contains("'s Offline record")) << errorFile().constData();
    EXPECT_EQ(hostLines("text2=\"Offline\""), 0);

    temp.mend();
    EXPECT_TRUE(PumpUntil([&] { return hostLines("text2=\"Offline\"") == 2; }, 30000))
        << host->lines().join('\n').right(3000).constData();
}

} // namespace
