// Symbolic links planted at the names Tandrel's next transfer files will
// have, more of them than the naming tries before it takes a name all the
// same: each link Tandrel meets is removed (never what it leads to) with a
// line naming it, and every input it acknowledges afterwards reaches the
// host.
#include "TandrelFaultFixture.h"

#include "support/PlantedLinks.h"

namespace {

// More than the names a transfer file's naming tries.
constexpr int LinksPlanted = 10050;

struct TandrelPlantedLinkE2E : TandrelFaultFixture {
    TandrelPlantedLinkE2E() : TandrelFaultFixture(1) {}
    PlantedLinks planted{folder.file("Temp"), "PXO"};
};

TEST_F(TandrelPlantedLinkE2E, LinksAtTheNextTransferFileNamesAreRemovedAndEveryInputAfterwardsReachesTheHost)
{
    startHostAndTandrel();
    auto node = startNodes(1, 1);
    bringOnline(*node, 1, 1);
    ASSERT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << "the host took the ONLINE event";
    planted.plant(host->lines(), LinksPlanted);
    ASSERT_GT(planted.links().size(), LinksPlanted - 10);
    for (int f2 = 5; f2 <= 8; ++f2) {
        node->say(onz(1, f2));
        ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*node).contains(inputKey(1, f2)); }, 30000))
            << errors().right(3000).constData();
        ASSERT_TRUE(PumpUntil([&] { return hostRecorded(inputKey(1, f2)); }, 30000))
            << host->lines().join('\n').right(3000).constData();
    }

    const QStringList removed = planted.removed();
    EXPECT_FALSE(removed.isEmpty());
    EXPECT_EQ(planted.removedWithoutALine(errors()), QStringList()) << errors().constData();
    EXPECT_EQ(errors().count("was a symbolic link"), removed.size()) << errors().constData();
    EXPECT_TRUE(planted.outsideUntouched());
    EXPECT_EQ(tandrel->process().state(), QProcess::Running);
}

} // namespace
