// Temp on a disk whose write-back fails for a while, the page cache
// dropped meanwhile as memory pressure or a power cut drops it: Linux marks
// the pages whose write-back failed clean, and a later fdatasync on the
// same file returns 0 without their data. The modules send each fire again
// until it is acknowledged, as real ones do; no fire a module saw
// acknowledged may be missing at the host.
#include "FaultFixture.h"

#include "support/LoopFileSystem.h"

#include <QElapsedTimer>

namespace {

struct FailingDiskE2E : FaultFixture {
    // Sends each fire not yet acknowledged again, with its identifier, a
    // second after it was last sent.
    void repeatUnacknowledged(TestProcess& modules)
    {
        QMap<QByteArray, QByteArray> sent; // "node|id" -> text
        QSet<QByteArray> acknowledged;
        for (const QByteArray& line : modules.lines()) {
            const QByteArrayList fields = line.mid(line.indexOf(' ', 3) + 1).split('|');
            if (line.startsWith("TX ") && fields.value(0) == "EVT")
                sent[fields.value(2) + '|' + fields.value(1)] = fields.value(13);
            else if (line.startsWith("RX ") && fields.value(0) == "ACK")
                acknowledged.insert(fields.value(1) + '|' + fields.value(2));
        }
        for (auto fire = sent.cbegin(); fire != sent.cend(); ++fire) {
            if (acknowledged.contains(fire.key()))
                continue;
            if (!lastSent.contains(fire.key())) {
                lastSent[fire.key()] = clock.elapsed();
            } else if (clock.elapsed() - lastSent[fire.key()] >= 1000) {
                const QByteArrayList nodeAndId = fire.key().split('|');
                modules.say("reply " + nodeAndId[0] + " EVT " + nodeAndId[1] + ' ' +
                            fireFields(fire.value()).join(' '));
                lastSent[fire.key()] = clock.elapsed();
            }
        }
        unacknowledged = sent.size() - acknowledged.size();
    }

    QElapsedTimer clock;
    QMap<QByteArray, qint64> lastSent; // "node|id" -> ms on the clock
    qsizetype unacknowledged = 0;
};

TEST_F(FailingDiskE2E, WriteBackFailingForTwentySecondsCostsNoAcknowledgedFire)
{
    LoopFileSystem temp(folder.file("Temp"), 16 * 1024 * 1024);
    if (!temp.mounted())
        GTEST_SKIP() << temp.why().constData();
    const QList<int> nodes = {1, 2, 3, 4};
    useNodes(1, 4);
    startBrennorWithHost();
    auto modules = startModules("1..4");

    // Fires throughout: 5 s on a healthy disk, 20 s while every write-back
    // fails, 5 s after; the clean pages dropped every half second.
    enum Phase { Healthy, Failing, Mended };
    Phase phase = Healthy;
    clock.start();
    qint64 dropped = 0;
    qint64 repeated = 0;
    for (int i = 0; clock.elapsed() < 30000; ++i) {
        modules->say(fire(nodes[i % nodes.size()], "D" + QByteArray::number(i)));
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
}

} // namespace
