// The transfer queue: no duplicates, at most 100 entries, the eviction
// rule and the key counter.
#include "SyncFixture.h"

class TransferQueueTest : public SyncFixture {
protected:
    // File paths in queue order.
    QByteArrayList files() const
    {
        QByteArrayList names;
        for (int i = 0; i < queue.Count(); ++i)
            names << queue.Item(i).TransferFilename;
        return names;
    }
    OrlaineLog log;
    TransferQueue queue{log};
};

TEST_F(TransferQueueTest, SameFileAndDestinationRenewsTheEntryInPlace)
{
    const QByteArray a = makeFile("Data/a.dat"), b = makeFile("Data/b.dat");
    queue.AddTransfer("10.0.0.2", a);
    queue.AddTransfer("10.0.0.2", b);
    queue.Item(0).Tries = 4;
    queue.Item(0).TimeLastTried = 7;
    // Moves the clock on, so a renewed TimeAdded can be told from the original one.
    clock.advance(60'000);

    queue.AddTransfer("10.0.0.2", a);

    ASSERT_EQ(queue.Count(), 2);
    // The renewed entry keeps its place ahead of b instead of moving to the end.
    EXPECT_EQ(files(), (QByteArrayList{a, b}));
    // The entry keeps its key, and its tries and last-tried time go back to zero.
    EXPECT_EQ(queue.Key(0), "1");
    EXPECT_EQ(queue.Item(0).Tries, 0);
    EXPECT_EQ(queue.Item(0).TimeLastTried, 0);
    EXPECT_EQ(queue.Item(0).TimeAdded, clock.Now());
    // The counter stays at 2, so renewing an entry takes no new key.
    EXPECT_EQ(queue.TransferKeyCounter(), 2);
}

TEST_F(TransferQueueTest, DestinationsAndLetterCaseMakeDistinctEntries)
{
    const QByteArray a = makeFile("Data/a.dat");
    makeFile("Data/A.DAT");
    queue.AddTransfer("10.0.0.2", a);
    queue.AddTransfer("10.0.0.3", a);
    queue.AddTransfer("10.0.0.2", folder.file("Data/A.DAT").toLatin1());
    queue.AddTransfer("PC2", a);
    queue.AddTransfer("pc2", a);
    // Both the destination and the file path are compared with letter case, so all five adds are
    // separate entries.
    EXPECT_EQ(queue.Count(), 5);
}

TEST_F(TransferQueueTest, NothingIsQueuedWithoutDestinationNameOrFile)
{
    const QByteArray a = makeFile("Data/a.dat");
    int changes = 0;
    QObject::connect(&queue, &TransferQueue::changed, [&] { ++changes; });
    queue.AddTransfer("", a);
    queue.AddTransfer("10.0.0.2", "");
    queue.AddTransfer("10.0.0.2", folder.file("Data/missing.dat").toLatin1());
    EXPECT_EQ(queue.Count(), 0);
    // A rejected add takes no key and raises no changed signal.
    EXPECT_EQ(queue.TransferKeyCounter(), 0);
    EXPECT_EQ(changes, 0);
}

struct EvictionCase {
    const char* name;
    // Tries set on the first entries; the rest stay at 0.
    QList<qint16> tries; // of the first entries; the rest stay at 0
    // Position of the entry that goes.
    int evicted;         // position of the entry that goes
};

TEST_F(TransferQueueTest, TheHundredAndFirstEntryEvictsTheMostTriedEarliestFirst)
{
    const EvictionCase cases[] = {
        {"none tried: the oldest goes", {}, 0},
        {"3, 7, 7: the first 7 goes", {3, 7, 7}, 1},
        {"a later entry tried once goes", {0, 0, 0, 0, 1}, 4},
    };
    for (const EvictionCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Clear empties the queue but keeps the key counter, so keys keep rising across the cases.
        queue.Clear();
        for (int i = 0; i < TransferQueue::MaxEntries; ++i)
            queue.AddTransfer("10.0.0.2", makeFile(QString("Data/%1.dat").arg(i)));
        for (int i = 0; i < c.tries.size(); ++i)
            queue.Item(i).Tries = c.tries[i];
        // The name is taken before the add, because the eviction moves positions.
        const QByteArray gone = queue.Item(c.evicted).TransferFilename;

        // The add beyond MaxEntries evicts the entry with the most tries, the earliest of equals.
        // With tries 3, 7, 7, that is position 1.
        queue.AddTransfer("10.0.0.9", makeFile("Data/new.dat"));

        EXPECT_EQ(queue.Count(), TransferQueue::MaxEntries);
        EXPECT_FALSE(files().contains(gone));
        // The new entry is appended at the end, whichever entry was dropped.
        EXPECT_EQ(queue.Item(queue.Count() - 1).DestinationIp, "10.0.0.9");
        EXPECT_TRUE(eventLog().contains(gone + " dropped from the full queue")) << eventLog().constData();
    }
}

TEST_F(TransferQueueTest, KeysRunToNineMillionsAndStartAgainPassingKeysInUse)
{
    TransferQueue fresh(log);
    for (int i = 0; i < 3; ++i)
        fresh.AddTransfer("10.0.0.2", makeFile(QString("Data/%1.dat").arg(i)));
    // Keys start at 1, so the third entry has key "3".
    EXPECT_EQ(fresh.Key(2), "3");
    // Count on to the last key by taking keys without entries.
    while (fresh.TransferKeyCounter() < TransferQueue::LastKey - 1)
        fresh.NextTransferKey();
    EXPECT_EQ(fresh.NextTransferKey(), TransferQueue::LastKey);
    // 1, 2 and 3 still name queued entries.
    EXPECT_EQ(fresh.NextTransferKey(), 4);
    fresh.Remove("2");
    // Removing by key closes the gap: "3" moves from position 2 to 1.
    EXPECT_EQ(fresh.PositionOf("3"), 1);
}

TEST_F(TransferQueueTest, ClearEmptiesTheQueueAndKeepsTheKeyCounter)
{
    queue.AddTransfer("10.0.0.2", makeFile("Data/a.dat"));
    queue.AddTransfer("10.0.0.2", makeFile("Data/b.dat"));
    queue.Clear();
    EXPECT_EQ(queue.Count(), 0);
    // The counter still reads 2, so keys issued after a Clear do not repeat earlier ones.
    EXPECT_EQ(queue.TransferKeyCounter(), 2);
}
