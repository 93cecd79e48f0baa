/*
 * Checks EchoIsolation, which turns an isolation change for a node, loop and device into a pair of
 * panel event records numbered 1 and 2, sent in one hand-over. For node 0 it writes only debug
 * lines. The cases are read back through the fixture's captured records, ring entries, error text
 * and debug log. LogNodeToHost is also checked for the single log record it adds.
 */
#include "PanelEventFixture.h"

#include "KVN_NWM/KVNIsolationEcho.h"

#include <gtest/gtest.h>

namespace {

using KVNIsolationEchoTest = PanelEventFixture;

TEST_F(KVNIsolationEchoTest, EchoesAPairOfRecordsNumberedLikeTheNodesEvents)
{
    struct Case {
        const char* name;
        qint16 nodeBase;
        bool isolate;
        QList<Seen> expected;
    } cases[] = {
        {"isolated", 0, true,
         {{1, 1, 1, 1, 4, true, -1, "", "", ""}, {2, 1, 1, 1, 4, false, -1, "", "", ""}}},
        {"de-isolated", 0, false,
         {{1, 1, 1, 1, 4, false, 0, "", "", ""}, {2, 1, 1, 1, 4, false, 0, "", "", ""}}},
        {"node base added to both", 100, true,
         {{1, 101, 1, 1, 4, true, -1, "", "", ""}, {2, 101, 1, 1, 4, false, -1, "", "", ""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one test, so the captured records and settings are cleared first;
        // otherwise each case would also see the records of the case before it.
        resetGlobals();
        // Both records carry node plus NodeBase in their second field: node 1 with a base of 100
        // gives 101.
        Settings().NodeBase = c.nodeBase;
        EchoIsolation(1, 1, 1, c.isolate);
        EXPECT_EQ(seenEvents(), c.expected);
        EXPECT_EQ(events()[0].data, QList<qint32>(33, 0));
        // The two records of one echo go out in a single hand-over.
        EXPECT_EQ(handedOver().size(), 1);
    }
}

TEST_F(KVNIsolationEchoTest, NodeZeroOnlyLeavesTheDebugLines)
{
    Settings().Debug = 1;
    EchoIsolation(0, 2, 3, true);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(ringEntries().isEmpty());
    const QByteArray log = debugLog();
    for (const char* line : {"EchoIsolation ", "Panel ID 0", "Loop ID 2", "Device 3", "Isolate True"})
        EXPECT_TRUE(log.contains(line)) << line;
}

TEST_F(KVNIsolationEchoTest, AnEchoThatCannotBeNumberedWritesNothing)
{
    EchoIsolation(1, 200, 3, true);
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(errors().contains("EchoIsolationError 6 (Overflow: the host numbers no input for node 1 (host node 1 "
                                  "with NodeBase 0), loop 200, address 3, input type 4) in procedure EchoIsolation of "
                                  "Module KVNNetManagerSubs"))
        << errors().constData();
}

TEST_F(KVNIsolationEchoTest, NodeLogLinesTravelWithTheNextHandOver)
{
    HostLink().OperatorHandle = 42;
    LogNodeToHost("Deleted", 12);
    ASSERT_EQ(records().size(), 1);
    EXPECT_EQ(std::get<halvex::LogRecord>(records()[0]), (halvex::LogRecord{9, 0, 42, "KVN Node 12 Deleted"}));
    EXPECT_TRUE(ringEntries().isEmpty());
}

} // namespace
