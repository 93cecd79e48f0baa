/*
 * Checks the reset queue held by the panel-event fixture. Add holds one entry per call under a
 * fresh message key. ResetEvents for one panel hands all of that panel's entries over in a single
 * file and removes them. A failed write leaves them held for a later reset. Counter 22 rises with
 * each add and counter 23 with each event cleared.
 */
#include "PanelEventFixture.h"

#include "KVN_NWM/registry/clsResetQueue.h"

#include <gtest/gtest.h>

namespace {

struct clsResetQueueTest : PanelEventFixture {
    // Reduces each held entry to panel, loop, address and input type, so a whole queue can be
    // compared in one expectation.
    static QList<std::array<qint32, 4>> held()
    {
        QList<std::array<qint32, 4>> list;
        for (const clsResetData& e : ResetQueue().Entries())
            list << std::array<qint32, 4>{e.rdPanel, e.rdLoop, e.rdAddress, e.rdInputType};
        return list;
    }
};

TEST_F(clsResetQueueTest, AddHoldsEventsWithKeysThatAreNeverReused)
{
    EXPECT_TRUE(ResetQueue().Add(1, 2, 3, 0));
    EXPECT_TRUE(ResetQueue().Add(1, 2, 3, 0));
    ResetQueue().ResetEvents(1);
    EXPECT_TRUE(ResetQueue().Add(1, 4, 5, 2));
    ASSERT_EQ(ResetQueue().Entries().size(), 1);
    EXPECT_EQ(ResetQueue().Entries()[0].rdMessageID, "3");
    // The entry is stamped with the fixture's fake clock, not the real time.
    EXPECT_EQ(ResetQueue().Entries()[0].rdTime, clock.Now());
    EXPECT_EQ(Stats().StatCount(22), 3);
}

TEST_F(clsResetQueueTest, AResetClearsOnlyItsPanelInOneHandedOverFile)
{
    ResetQueue().Add(1, 2, 3, 0);
    ResetQueue().Add(7, 1, 1, 0);
    ResetQueue().Add(1, 2, 3, 0); // held twice, cleared twice
    ResetQueue().Add(7, 2, 2, 2);
    ResetQueue().Add(1, 0, 5, 15);

    ResetQueue().ResetEvents(1);

    // Of the five adds, the three for panel 1 come out in the order they were added, duplicates
    // included. The two entries for panel 7 stay held.
    EXPECT_EQ(seenEvents(), (QList<Seen>{{1, 1, 2, 3, 0, false, 0, "", "", ""},
                                         {1, 1, 2, 3, 0, false, 0, "", "", ""},
                                         {1, 1, 0, 5, 15, false, 0, "", "", ""}}));
    // The first cleared event carries a data field of 25 zeros.
    EXPECT_EQ(events()[0].data, QList<qint32>(25, 0));
    EXPECT_EQ(handedOver().size(), 1);
    EXPECT_EQ(held(), (QList<std::array<qint32, 4>>{{7, 1, 1, 0}, {7, 2, 2, 2}}));
    EXPECT_EQ(Stats().StatCount(23), 3);
}

TEST_F(clsResetQueueTest, AResetWithNothingHeldDoesNothing)
{
    ResetQueue().Add(7, 1, 1, 0);
    ResetQueue().ResetEvents(1);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(ringEntries().isEmpty());
    // With no panel-1 entry there is no file to hand over, so the transfer path stays unset.
    EXPECT_TRUE(HostLink().TransferFile.isEmpty());
    EXPECT_EQ(Stats().StatCount(23), 0);
    EXPECT_EQ(ResetQueue().Entries().size(), 1);
}

TEST_F(clsResetQueueTest, AnEventWhoseClearingRecordFailedStaysHeldForTheNextReset)
{
    ResetQueue().Add(1, 2, 3, 0);
    ResetQueue().Add(1, 4, 5, 0);
    // The transfer file lies in a folder that does not exist, so writing the clearing record fails
    // with error 76.
    HostLink().TransferFile = folder.file("NoSuchFolder/1.KVN").toLocal8Bit();

    ResetQueue().ResetEvents(1);

    EXPECT_EQ(ResetQueue().Entries().size(), 2);
    EXPECT_EQ(Stats().StatCount(23), 0);
    EXPECT_TRUE(ringEntries().isEmpty());
    EXPECT_TRUE(errors().contains("ResetEventsError 76 (Path not found"));
    EXPECT_TRUE(errors().contains("in procedure ResetEvents of Class Module clsResetQueue"));

    // Clearing the path lets the next reset write, and both events held since the failure are then
    // delivered.
    HostLink().TransferFile.clear();
    ResetQueue().ResetEvents(1);
    EXPECT_TRUE(ResetQueue().Entries().isEmpty());
    EXPECT_EQ(events().size(), 2);
}

} // namespace
