// Brennor's syncs hang, all of them or one file's: the host still gets
// every fire at the hand-over's usual pace, and a module's ACK leaves once
// its record is safe (on disk, or read and acknowledged by the host),
// never before and never held back by a file that is not its own.
#include "DiskFaultFixture.h"

#include "support/HostLooksAway.h"

#include <QDir>

namespace {

struct HangingDiskE2E : DiskFaultFixture {
    // A fire on a healthy disk, acknowledged: Brennor serves the modules.
    bool firstFireAcknowledged(TestProcess& modules)
    {
        modules.say(fire(1, "BEFORE"));
        return PumpUntil([&] { return acknowledgements(modules) == 1; }, 30000);
    }
    // `count` fires from the nodes in turn, one every `gapMs`.
    QByteArrayList fireEach(TestProcess& modules, const QList<int>& nodes, int count, int gapMs,
                            const QByteArray& prefix)
    {
        QByteArrayList texts;
        for (int i = 0; i < count; ++i) {
            texts << prefix + QByteArray::number(i);
            modules.say(fire(nodes[i % nodes.size()], texts.last()));
            PumpFor(gapMs);
            if (clock.isValid())
                repeatUnacknowledged(modules);
        }
        return texts;
    }
};

constexpr int PollMs = 500;

// Every sync hangs: the fires made meanwhile reach the host within two of
// its polls, and each ACK comes once the host has acknowledged the file
// holding the fire, never before it.
TEST_F(HangingDiskE2E, WhileEverySyncHangsFiresReachTheHostAtOnceAndAreAcknowledgedAfterTheHostsAcknowledgement)
{
    useNodes(1, 2);
    startOnSlowDisk(PollMs);
    auto modules = startModules("1..2");
    LineTimes moduleTimes(*modules);
    LineTimes hostTimes(*host);
    ASSERT_TRUE(firstFireAcknowledged(*modules)) << modules->lines().join('\n').constData();

    ASSERT_TRUE(slowDisk.Hold());
    const QByteArrayList texts = fireEach(*modules, {1, 2}, 12, 300, "H");
    const auto fires = [&] { return Fires(*modules, moduleTimes, *host, hostTimes); };
    const auto all = [&](auto done) {
        const auto now = fires();
        return std::all_of(texts.begin(), texts.end(), [&](const QByteArray& t) { return done(now.value(t)); });
    };
    EXPECT_TRUE(PumpUntil([&] { return all([](const FireTimes& f) { return f.recorded >= 0; }); }, 20000))
        << Timeline(fires());
    EXPECT_TRUE(PumpUntil([&] { return all([](const FireTimes& f) { return f.acknowledged >= 0; }); }, 20000))
        << Timeline(fires());

    const auto during = fires();
    slowDisk.End();
    // A poll may go out just before the record is written: two polls to
    // the hand-over and the read, four seconds more for a busy machine (a record held back by the disk took 20 s and more).
    const qint64 bound = WaitMs(2 * PollMs + 4000);
    for (const QByteArray& text : texts) {
        const FireTimes& f = during.value(text);
        if (f.recorded >= 0) {
            EXPECT_LE(f.recorded - f.sent, bound) << text.constData() << "\n" << Timeline(during);
        }
        // The two programs' lines are read in turns: a few milliseconds
        // may set them the wrong way round; an ACK that trusted the write
        // would come a hand-over and a read, a poll or more, before.
        if (f.acknowledged >= 0) {
            EXPECT_GE(f.acknowledged + 100, f.fileAcknowledged)
                << text.constData() << " acknowledged before the host acknowledged its file\n" << Timeline(during);
        }
        EXPECT_TRUE(f.acknowledged < 0 || f.fileAcknowledged >= 0)
            << text.constData() << " acknowledged while its sync hung and before the host read it\n" << Timeline(during);
    }
}

// A steady load the host keeps pace with only by taking files of several
// records, first on a healthy disk, then while every sync hangs for half a
// minute: the host reads the fires made in the hang as soon after their
// sending as those made before it, since a hang changes nothing of the
// hand-over.
TEST_F(HangingDiskE2E, ALongHangLeavesTheHostsPaceAsItWas)
{
    useNodes(1, 4);
    startOnSlowDisk(250);
    auto modules = startModules("1..4");
    LineTimes moduleTimes(*modules);
    LineTimes hostTimes(*host);
    const QList<int> nodes = {1, 2, 3, 4};
    // The modules send each fire again until it is acknowledged, as real
    // ones do.
    clock.start();
    const QByteArrayList before = fireEach(*modules, nodes, 100, 100, "B");
    ASSERT_TRUE(slowDisk.Hold());
    const QByteArrayList during = fireEach(*modules, nodes, 300, 100, "H");
    const auto fires = [&] { return Fires(*modules, moduleTimes, *host, hostTimes); };
    EXPECT_TRUE(PumpUntil(
        [&] {
            const auto now = fires();
            return std::all_of(during.begin(), during.end(), [&](const QByteArray& t) { return now.value(t).recorded >= 0; });
        },
        60000));
    slowDisk.End();
    const auto seen = fires();
    const qint64 lagBefore = MedianTime(HostLags(seen, before));
    const qint64 lagDuring = MedianTime(HostLags(seen, during));
    EXPECT_LE(lagDuring, lagBefore + WaitMs(1000))
        << "median lag at the host: " << lagBefore << " ms before the hang, " << lagDuring << " ms in it\n"
        << Timeline(seen);
}

// The syncs of one transfer file hang, and the host looks away, so that
// nothing is safe but what is on disk: the fires written to the other files
// meanwhile are acknowledged at once.
TEST_F(HangingDiskE2E, OneHangingFileHoldsBackNoReplyOfTheOthers)
{
    useNodes(1, 3);
    // The first transfer file synced while the hang is held, and only it.
    startOnSlowDisk(100, {{"ZEK1_SLOW_SYNC_MATCH", "*.KVN"}, {"ZEK1_SLOW_SYNC_FILES", "1"}});
    auto modules = startModules("1..3");
    LineTimes moduleTimes(*modules);
    LineTimes hostTimes(*host);
    ASSERT_TRUE(firstFireAcknowledged(*modules)) << modules->lines().join('\n').constData();

    ASSERT_TRUE(slowDisk.Hold());
    modules->say(fire(1, "STUCK"));
    // Handed over: the records after it go to other files.
    ASSERT_TRUE(PumpUntil([&] { return recordedTexts(*host).contains("STUCK"); }, 30000))
        << host->lines().join('\n').constData();
    ASSERT_TRUE(HostLooksAway(*host, 8));
    const QByteArrayList texts = fireEach(*modules, {1, 2, 3}, 30, 100, "O");
    // The last fires are given the time the first had.
    PumpFor(1000);
    const auto during = Fires(*modules, moduleTimes, *host, hostTimes);
    slowDisk.End();
    QMap<int, QList<qint64>> ackTimes; // by node
    for (qsizetype i = 0; i < texts.size(); ++i) {
        const FireTimes& f = during.value(texts[i]);
        ackTimes[int(i % 3) + 1] << (f.acknowledged < 0 ? -1 : f.acknowledged - f.sent);
    }
    for (auto node = ackTimes.cbegin(); node != ackTimes.cend(); ++node)
        EXPECT_LT(MedianTime(node.value()), WaitMs(1000)) << "node " << node.key() << "\n" << Timeline(during);

    // Once the hang ends nothing acknowledged is missing at the host.
    const QSet<QByteArray> acknowledged = acknowledgedTexts(*modules);
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {host.get()}).isEmpty(); }, 30000))
        << show(missing(acknowledged, {host.get()}));
}

// Only the zone texts' rewrites hang, while zone texts keep coming from
// some modules and fires from others, and the host looks away, so that a
// fire is safe only once its own file is synced: the rewrites' syncs hold
// threads of their own, and the fires are acknowledged at once.
TEST_F(HangingDiskE2E, HangingRewritesHoldBackNoFire)
{
    useNodes(1, 9);
    startOnSlowDisk(100, {{"ZEK1_SLOW_SYNC_MATCH", "[0-9].zek1-unfinished.*"}});
    auto modules = startModules("1..9");
    LineTimes moduleTimes(*modules);
    LineTimes hostTimes(*host);
    ASSERT_TRUE(firstFireAcknowledged(*modules)) << modules->lines().join('\n').constData();

    ASSERT_TRUE(slowDisk.Hold());
    ASSERT_TRUE(HostLooksAway(*host, 8));
    // A zone text from each of nodes 4 to 9, a file of its own each, and
    // again between the fires.
    int zoneTexts = 0;
    const auto zoneText = [&] {
        const QByteArray node = QByteArray::number(4 + zoneTexts % 6);
        modules->say("send " + node + R"( ZTX 0 "" "" "" "" "" "" 0 "Hall )" + QByteArray::number(++zoneTexts) + "\" 3");
    };
    for (int i = 0; i < 6; ++i)
        zoneText();
    const QDir texts(folder.file("Temp/KvnZtext"));
    ASSERT_TRUE(PumpUntil([&] { return texts.entryList({"*.zek1-unfinished.*"}, QDir::Files).size() >= 4; }, 30000))
        << "the rewrites began: " << texts.entryList(QDir::Files).join(' ').toStdString();
    QByteArrayList fires;
    for (int i = 0; i < 30; ++i) {
        fires << "Z" + QByteArray::number(i);
        modules->say(fire(1 + i % 3, fires.last()));
        if (i % 5 == 4)
            zoneText();
        PumpFor(100);
    }
    // The last fires are given the time the first had.
    PumpFor(1000);
    const auto during = Fires(*modules, moduleTimes, *host, hostTimes);
    slowDisk.End();
    QList<qint64> ackTimes;
    for (const QByteArray& text : fires) {
        const FireTimes& f = during.value(text);
        ackTimes << (f.acknowledged < 0 ? -1 : f.acknowledged - f.sent);
    }
    EXPECT_LT(MedianTime(ackTimes), WaitMs(1000)) << Timeline(during);

    // Once the hang ends nothing acknowledged is missing at the host.
    const QSet<QByteArray> acknowledged = acknowledgedTexts(*modules);
    EXPECT_TRUE(PumpUntil([&] { return missing(acknowledged, {host.get()}).isEmpty(); }, 30000))
        << show(missing(acknowledged, {host.get()}));
}

} // namespace
