/*
 * Tests the queue entry's indexed dual-stage properties, and the ordering and lookup of
 * CountdownQueue, without the engine. entry() builds an owned entry with only an event number and
 * a priority time. at() fixes one date, so only the time of day varies. FailureNumber returns the
 * runtime error number the call raised, or 0 when none was raised.
 */
#include "countdown/CountdownQueue.h"
#include "platform/runtime/RuntimeError.h"
#include "support/Failure.h"

#include <gtest/gtest.h>

namespace {
std::unique_ptr<clsCDQueueType> entry(qint32 event, const QDateTime& due)
{
    auto e = std::make_unique<clsCDQueueType>();
    e->lEventNumber = event;
    e->PriorityTime(due);
    return e;
}

QDateTime at(const char* hhmmss) { return QDateTime(QDate(2026, 12, 14), QTime::fromString(hhmmss, "hh:mm:ss")); }
} // namespace

TEST(clsCDQueueType, IndexedPropertiesTakeTheirPositionsOnly)
{
    clsCDQueueType e;
    // Colours, seconds and flash take positions 0 to 5. Positions −1 and 6 raise the subscript
    // error for writes and reads alike.
    for (qint16 i : {0, 5}) {
        EXPECT_EQ(FailureNumber([&] { e.DSTBackColour(i, 1); }), 0);
        EXPECT_EQ(FailureNumber([&] { e.DSTTextColour(i, 1); }), 0);
        EXPECT_EQ(FailureNumber([&] { e.DSTSeconds(i, 1); }), 0);
        EXPECT_EQ(FailureNumber([&] { e.DSTFlash(i, 1); }), 0);
    }
    for (qint16 i : {-1, 6}) {
        EXPECT_EQ(FailureNumber([&] { e.DSTBackColour(i, 1); }), rt::ErrSubscript);
        EXPECT_EQ(FailureNumber([&] { e.DSTTextColour(i); }), rt::ErrSubscript);
        EXPECT_EQ(FailureNumber([&] { e.DSTSeconds(i, 1); }), rt::ErrSubscript);
        EXPECT_EQ(FailureNumber([&] { e.DSTFlash(i); }), rt::ErrSubscript);
    }
    // A header takes fewer positions: 1 is accepted, while 2 raises the subscript error.
    EXPECT_EQ(FailureNumber([&] { e.DSTHeader(1, "B"); }), 0);
    EXPECT_EQ(FailureNumber([&] { e.DSTHeader(2, "C"); }), rt::ErrSubscript);
    EXPECT_EQ(e.DSTHeader(1), "B");
}

TEST(clsCDQueueType, SecondsReadBackAndAnUnwrittenPositionFails)
{
    clsCDQueueType e;
    e.DSTSeconds(2, 45);
    EXPECT_EQ(e.DSTSeconds(2), 45);
    // A position that was never written raises a type mismatch on reading, and it does so for
    // flash as well as seconds.
    EXPECT_EQ(FailureNumber([&] { e.DSTSeconds(4); }), rt::ErrTypeMismatch);
    EXPECT_EQ(FailureNumber([&] { e.DSTFlash(0); }), rt::ErrTypeMismatch);
}

TEST(CountdownQueue, NewEntriesGoInOrderOfPriorityTimeAfterEqualOnes)
{
    struct Case {
        const char* due;
        QList<qint32> order;
    };
    // The queue holds 1 at 10:00:30 and 2 at 10:01:00. New entry 9 at 10:00:45, or at the equal
    // 10:00:30, lands between them. At 10:00:10 it goes first, and at 10:02:00 last.
    const Case cases[] = {
        {"10:00:45", {1, 9, 2}},
        {"10:00:30", {1, 9, 2}},
        {"10:00:10", {9, 1, 2}},
        {"10:02:00", {1, 2, 9}},
    };
    for (const Case& c : cases) {
        CountdownQueue q;
        q.InsertByPriority(entry(1, at("10:00:30")));
        q.InsertByPriority(entry(2, at("10:01:00")));
        ASSERT_TRUE(q.InsertByPriority(entry(9, at(c.due))));
        QList<qint32> order;
        for (int p = 1; p <= q.Count(); ++p)
            order << q.Item(p).lEventNumber;
        EXPECT_EQ(order, c.order) << c.due;
    }
}

TEST(CountdownQueue, AnEventAlreadyQueuedKeepsItsEntry)
{
    CountdownQueue q;
    q.InsertByPriority(entry(7, at("10:00:30")));
    auto again = entry(7, at("10:00:00"));
    again->sEventText = "NEW";
    // A second entry for event 7 is refused with false, although it is due earlier. The queued
    // entry keeps its empty text and its time.
    EXPECT_FALSE(q.InsertByPriority(std::move(again)));
    ASSERT_EQ(q.Count(), 1);
    EXPECT_EQ(q.Head().sEventText, "");
    EXPECT_EQ(q.Head().PriorityTime(), at("10:00:30"));
}

TEST(CountdownQueue, LookupIsByTheExactDecimalKey)
{
    CountdownQueue q;
    EXPECT_FALSE(q.IsEventQueued("7"));
    q.InsertByPriority(entry(7, at("10:00:30")));
    q.InsertByPriority(entry(-3, at("10:00:40")));
    EXPECT_TRUE(q.IsEventQueued("7"));
    EXPECT_TRUE(q.IsEventQueued("-3"));
    EXPECT_FALSE(q.IsEventQueued(""));
    // Lookup matches the exact decimal key, so "007" does not find 7. Positions are 1-based, so
    // after the removal one entry is left and Item(2) raises the subscript error.
    EXPECT_FALSE(q.IsEventQueued("007"));
    q.Remove("7");
    EXPECT_FALSE(q.IsEventQueued("7"));
    EXPECT_EQ(FailureNumber([&] { q.Item(2); }), rt::ErrSubscript);
}
