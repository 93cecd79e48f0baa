// Temp on a disk whose write-back fails for a while, the page cache
// dropped meanwhile as memory pressure or a power cut drops it: Linux marks
// the pages whose write-back failed clean, and a later fdatasync on the
// same file returns 0 without their data. The modules send each fire again
// until it is acknowledged, as real ones do; no fire a module saw
// acknowledged may be missing at the host, and once the disk is well again
// the failure's leftovers hold no fire back from the host.
#include "DiskFaultFixture.h"

#include "support/LoopFileSystem.h"
#include "support/SmallFileSystem.h"

#include <algorithm>
#include <functional>

namespace {

using FailingDiskE2E = DiskFaultFixture;

// A fault whose pace is checked: the fires made before it, in it, in its
// last 10 s, and after it.
enum Phase { Healthy, Failing, LateInTheFault, Mended };

// The fires made in the fault reach the host about as soon as those made
// before it, however long it lasts: the median lag at the host of those
// made in it, and of those made in its last 10 s, is at most twice that of
// those made before. The lags of those made in the fault.
QList<qint64> ExpectPaceKept(const QMap<QByteArray, FireTimes>& fires, const QMap<Phase, QByteArrayList>& texts)
{
    const auto lags = [&](QList<Phase> made) {
        QByteArrayList of;
        for (Phase p : made)
            of += texts.value(p);
        return DiskFaultFixture::HostLags(fires, of);
    };
    const qint64 healthy = MedianTime(lags({Healthy}));
    const QList<qint64> inTheFault = lags({Failing, LateInTheFault});
    EXPECT_LE(MedianTime(inTheFault), 2 * healthy)
        << "median lag at the host of the fires made before the fault: " << healthy << " ms, in it: "
        << MedianTime(inTheFault) << " ms";
    EXPECT_LE(MedianTime(lags({LateInTheFault})), 2 * healthy)
        << "median lag at the host of the fires made in the fault's last 10 s: " << MedianTime(lags({LateInTheFault}))
        << " ms, before the fault: " << healthy << " ms";
    return inTheFault;
}

TEST_F(FailingDiskE2E, WriteBackFailingForTwentySecondsCostsNoAcknowledgedFire)
{
    LoopFileSystem temp(folder.file("Temp"), 16 * 1024 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    const QList<int> nodes = {1, 2, 3, 4};
    useNodes(1, 4);
    // A host at its usual pace, so that every poll a leftover costs shows.
    startOnSlowDisk(250);
    auto modules = startModules("1..4");
    LineTimes moduleTimes(*modules);
    LineTimes hostTimes(*host);

    // Fires throughout: 5 s on a healthy disk, 20 s while every write-back
    // fails, 5 s after; the clean pages dropped every half second.
    Phase phase = Healthy;
    clock.start();
    qint64 dropped = 0;
    qint64 repeated = 0;
    QMap<Phase, QByteArrayList> texts;
    for (int i = 0; clock.elapsed() < 30000; ++i) {
        texts[phase] << "D" + QByteArray::number(i);
        modules->say(fire(nodes[i % nodes.size()], texts[phase].last()));
        PumpFor(75);
        if (phase == Healthy && clock.elapsed() >= 5000) {
            ASSERT_TRUE(temp.fill());
            phase = Failing;
        } else if (phase == Failing && clock.elapsed() >= 25000) {
            temp.freeUp();
            phase = Mended;
        }
        if (phase == Failing && clock.elapsed() - dropped >= 500) {
            temp.writeBackAndDrop();
            dropped = clock.elapsed();
        }
        if (clock.elapsed() - repeated >= 500) {
            repeatUnacknowledged(*modules);
            repeated = clock.elapsed();
        }
    }
    temp.writeBackAndDrop();
    // The disk is healthy again: the repeats are acknowledged, so the run
    // cannot pass by acknowledging nothing.
    EXPECT_TRUE(PumpUntil(
        [&] {
            repeatUnacknowledged(*modules);
            return unacknowledged == 0;
        },
        30000))
        << unacknowledged << " fires never acknowledged";

    const QSet<QByteArray> acknowledged = acknowledgedTexts(*modules);
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {host.get()}).isEmpty(); }, 30000))
        << missing(acknowledged, {host.get()}).size() << " of " << acknowledged.size()
        << " acknowledged fires never reached the host: " << show(missing(acknowledged, {host.get()}));
    // What Brennor said and what the host could not read, to tell a lost
    // fire's road.
    if (HasFailure()) {
        QByteArrayList hostFaults;
        for (const QByteArray& line : host->lines())
            if (line.startsWith("ERROR") || line.startsWith("HELD"))
                hostFaults << line.left(300);
        ADD_FAILURE() << "Brennor's error file:\n" << errorFile().constData() << "\nthe host's faults:\n"
                      << hostFaults.join('\n').constData();
    }

    // From each fire's first sending to its record at the host.
    const auto fires = Fires(*modules, moduleTimes, *host, hostTimes);
    const auto medianLag = [&](Phase sent) { return MedianTime(HostLags(fires, texts[sent])); };
    EXPECT_LE(medianLag(Mended), medianLag(Healthy) + WaitMs(1000))
        << "median lag at the host of the fires made before the failure: " << medianLag(Healthy)
        << " ms, after it: " << medianLag(Mended) << " ms\n" << Timeline(fires);
}

// Temp on a device out of room while modules fire: the syncs of its
// transfer files fail, while the host reads each file from memory and
// acknowledges it. A file the host acknowledged while it reads as written
// delivers its fires: their ACKs leave and the modules stop sending them,
// so the host has each fire about once, not once a resend.
TEST_F(FailingDiskE2E, AFullDiskSendsEachFireToTheHostAboutOnceNotOnceAResend)
{
    LoopFileSystem temp(folder.file("Temp"), 16 * 1024 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    const QList<int> nodes = {1, 2, 3, 4};
    useNodes(1, 4);
    startOnSlowDisk(250);
    auto modules = startModules("1..4");
    ASSERT_TRUE(temp.fill());

    clock.start();
    QByteArrayList texts;
    qint64 repeated = 0;
    for (int i = 0; clock.elapsed() < 8000; ++i) {
        texts << "F" + QByteArray::number(i);
        modules->say(fire(nodes[i % nodes.size()], texts.last()));
        PumpFor(150);
        if (clock.elapsed() - repeated >= 500) {
            repeatUnacknowledged(*modules);
            repeated = clock.elapsed();
        }
    }
    EXPECT_TRUE(PumpUntil(
        [&] {
            repeatUnacknowledged(*modules);
            return unacknowledged == 0;
        },
        30000))
        << unacknowledged << " fires never acknowledged while the device is full\n" << errorFile().constData();
    PumpFor(WaitMs(1000));
    // Once, or again for a repeat that came after its file was read but
    // before its ACK, held in order behind another's, could leave.
    const QByteArrayList recorded = recordedTexts(*host);
    for (const QByteArray& text : texts) {
        EXPECT_GE(recorded.count(text), 1) << text.constData();
        EXPECT_LE(recorded.count(text), 3) << text.constData() << " reached the host once a resend";
    }
    EXPECT_LE(recorded.size(), 2 * texts.size()) << "the fires reached the host once a resend";
    // "Records are safe on disk again" may rightly come between failures:
    // the blocks of the files the host took and removed are backed by
    // pages the device already holds, so a sync into them succeeds.
    EXPECT_TRUE(errorFile().contains("Records cannot be made safe on disk")) << errorFile().constData();
    if (HasFailure())
        ADD_FAILURE() << "Brennor's error file:\n" << errorFile().constData();
    temp.freeUp();
}

// Every sync of a transfer file fails with EIO for 30 s (the disk takes
// the writes, so the host reads each file whole from memory) while ten
// modules fire and a healthy host polls every 250 ms. Records gather into
// files as on a healthy disk, so the host takes them at its own pace: the
// fires made in the fault reach it about as soon as those made before,
// however long the fault lasts, each once.
TEST_F(FailingDiskE2E, FailingSyncsNeverSlowAHealthyHostsFires)
{
    useNodes(1, 10);
    startOnSlowDisk(250, {{"ZEK1_SLOW_SYNC_MATCH", "*.KVN"}});
    auto modules = startModules("1..10");
    LineTimes moduleTimes(*modules);
    LineTimes hostTimes(*host);

    // A module sends a fire again after 5 s without its ACK.
    Phase phase = Healthy;
    clock.start();
    QMap<Phase, QByteArrayList> texts;
    QByteArrayList all;
    for (int i = 0; clock.elapsed() < 45000; ++i) {
        all << "G" + QByteArray::number(i);
        texts[phase] << all.last();
        modules->say(fire(1 + i % 10, all.last()));
        PumpFor(60);
        if (phase == Healthy && clock.elapsed() >= 10000) {
            ASSERT_TRUE(slowDisk.FailSyncs());
            phase = Failing;
        } else if (phase == Failing && clock.elapsed() >= 30000) {
            phase = LateInTheFault;
        } else if (phase == LateInTheFault && clock.elapsed() >= 40000) {
            slowDisk.MendSyncs();
            phase = Mended;
        }
        repeatUnacknowledged(*modules, 5000);
    }
    slowDisk.MendSyncs();
    EXPECT_TRUE(PumpUntil(
        [&] {
            repeatUnacknowledged(*modules, 5000);
            return unacknowledged == 0;
        },
        30000))
        << unacknowledged << " fires never acknowledged";
    EXPECT_TRUE(PumpUntil([&] { return notRecorded(all) == 0; }, 30000))
        << notRecorded(all) << " of " << all.size() << " fires never reached the host";
    qsizetype twice = -1;
    EXPECT_TRUE(countTwice(*modules, all, twice)) << host->lines().join('\n').right(3000).constData();
    EXPECT_EQ(twice, 0) << "of " << all.size() << " fires reached the host more than once";
    EXPECT_TRUE(errorFile().contains("Records cannot be made safe on disk")) << "the fault was there";

    // From each fire's first sending to its record at the host.
    const auto fires = Fires(*modules, moduleTimes, *host, hostTimes);
    ExpectPaceKept(fires, texts);
    if (HasFailure())
        ADD_FAILURE() << "Brennor's error file:\n" << errorFile().constData() << "\n" << Timeline(fires);
}

// Ten modules fire twice a second each, every module sending its next fire
// only once the last one is acknowledged, as real ones do, through a fault
// of the disk under Temp: an ACK that waited long for the host would hold
// back the module's fires behind it, and the backlog would grow with the
// fault. The fires made in the fault reach the host about as soon as those
// made before it, however long it lasts, each once.
struct AckWaitingModules : DiskFaultFixture {
    // Fires for HealthyMs, through a fault of faultMs that beginFault and
    // endFault make, and for MendedMs after, with Brennor and the host
    // started.
    void keepPaceThrough(int faultMs, const std::function<bool()>& beginFault, const std::function<void()>& endFault)
    {
        useNodes(1, 10);
        auto modules = startModules("1..10", {"--wait-acks"});
        LineTimes moduleTimes(*modules);
        LineTimes hostTimes(*host);

        constexpr int HealthyMs = 10000, LateMs = 10000, MendedMs = 5000, EveryMs = 50;
        Phase phase = Healthy;
        clock.start();
        QMap<Phase, QByteArrayList> texts;
        QByteArrayList all;
        for (int i = 0; clock.elapsed() < HealthyMs + faultMs + MendedMs; ++i) {
            all << "W" + QByteArray::number(i);
            texts[phase] << all.last();
            modules->say(fire(1 + i % 10, all.last()));
            PumpUntil([&] { return clock.elapsed() >= qint64(i + 1) * EveryMs; }, EveryMs * 4);
            if (phase == Healthy && clock.elapsed() >= HealthyMs) {
                ASSERT_TRUE(beginFault());
                phase = Failing;
            } else if (phase == Failing && clock.elapsed() >= HealthyMs + faultMs - LateMs) {
                phase = LateInTheFault;
            } else if (phase == LateInTheFault && clock.elapsed() >= HealthyMs + faultMs) {
                endFault();
                phase = Mended;
            }
            if (i % 10 == 0) // twice a second: each look reads the modules' whole output
                repeatUnacknowledged(*modules, 5000);
        }
        if (phase != Mended)
            endFault();
        EXPECT_TRUE(PumpUntil(
            [&] {
                repeatUnacknowledged(*modules, 5000);
                return notRecorded(all) == 0;
            },
            60000))
            << notRecorded(all) << " of " << all.size() << " fires never reached the host";
        qsizetype twice = -1;
        EXPECT_TRUE(countTwice(*modules, all, twice)) << host->lines().join('\n').right(3000).constData();
        EXPECT_EQ(twice, 0) << "of " << all.size() << " fires reached the host more than once";
        EXPECT_TRUE(errorFile().contains("Records cannot be made safe on disk")) << "the fault was there";

        // From each fire's making to its record at the host.
        const auto fires = Fires(*modules, moduleTimes, *host, hostTimes);
        const QList<qint64> inTheFault = ExpectPaceKept(fires, texts);
        const auto slowest = [](const QList<qint64>& of) {
            return std::ranges::any_of(of, [](qint64 lag) { return lag < 0; }) ? -1 : std::ranges::max(of);
        };
        EXPECT_GE(slowest(inTheFault), 0) << "a fire made in the fault never reached the host";
        EXPECT_LE(slowest(inTheFault), WaitMs(10000)) << "the slowest fire made in the fault reached the host after "
                                                      << slowest(inTheFault) << " ms";
        if (HasFailure())
            ADD_FAILURE() << "Brennor's error file:\n" << errorFile().left(5000).constData();
    }
};

// Every sync of a transfer file fails for the fault's length: a file whose
// sync failed goes to the host at its next take, as on a healthy disk.
class FailingDiskAckWaitingE2E : public AckWaitingModules, public ::testing::WithParamInterface<int> {};

TEST_P(FailingDiskAckWaitingE2E, ModulesThatWaitForEachAckKeepPace)
{
    startOnSlowDisk(250, {{"ZEK1_SLOW_SYNC_MATCH", "*.KVN"}});
    keepPaceThrough(GetParam(), [&] { return slowDisk.FailSyncs(); }, [&] { slowDisk.MendSyncs(); });
}

INSTANTIATE_TEST_SUITE_P(FaultLengths, FailingDiskAckWaitingE2E, ::testing::Values(30000, 60000),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::to_string(info.param / 1000) + "s";
                         });

// Temp out of room (a small tmpfs, filled) for 20 s: only the host's
// takes free room, as it deletes each file it took, so the files go to the
// host at a round's end as on a healthy disk, and the room they free takes
// the records that wait for it. Out of blocks, a new file is made and its
// records' write fails; out of inodes, the new file's open itself fails:
// both are a full disk's, not a failing device's.
struct FullDiskAckWaitingE2E : AckWaitingModules, ::testing::WithParamInterface<bool> {};

TEST_P(FullDiskAckWaitingE2E, ModulesThatWaitForEachAckKeepPaceOnTheRoomTheHostsTakesFree)
{
    const bool noInodes = GetParam();
    SmallFileSystem temp(folder.file("Temp"), noInodes ? 16 * 1024 * 1024 : 1024 * 1024, noInodes ? 4096 : 0);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    startOnSlowDisk(250);
    keepPaceThrough(20000, [&] { return noInodes ? temp.fillNames() : temp.fill(); }, [&] { temp.freeUp(); });
    if (noInodes)
        EXPECT_TRUE(errorFile().contains("Records cannot be made safe on disk: open of ")) << "no file could be made";
}

INSTANTIATE_TEST_SUITE_P(Room, FullDiskAckWaitingE2E, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
    return std::string(info.param ? "NoInodeLeft" : "NoBlockLeft");
});

} // namespace
