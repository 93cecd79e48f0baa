// A full disk under Temp, where Tandrel writes the host's transfer files:
// an input whose record could not be written is not acknowledged (the node
// sends it again), an input that was acknowledged reaches the host, and
// everything flows again once there is room.
#include "TandrelFaultFixture.h"

#include "common/RepeatedLines.h"
#include "support/SmallFileSystem.h"
#include "support/HostLooksAway.h"

#include <QElapsedTimer>

namespace {

struct TandrelFullDiskFaultE2E : TandrelFaultFixture {
    qsizetype refused() const { return errors().count("could not be written for the host; not acknowledged"); }
};

TEST_F(TandrelFullDiskFaultE2E, NothingIsAcknowledgedThatWasNotWrittenAndInputsFlowAgainWhenThereIsRoom)
{
    SmallFileSystem temp(folder.file("Temp"), 1024 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    startHostAndTandrel();
    auto nodes = startNodes(1, 2);
    nodes->say(onz(1, 1));
    ASSERT_TRUE(PumpUntil([&] { return hostRecorded(inputKey(1, 1)); }, 30000)) << host->lines().join('\n').constData();

    // With the host looking away the ring fills and records gather in the
    // current transfer file, so the disk runs full in the middle of one.
    ASSERT_TRUE(HostLooksAway(*host, 3));
    for (int f2 = 2; f2 <= 7; ++f2)
        nodes->say(onz(1, f2));
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*nodes).size() == 7; }, 30000));
    ASSERT_TRUE(temp.fill());
    QSet<QByteArray> during;
    for (int f2 = 10; f2 <= 69; ++f2) {
        for (int node = 1; node <= 2; ++node) {
            nodes->say(onz(node, f2));
            during.insert(inputKey(node, f2));
        }
    }
    // Each input is either acknowledged or refused with a line. Past the
    // first refusals of the minute the error file holds their lines back
    // (their count follows a minute on): then the run is settled once
    // nothing more is acknowledged for a second.
    qsizetype acknowledgedBefore = -1;
    QElapsedTimer unchanged;
    const auto settled = [&] {
        const qsizetype acknowledged = (acknowledgedInputs(*nodes) & during).size();
        if (acknowledged + refused() == during.size())
            return true;
        if (refused() < RepeatedLines<QByteArray>::FirstOfAKind)
            return false;
        if (acknowledged != acknowledgedBefore) {
            acknowledgedBefore = acknowledged;
            unchanged.start();
        }
        return unchanged.elapsed() >= 1000;
    };
    ASSERT_TRUE(PumpUntil(settled, 30000)) << errors().right(3000).constData();
    EXPECT_GT(refused(), 0) << "the disk was full";
    EXPECT_EQ(tandrel->process().state(), QProcess::Running);

    temp.freeUp();
    // A node sends again what was not acknowledged, as a node does.
    for (int f2 = 10; f2 <= 69; ++f2) {
        for (int node = 1; node <= 2; ++node) {
            if (!acknowledgedInputs(*nodes).contains(inputKey(node, f2)))
                nodes->say(onz(node, f2));
        }
    }
    ASSERT_TRUE(PumpUntil([&] { return acknowledgedInputs(*nodes).size() == 7 + during.size(); }, 30000))
        << errors().right(3000).constData();
    const QSet<QByteArray> acknowledged = acknowledgedInputs(*nodes);
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {host.get()}).isEmpty(); }, 60000))
        << show(missing(acknowledged, {host.get()})) << "\n" << host->lines().join('\n').right(2000).constData();
    EXPECT_TRUE(twice(*host).isEmpty()) << show(twice(*host));
    EXPECT_EQ(host->indexOf("HELD"), -1) << "every transfer file reads whole: " << host->indexOf("ERROR")
                                         << host->lines().value(host->indexOf("ERROR")).constData();
    EXPECT_TRUE(PumpUntil([&] { return transferFiles().isEmpty(); }, 30000)) << transferFiles().join(' ').toStdString();
}

} // namespace
