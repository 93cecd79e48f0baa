// Another account that can write in Temp (the host's, when it runs under
// one) plants symbolic links at the names Brennor's next transfer files
// will have, more of them than the naming tries before it takes a name all
// the same. Brennor removes each link it meets (never what it leads to),
// with a line naming it, takes the name, and every event it acknowledges
// after the plant reaches the host.
#include "FaultFixture.h"

#include "support/PlantedLinks.h"

namespace {

// More than the names a transfer file's naming tries.
constexpr int LinksPlanted = 10050;

struct PlantedLinkE2E : FaultFixture {
    PlantedLinks planted{folder.file("Temp"), "KVN"};
};

TEST_F(PlantedLinkE2E, LinksAtTheNextTransferFileNamesAreRemovedAndEveryEventAfterwardsReachesTheHost)
{
    useNodes(1, 1);
    startBrennorWithHost();
    planted.plant(host->lines(), LinksPlanted);
    ASSERT_GT(planted.links().size(), LinksPlanted - 10);
    auto module = startModules("1");
    const QByteArrayList fires = {"PASTLINKS1", "PASTLINKS2", "PASTLINKS3", "PASTLINKS4"};
    for (const QByteArray& text : fires) {
        module->say(fire(1, text));
        ASSERT_TRUE(PumpUntil([&] { return acknowledgedTexts(*module).contains(text); }, 30000))
            << errorFile().right(3000).constData();
        ASSERT_TRUE(PumpUntil([&] { return recordedTexts(*host).contains(text); }, 30000))
            << host->lines().join('\n').right(3000).constData();
    }

    const QStringList removed = planted.removed();
    EXPECT_FALSE(removed.isEmpty());
    EXPECT_EQ(planted.removedWithoutALine(errorFile()), QStringList()) << errorFile().constData();
    EXPECT_EQ(errorFile().count("was a symbolic link"), removed.size()) << errorFile().constData();
    EXPECT_TRUE(planted.outsideUntouched());
    EXPECT_EQ(brennor->process().state(), QProcess::Running);
}

} // namespace
