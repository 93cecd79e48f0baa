/*
 * Tests the node registry clsKVN by itself. It checks which reads and writes each accessor allows
 * by node range and in-use state, how counters stop at their limit, and how a node brought into
 * use by a module's frame stays learnt until the operator names it. It also checks how node
 * records are saved to and loaded from sectioned node files in the Data folder. Each test gets a
 * temporary program folder, a fake clock and a recording sound, and the host link is reset around
 * it. restarted() stands for the next start-up, so only what reached the files survives, and
 * errors() reads the log that failed loads and saves write to.
 */
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/HostLink.h"
#include "common/Settings.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sound/Sound.h"
#include "support/Failure.h"
#include "support/FakeClock.h"
#include "support/RecordingSound.h"
#include "support/TempProgramFolder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <limits>

namespace {

// The registry size that freshRegistry and restarted use by default.
constexpr qint32 MaxNodes = 255;

struct clsKVNTest : ::testing::Test {
    // Loading a node in use reports it online into a transfer file of this
    // test's folder.
    clsKVNTest() { HostLink() = HostLinkState{}; }
    // Reset again afterwards so that this test's transfer-file state never reaches the next test.
    ~clsKVNTest() override { HostLink() = HostLinkState{}; }

    // A registry as start-up makes it: MaxNodes free records, nothing
    // loaded yet.
    static clsKVN freshRegistry(qint32 count = MaxNodes)
    {
        // A default registry holds no records at all; SetNodesArraySize appends count free ones,
        // numbered 1 to count.
        clsKVN registry;
        registry.SetNodesArraySize(count);
        return registry;
    }
    // What the next start-up of the program finds.
    static clsKVN restarted()
    {
        // Every node file of the test folder is loaded into a new registry, so nothing held only
        // in another registry's memory carries over.
        clsKVN registry = freshRegistry();
        registry.LoadAllKVNNodes();
        return registry;
    }

    // The error log, where failures caught inside the registry are written.
    QByteArray errors() const { return folder.read("System/KVNNWM.Err"); }
    // The key lines of one section of a node file, in file order.
    QList<QByteArray> sectionLines(const QString& file, const QByteArray& section) const
    {
        // Splits on line feeds and trims each line, so CR and padding do not matter. A line
        // starting with [ opens a section, and inside becomes true only for exactly [section];
        // non-empty lines are kept while inside. Example: "[3]\r\nUse=-1\r\n[4]\r\nUse=0\r\n" for
        // section 3 gives just Use=-1.
        QList<QByteArray> lines;
        bool inside = false;
        for (const QByteArray& raw : folder.read(file).split('\n')) {
            const QByteArray line = raw.trimmed();
            if (line.startsWith('['))
                inside = line == "[" + section + "]";
            else if (inside && !line.isEmpty())
                lines << line;
        }
        return lines;
    }

    TempProgramFolder folder;
    FakeClock clock;
    RecordingSound sound;
    // Five records, so nodes 1 to 5 are in range and 0, -1 and 6 are outside it.
    clsKVN kvn = freshRegistry(5);
};

// ---- accessors ---------------------------------------------------------------

struct TextAccessor {
    const char* name;
    std::function<void(clsKVN&, qint32, const QByteArray&)> set;
    std::function<QByteArray(const clsKVN&, qint32)> get;
    // Whether a write keeps only the first 32 bytes.
    bool cutTo32;
    // Whether a write puts a free node in use.
    bool marksInUse;
};

const QList<TextAccessor>& textAccessors()
{
    // Built once on first use. Each row pairs one setter and getter with the two rules the tests
    // check.
    static const QList<TextAccessor> table = {
        {"NodeName", [](clsKVN& k, qint32 n, const QByteArray& v) { k.NodeName(n, v); },
         [](const clsKVN& k, qint32 n) { return k.NodeName(n); }, true, true},
        {"SoftwareVersion", [](clsKVN& k, qint32 n, const QByteArray& v) { k.SoftwareVersion(n, v); },
         [](const clsKVN& k, qint32 n) { return k.SoftwareVersion(n); }, true, true},
        {"ReverseInputs", [](clsKVN& k, qint32 n, const QByteArray& v) { k.ReverseInputs(n, v); },
         [](const clsKVN& k, qint32 n) { return k.ReverseInputs(n); }, true, true},
        {"SiteName", [](clsKVN& k, qint32 n, const QByteArray& v) { k.SiteName(n, v); },
         [](const clsKVN& k, qint32 n) { return k.SiteName(n); }, true, true},
        {"Address", [](clsKVN& k, qint32 n, const QByteArray& v) { k.Address(n, v); },
         [](const clsKVN& k, qint32 n) { return k.Address(n); }, true, true},
        {"LastKnownIP", [](clsKVN& k, qint32 n, const QByteArray& v) { k.LastKnownIP(n, v); },
         [](const clsKVN& k, qint32 n) { return k.LastKnownIP(n); }, true, true},
        {"ModuleType", [](clsKVN& k, qint32 n, const QByteArray& v) { k.ModuleType(n, v); },
         [](const clsKVN& k, qint32 n) { return k.ModuleType(n); }, false, true},
        {"SerialNumber", [](clsKVN& k, qint32 n, const QByteArray& v) { k.SerialNumber(n, v); },
         [](const clsKVN& k, qint32 n) { return k.SerialNumber(n); }, false, false},
        {"ReportedAddress", [](clsKVN& k, qint32 n, const QByteArray& v) { k.ReportedAddress(n, v); },
         [](const clsKVN& k, qint32 n) { return k.ReportedAddress(n); }, false, false},
        {"DHCPName", [](clsKVN& k, qint32 n, const QByteArray& v) { k.DHCPName(n, v); },
         [](const clsKVN& k, qint32 n) { return k.DHCPName(n); }, false, false},
        {"SubnetMask", [](clsKVN& k, qint32 n, const QByteArray& v) { k.SubnetMask(n, v); },
         [](const clsKVN& k, qint32 n) { return k.SubnetMask(n); }, false, false},
        {"Gateway", [](clsKVN& k, qint32 n, const QByteArray& v) { k.Gateway(n, v); },
         [](const clsKVN& k, qint32 n) { return k.Gateway(n); }, false, false},
        {"ReportsTo1", [](clsKVN& k, qint32 n, const QByteArray& v) { k.ReportsTo1(n, v); },
         [](const clsKVN& k, qint32 n) { return k.ReportsTo1(n); }, false, false},
        {"ReportsTo2", [](clsKVN& k, qint32 n, const QByteArray& v) { k.ReportsTo2(n, v); },
         [](const clsKVN& k, qint32 n) { return k.ReportsTo2(n); }, false, false},
        {"LastRestartTime", [](clsKVN& k, qint32 n, const QByteArray& v) { k.LastRestartTime(n, v); },
         [](const clsKVN& k, qint32 n) { return k.LastRestartTime(n); }, false, false},
    };
    return table;
}

TEST_F(clsKVNTest, TextWritesCutAndMarkInUseAsEachAccessorSays)
{
    // 40 bytes, so a cut to 32 is visible.
    const QByteArray forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
    for (const TextAccessor& a : textAccessors()) {
        SCOPED_TRACE(a.name);
        // A fresh registry for each accessor, so an earlier row's in-use mark cannot decide this
        // row's result.
        clsKVN k = freshRegistry(5);
        a.set(k, 2, forty);
        EXPECT_EQ(k.InUse(2), a.marksInUse);
        EXPECT_EQ(k.HighestNodeNumber(), a.marksInUse ? 2 : 0); // the command pump reaches it at once
        // Reads of a free node come back empty, so the node is put in use before reading back what
        // the write stored.
        k.InUse(2, true);
        EXPECT_EQ(a.get(k, 2), a.cutTo32 ? forty.left(32) : forty);
    }
}

TEST_F(clsKVNTest, ReadsOfFreeOrOutOfRangeNodesAreEmptyAndWritesThereChangeNothing)
{
    // Node 3 holds values in most fields, to show afterwards that no write outside the range
    // reached it.
    kvn.NodeName(3, "in use");
    kvn.RequestPort(3, 2001);
    kvn.RXmessages(3, 4);
    kvn.TXmessages(3, 4);
    kvn.MasterPanelID(3, 9);
    kvn.LastRXTime(3, clock.Now());
    kvn.WaitingAck(3, true);
    for (const qint32 node : {0, -1, 6}) { // outside 1..5: writes are ignored
        for (const TextAccessor& a : textAccessors())
            a.set(kvn, node, "x");
        kvn.NodeStatus(node, 1);
        kvn.Status(node, 1);
        kvn.InUse(node, true);
        kvn.RequestPort(node, 2001);
        kvn.RXmessages(node, 4);
        kvn.RXmessagesIncrement(node);
        kvn.LastRXTime(node, clock.Now());
        kvn.WaitingAck(node, true);
        kvn.IgnoreFlag(node, true);
    }
    for (const qint32 node : {0, -1, 6, 4}) { // 4 is free
        SCOPED_TRACE(node);
        for (const TextAccessor& a : textAccessors())
            EXPECT_EQ(a.get(kvn, node), "") << a.name;
        EXPECT_FALSE(kvn.InUse(node));
        EXPECT_FALSE(kvn.NodeInUse(node));
        EXPECT_EQ(kvn.NodeStatus(node), 0);
        EXPECT_EQ(kvn.Status(node), 0);
        EXPECT_EQ(kvn.RequestPort(node), 0);
        EXPECT_EQ(kvn.RXmessages(node), 0);
        EXPECT_EQ(kvn.RXmessagesString(node), "");
        EXPECT_EQ(kvn.TXmessagesString(node), "");
        EXPECT_EQ(kvn.MasterPanelIDString(node), "");
        EXPECT_FALSE(kvn.LastRXTime(node).isValid());
        EXPECT_EQ(kvn.LastRXTimeString(node), "");
        EXPECT_EQ(kvn.OnlineAtString(node), "");
        EXPECT_FALSE(kvn.WaitingAck(node));
        EXPECT_FALSE(kvn.IgnoreFlag(node));
        EXPECT_FALSE(kvn.EnableEchoBack(node));
    }
    // Nothing landed on a neighbouring record.
    for (const qint32 node : {1, 2, 5})
        EXPECT_FALSE(kvn.InUse(node)) << node;
    EXPECT_EQ(kvn.NodeName(3), "in use");
    EXPECT_EQ(kvn.RequestPort(3), 2001);
    EXPECT_EQ(kvn.RXmessages(3), 4);
    // Still 3: the ignored writes did not raise the highest node.
    EXPECT_EQ(kvn.HighestNodeNumber(), 3);
}

TEST_F(clsKVNTest, OperationsWithoutNodeTestFailOutsideTheListForTheCallersGuard)
{
    for (const qint32 node : {0, 6}) {
        SCOPED_TRACE(node);
        // FailureNumber runs the call and yields the error number it failed with, or 0. These
        // operations make no node test of their own, so outside the range they fail with
        // ErrSubscript.
        EXPECT_EQ(FailureNumber([&] { kvn.RequestPortString(node); }), rt::ErrSubscript);
        EXPECT_EQ(FailureNumber([&] { kvn.NodeDataNeedsSave(node); }), rt::ErrSubscript);
        EXPECT_EQ(FailureNumber([&] { kvn.NodeDataNeedsSave(node, true); }), rt::ErrSubscript);
        EXPECT_EQ(FailureNumber([&] { kvn.EnableEchoBack(node, true); }), rt::ErrSubscript);
        EXPECT_EQ(FailureNumber([&] { kvn.TXmessagesIncrement(node); }), rt::ErrSubscript);
    }
    // They do work on free nodes in range.
    kvn.NodeDataNeedsSave(4, true);
    EXPECT_TRUE(kvn.NodeDataNeedsSave(4));
    kvn.TXmessagesIncrement(4);
    EXPECT_EQ(FailureNumber([&] { kvn.RequestPortString(4); }), 0);
}

TEST_F(clsKVNTest, StatusWriteLeavesAFreeNodeFreeNodeStatusWriteMarksItInUse)
{
    // Status ignores a free node, which then still reads 0.
    kvn.Status(1, 1);
    EXPECT_FALSE(kvn.InUse(1));
    EXPECT_EQ(kvn.Status(1), 0);
    // NodeStatus puts the node in use, after which Status and NodeStatus share the value.
    kvn.NodeStatus(1, 1);
    EXPECT_TRUE(kvn.InUse(1));
    EXPECT_EQ(kvn.NodeStatus(1), 1);
    kvn.Status(1, 2);
    EXPECT_EQ(kvn.NodeStatus(1), 2);
}

TEST_F(clsKVNTest, RequestPortReadsTheDefaultPortOnlyThroughTheNumber)
{
    kvn.NodeName(1, "n");
    // An in-use node with no port set reads the default 1471 as a number but empty as text.
    EXPECT_EQ(kvn.RequestPort(1), 1471);
    EXPECT_EQ(kvn.RequestPortString(1), "");
    kvn.RequestPort(1, 2001);
    EXPECT_EQ(kvn.RequestPort(1), 2001);
    EXPECT_EQ(kvn.RequestPortString(1), "2001");
    // No in-use test on the text form.
    kvn.RequestPort(2, 3000);
    // Node 2 is free: the number reads 0 while the text still shows what was written.
    EXPECT_EQ(kvn.RequestPort(2), 0);
    EXPECT_EQ(kvn.RequestPortString(2), "3000");
}

TEST_F(clsKVNTest, CounterTexts)
{
    kvn.NodeName(1, "n");
    struct Case {
        qint32 count;
        const char* received;
        const char* sent;
    };
    // Received counts show 0 for zero where sent counts show nothing. Larger counts get comma
    // thousands separators, up to the largest qint32.
    for (const Case& c : {Case{0, "0", ""}, Case{7, "7", "7"}, Case{1234567, "1,234,567", "1,234,567"},
                          Case{std::numeric_limits<qint32>::max(), "2,147,483,647", "2,147,483,647"}}) {
        kvn.RXmessages(1, c.count);
        kvn.TXmessages(1, c.count);
        EXPECT_EQ(kvn.RXmessagesString(1), c.received);
        EXPECT_EQ(kvn.TXmessagesString(1), c.sent);
    }
    // The panel ID text keeps a negative sign.
    kvn.MasterPanelID(1, -3);
    EXPECT_EQ(kvn.MasterPanelIDString(1), "-3");
}

TEST_F(clsKVNTest, CountersNeverWrapPastTheirLargestValue)
{
    kvn.NodeName(1, "n");
    kvn.RXmessagesIncrement(1);
    kvn.TXmessagesIncrement(1);
    EXPECT_EQ(kvn.RXmessages(1), 1);
    EXPECT_EQ(kvn.TXmessages(1), 1);

    // At this value any further increment would overflow.
    const qint32 top = std::numeric_limits<qint32>::max();
    kvn.RXmessages(1, top);
    kvn.TXmessages(1, top);
    kvn.RXmessagesIncrement(1); // guarded: reported, count kept
    EXPECT_EQ(kvn.RXmessages(1), top);
    EXPECT_TRUE(errors().contains("Error 6 (Overflow) in procedure RXmessagesIncrement of Class Module clsKVN"));
    EXPECT_EQ(FailureNumber([&] { kvn.TXmessagesIncrement(1); }), rt::ErrOverflow); // the caller's guard reports
    EXPECT_EQ(kvn.TXmessages(1), top);
}

TEST_F(clsKVNTest, LastRXTimeIsStoredForAnyNodeInRangeAndOnlineAtOnlyOnce)
{
    const QDateTime first = clock.Now();
    kvn.LastRXTime(2, first); // free node: stored, not readable until in use
    EXPECT_FALSE(kvn.LastRXTime(2).isValid());
    kvn.NodeName(2, "n");
    EXPECT_EQ(kvn.LastRXTime(2), first);
    // The first time stored for the node sets its online-at time.
    EXPECT_EQ(kvn.OnlineAtString(2), "10:20:30  14/12/2026");

    // 61 seconds later the last-received time moves and the online-at time does not.
    clock.advance(61'000);
    kvn.LastRXTime(2, clock.Now());
    EXPECT_EQ(kvn.LastRXTimeString(2), "10:21:31  14/12/2026");
    EXPECT_EQ(kvn.OnlineAtString(2), "10:20:30  14/12/2026");

    // A node in use that never had a time stored reads empty for both.
    kvn.NodeName(3, "never heard from");
    EXPECT_EQ(kvn.OnlineAtString(3), "");
    EXPECT_EQ(kvn.LastRXTimeString(3), "");
}

TEST_F(clsKVNTest, LastKnownIPStoresOnlyChangedNonEmptyAddressesAndFlagsTheSave)
{
    // An empty address is not stored: the free node stays free and unflagged.
    kvn.LastKnownIP(2, "");
    EXPECT_FALSE(kvn.InUse(2));
    EXPECT_FALSE(kvn.NodeDataNeedsSave(2));

    kvn.LastKnownIP(2, "10.0.0.2"); // a free node put in use by a frame
    EXPECT_TRUE(kvn.InUse(2));
    EXPECT_TRUE(kvn.NodeDataNeedsSave(2));
    EXPECT_EQ(kvn.LastKnownIP(2), "10.0.0.2");

    // With the flag cleared, the same address again or an empty one sets no flag and keeps the
    // stored address.
    kvn.NodeDataNeedsSave(2, false);
    kvn.LastKnownIP(2, "10.0.0.2");
    kvn.LastKnownIP(2, "");
    EXPECT_FALSE(kvn.NodeDataNeedsSave(2));
    EXPECT_EQ(kvn.LastKnownIP(2), "10.0.0.2");
}

// A stranger's frame can name any free node and so bring it into use; only
// a node its node file or the operator set up is surely the site's.
TEST_F(clsKVNTest, ANodeThatWhatAModuleSentBroughtIntoUseIsConfiguredOnlyOnceNamedOrLoaded)
{
    struct Case {
        const char* what;
        std::function<void(clsKVN&)> steps; // on node 3
        bool inUse;
        bool configured;
    };
    // What a module's frame writes for node 3: its address, panel type, software version and
    // online status.
    const auto frame = [](clsKVN& k) {
        k.LastKnownIP(3, "10.0.0.3");
        k.ModuleType(3, "HV");
        k.SoftwareVersion(3, "1.2");
        k.NodeStatus(3, StatusOnline);
    };
    const QList<Case> cases = {
        {"a free node", [](clsKVN&) {}, false, false},
        {"a frame's first address", frame, true, false},
        {"a frame's panel type alone (a deleted node's module, its address unchanged)",
         [](clsKVN& k) { k.ModuleType(3, "HV"); }, true, false},
        {"a frame's, then the operator names the node", [&](clsKVN& k) { frame(k); k.NodeName(3, "Hall"); }, true, true},
        {"a frame's, then the operator names its site", [&](clsKVN& k) { frame(k); k.SiteName(3, "North"); }, true, true},
        {"the operator's, then a frame's", [&](clsKVN& k) { k.NodeName(3, "Hall"); frame(k); }, true, true},
        {"a frame's, saved and loaded at the next start",
         [&](clsKVN& k) {
             frame(k);
             k.SaveKVNNode(3);
             // Replacing k with a registry loaded from the files keeps only what the save wrote.
             k = restarted();
         },
         true, false},
        {"a frame's, loaded, then named by the operator, saved and loaded",
         [&](clsKVN& k) {
             frame(k);
             k.SaveKVNNode(3);
             k = restarted();
             k.NodeName(3, "Hall");
             k.SaveKVNNode(3);
             k = restarted();
         },
         true, true},
        {"a frame's, saved unnamed by an older version (no key) and loaded",
         [&](clsKVN& k) {
             frame(k);
             k.SaveKVNNode(3);
             // Dropping the Learnt=-1 line leaves a section without the key, which loads as the
             // site's own node.
             folder.write("Data/00000.kvn", folder.read("Data/00000.kvn").replace("Learnt=-1\r\n", ""));
             k = restarted();
         },
         true, true},
        {"named, deleted, then a frame's again",
         [&](clsKVN& k) {
             k.NodeName(3, "Hall");
             // Deleting frees the node, so the later address brings it in afresh and it is not
             // configured.
             k.DeleteKVNNode(3);
             k.LastKnownIP(3, "10.0.0.4");
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // restarted() builds a full-size registry, so each case starts at that size too.
        clsKVN k = freshRegistry();
        c.steps(k);
        EXPECT_EQ(k.InUse(3), c.inUse);
        EXPECT_EQ(k.Configured(3), c.configured);
    }
}

// The node file tells a learnt node by one key of its own, so that the
// next start loads it learnt again; the operator's naming takes the key out.
TEST_F(clsKVNTest, ALearntNodeSaysSoInItsSectionUntilTheOperatorNamesIt)
{
    struct Road {
        const char* what;
        std::function<void(clsKVN&)> names; // node 3
    };
    const Road roads[] = {
        {"the node's name (discovery's Add, the properties window)", [](clsKVN& k) { k.NodeName(3, "Hall"); }},
        {"the site's name (the properties window)", [](clsKVN& k) { k.SiteName(3, "North"); }},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.what);
        // Each road starts from an empty node file, so the first road's saved section cannot reach
        // the second.
        folder.write("Data/00000.kvn", "");
        const auto lines = [&] { return sectionLines("Data/00000.kvn", "3"); };
        clsKVN k = freshRegistry();
        k.LastKnownIP(3, "10.0.0.3");
        // The address flagged the node, so SaveChangedNodes writes its section.
        k.SaveChangedNodes();
        // The eleven standard keys, followed by Learnt=-1.
        ASSERT_EQ(lines().size(), 12);
        EXPECT_EQ(lines().back(), "Learnt=-1");

        // Two restarts in a row still find the node learnt and the key still in the file.
        for (int restart = 1; restart <= 2; ++restart) {
            k = restarted();
            EXPECT_TRUE(k.InUse(3));
            EXPECT_FALSE(k.Configured(3)) << restart;
            EXPECT_TRUE(lines().contains("Learnt=-1"));
        }
        road.names(k);
        EXPECT_TRUE(k.Configured(3));
        // Once the node is named, the save leaves the key out, giving eleven lines.
        k.SaveKVNNode(3);
        EXPECT_EQ(lines().size(), 11);
        EXPECT_FALSE(folder.read("Data/00000.kvn").contains("Learnt")) << folder.read("Data/00000.kvn").constData();
        EXPECT_TRUE(restarted().Configured(3));
        EXPECT_EQ(errors(), "");
    }
}

TEST_F(clsKVNTest, AFreedNodeKeepsNoLearntKeyAndAFrameThatTakesItAgainWritesItAgain)
{
    clsKVN k = freshRegistry();
    k.LastKnownIP(3, "10.0.0.3");
    k.SaveKVNNode(3);
    // Deleting writes Use=0 and drops the Learnt key.
    k.DeleteKVNNode(3);
    EXPECT_EQ(sectionLines("Data/00000.kvn", "3").first(), "Use=0");
    EXPECT_FALSE(folder.read("Data/00000.kvn").contains("Learnt"));
    // A hand-set Use=-1 with no Learnt key makes the node the site's at the next load.
    folder.write("Data/00000.kvn", folder.read("Data/00000.kvn").replace("Use=0", "Use=-1")); // set up by hand
    EXPECT_TRUE(restarted().Configured(3));

    // k still holds node 3 freed in memory, so a new address brings it back in as learnt.
    k.LastKnownIP(3, "10.0.0.4");
    k.SaveKVNNode(3);
    EXPECT_EQ(sectionLines("Data/00000.kvn", "3").back(), "Learnt=-1");
    EXPECT_FALSE(restarted().Configured(3));
}

TEST_F(clsKVNTest, EchoBackIsKeptOnlyForTheTwoPanelTypes)
{
    struct Case {
        const char* type;
        bool kept;
    };
    // Only HW and GE keep the echo flag; the match is case-sensitive, and other or empty types
    // drop it.
    for (const Case& c : {Case{"HW", true}, Case{"GE", true}, Case{"hw", false}, Case{"4I", false}, Case{"", false}}) {
        SCOPED_TRACE(c.type);
        clsKVN k = freshRegistry(5);
        k.ModuleType(1, c.type);
        k.EnableEchoBack(1, true);
        EXPECT_EQ(k.IsIsolationEchoAllowed(1), c.kept);
        EXPECT_EQ(k.EnableEchoBack(1), c.kept);
    }
}

TEST_F(clsKVNTest, ModuleNumberBlankOnlyForFreeNodesInRange)
{
    kvn.NodeName(2, "n");
    // Numbers outside the range are never blank; in range only free nodes are.
    EXPECT_FALSE(kvn.IsModuleNumberBlank(0));
    EXPECT_FALSE(kvn.IsModuleNumberBlank(6));
    EXPECT_FALSE(kvn.IsModuleNumberBlank(2));
    EXPECT_TRUE(kvn.IsModuleNumberBlank(1));
    EXPECT_TRUE(kvn.IsModuleNumberBlank(5));
}

TEST_F(clsKVNTest, SetNodesArraySizeOnlyAppends)
{
    clsKVN k;
    k.SetNodesArraySize(0);
    // Zero and negative sizes add nothing.
    k.SetNodesArraySize(-4);
    EXPECT_EQ(k.MaxNodes(), 0);
    k.SetNodesArraySize(3);
    k.NodeName(3, "kept");
    // SetNodesArraySize appends: 3 records plus 2 more gives 5, and node 3's name stays.
    k.SetNodesArraySize(2);
    EXPECT_EQ(k.MaxNodes(), 5);
    EXPECT_EQ(k.NodeName(3), "kept");
}

// ---- node files ----------------------------------------------------------------

TEST_F(clsKVNTest, SixtyFourNodesToAFileGroupedAroundTheMultiplesOf64)
{
    struct Range {
        qint32 first, last;
        const char* file;
    };
    // File k holds nodes 64k-32 to 64k+31, so its index is (node + 32) / 64. Node 31 gives 63/64 =
    // 0, node 32 gives 1, and 6399968 gives 6400000/64 = 100000. File 0 holds only nodes 1 to 31.
    // Indexes are padded to five digits, and wider ones are not cut.
    for (const Range& r : {Range{1, 31, "\\Data\\00000.kvn"}, Range{32, 95, "\\Data\\00001.kvn"},
                           Range{96, 159, "\\Data\\00002.kvn"}, Range{160, 223, "\\Data\\00003.kvn"},
                           Range{224, 287, "\\Data\\00004.kvn"}, Range{6399968, 6399999, "\\Data\\100000.kvn"}}) {
        for (qint32 node = r.first; node <= r.last; ++node)
            EXPECT_EQ(kvn.GetKVNNodeFilename(node), r.file) << node;
    }
}

TEST_F(clsKVNTest, ConfigurationAndSerialsSurviveRestartsLiveFieldsStartAfresh)
{
    clsKVN k = freshRegistry();
    k.SiteName(7, "Harbour Site");
    k.NodeName(7, "Pump House");
    k.ModuleType(7, "HW");
    k.SerialNumber(7, "SN-0042");
    k.RequestPort(7, 2001);
    k.LastKnownIP(7, "10.0.0.7");
    k.EnableEchoBack(7, true);
    k.ReportedAddress(7, "10.0.0.7");
    k.DHCPName(7, "kvn7");
    k.RXmessages(7, 12);
    // Live fields such as counts, status and reported address are set before the save to show that
    // they are not kept.
    k.NodeStatus(7, 1);
    k.LastRestartTime(7, "08:00:00 13/12/26"); // saves at once
    k.NodeName(1, "First");
    k.SaveKVNNode(1);
    // Node 250 sets the highest node number the load must find again.
    k.NodeName(250, "Last");
    k.SerialNumber(250, "ZZ-250");
    k.SaveKVNNode(250);
    EXPECT_EQ(k.HighestNodeNumber(), 250);

    for (int restart = 1; restart <= 2; ++restart) {
        SCOPED_TRACE(restart);
        // An hour between starts shows that the load-time stamps come from the new start and not
        // from the file.
        clock.advance(3'600'000);
        clsKVN r = restarted();
        EXPECT_EQ(r.HighestNodeNumber(), 250);
        // Only the three saved nodes come back in use.
        for (qint32 node = 1; node <= MaxNodes; ++node)
            EXPECT_EQ(r.InUse(node), node == 1 || node == 7 || node == 250) << node;
        EXPECT_EQ(r.SiteName(7), "Harbour Site");
        EXPECT_EQ(r.NodeName(7), "Pump House");
        EXPECT_EQ(r.ModuleType(7), "HW");
        EXPECT_EQ(r.SerialNumber(7), "SN-0042");
        EXPECT_EQ(r.SerialNumber(250), "ZZ-250");
        EXPECT_EQ(r.RequestPort(7), 2001);
        EXPECT_EQ(r.LastKnownIP(7), "10.0.0.7");
        EXPECT_TRUE(r.EnableEchoBack(7));
        EXPECT_EQ(r.LastRestartTime(7), "08:00:00 13/12/26");
        // Only configuration is kept.
        EXPECT_EQ(r.ReportedAddress(7), "");
        EXPECT_EQ(r.DHCPName(7), "");
        EXPECT_EQ(r.RXmessagesString(7), "0");
        EXPECT_EQ(r.NodeStatus(7), 0);
        EXPECT_EQ(r.LastRXTime(7), clock.Now());
        EXPECT_EQ(r.OnlineAtString(7), rt::Format(clock.Now(), "hh:mm:ss  dd/mm/yyyy"));
        // The load wrote the whole record back: nothing is left pending.
        EXPECT_FALSE(r.NodeDataNeedsSave(7));
    }
    EXPECT_EQ(errors(), "");
}

// Identifies the file itself: a rewrite replaces it with a new one.
ino_t fileIdentity(const QString& path)
{
    struct stat info {};
    // Yields 0 when stat fails.
    return ::stat(path.toLocal8Bit().constData(), &info) == 0 ? info.st_ino : 0;
}

TEST_F(clsKVNTest, ARestartLeavesACompleteNodeFileUntouched)
{
    clsKVN k = freshRegistry();
    for (const qint32 node : {3, 20}) {
        // Leading and trailing blanks in a name must survive the round trip.
        k.NodeName(node, "  padded name  ");
        k.SerialNumber(node, "S" + QByteArray::number(node));
        k.LastKnownIP(node, "10.0.0.3");
        k.SaveKVNNode(node);
    }
    k.LastKnownIP(21, "10.0.0.21"); // learnt
    k.SaveKVNNode(21);
    const QByteArray before = folder.read("Data/00000.kvn");
    const ino_t identity = fileIdentity(folder.file("Data/00000.kvn"));
    // Loading complete sections must neither replace the file (same inode) nor change a byte of
    // it.
    const clsKVN r = restarted();
    EXPECT_EQ(r.NodeName(3), "  padded name  ");
    EXPECT_EQ(fileIdentity(folder.file("Data/00000.kvn")), identity);
    EXPECT_EQ(folder.read("Data/00000.kvn"), before);
}

TEST_F(clsKVNTest, SaveWritesTheKeysInOrderAndOnlyUseForAFreeNode)
{
    clsKVN k = freshRegistry();
    k.NodeName(40, "Gate");
    k.ModuleType(40, "4I");
    k.SerialNumber(40, "S40");
    k.SaveKVNNode(40);
    const QList<QByteArray> lines = sectionLines("Data/00001.kvn", "40");
    // Eleven keys in a fixed order. The serial is written scrambled, and RP=0 stands for no port
    // set.
    ASSERT_EQ(lines.size(), 11);
    EXPECT_EQ(lines[0], "Use=-1");
    EXPECT_EQ(lines[1], "Site=");
    EXPECT_EQ(lines[2], "NodeName=Gate");
    EXPECT_EQ(lines[3], "NodeNumber=0");
    EXPECT_EQ(lines[4], "Type=4I");
    EXPECT_EQ(lines[5], "S=" + ScrambleMessage("S40"));
    EXPECT_EQ(lines[6], "I=0");
    EXPECT_EQ(lines[7], "RP=0");
    EXPECT_EQ(lines[8], "LastKnownIP=");
    EXPECT_EQ(lines[9], "EnableEchoBack=0");
    EXPECT_EQ(lines[10], "LastRestart=");

    // Freed in memory. The rename below puts the node back in use, so it is freed again before
    // saving.
    k.InUse(40, false);
    k.NodeName(40, "changed"); // marks in use again
    k.InUse(40, false);
    k.SaveKVNNode(40);
    const QList<QByteArray> after = sectionLines("Data/00001.kvn", "40");
    EXPECT_EQ(after[0], "Use=0");
    // Saving a free node changes only Use; every other key keeps its earlier value.
    EXPECT_EQ(after.mid(1), lines.mid(1));
}

TEST_F(clsKVNTest, ASectionWithOnlyUseLoadsWithTheDefaultsAndIsRewrittenWhole)
{
    // Use=1 is nonzero, so the node loads in use, and every missing key takes its default.
    folder.write("Data/00000.kvn", "[5]\r\nUse=1\r\n");
    clsKVN k = restarted();
    EXPECT_TRUE(k.InUse(5));
    EXPECT_EQ(k.NodeName(5), "");
    // A missing type or address loads as the text 0, not as empty.
    EXPECT_EQ(k.ModuleType(5), "0");
    EXPECT_EQ(k.RequestPort(5), 1471);
    EXPECT_EQ(k.RequestPortString(5), "");
    EXPECT_EQ(k.LastKnownIP(5), "0");
    EXPECT_FALSE(k.EnableEchoBack(5));
    EXPECT_EQ(k.SerialNumber(5), "");
    const QList<QByteArray> lines = sectionLines("Data/00000.kvn", "5");
    // The load wrote the section back whole, with Use written as -1.
    EXPECT_EQ(lines, (QList<QByteArray>{"Use=-1", "Site=", "NodeName=", "NodeNumber=0", "Type=0", "S=", "I=0",
                                        "RP=0", "LastKnownIP=0", "EnableEchoBack=0", "LastRestart="}));
    EXPECT_EQ(errors(), "");
}

TEST_F(clsKVNTest, EchoBackOfAModuleThatCannotEchoIsDroppedAtLoad)
{
    // A 4I module cannot echo, so its stored echo flag is dropped at load and written back as 0,
    // while the ignore flag is kept.
    folder.write("Data/00000.kvn", "[3]\r\nUse=-1\r\nType=4I\r\nEnableEchoBack=-1\r\nI=-1\r\n");
    clsKVN k = restarted();
    EXPECT_FALSE(k.EnableEchoBack(3));
    EXPECT_TRUE(k.IgnoreFlag(3));
    const QList<QByteArray> lines = sectionLines("Data/00000.kvn", "3");
    EXPECT_TRUE(lines.contains("EnableEchoBack=0"));
    EXPECT_TRUE(lines.contains("I=-1"));
}

TEST_F(clsKVNTest, DeleteFreesTheNodeAndKeepsTheOtherKeysInTheFile)
{
    clsKVN k = freshRegistry();
    k.NodeName(9, "Old");
    k.SerialNumber(9, "S9");
    k.RequestPort(9, 2500);
    k.DHCPName(9, "dhcp9");
    k.Gateway(9, "10.0.0.1");
    k.SaveKVNNode(9);
    k.NodeName(12, "Other");
    k.SaveKVNNode(12);
    const QList<QByteArray> before = sectionLines("Data/00000.kvn", "9");

    k.DeleteKVNNode(9);
    EXPECT_FALSE(k.InUse(9));
    EXPECT_TRUE(k.IsModuleNumberBlank(9));
    // Deleting 9 leaves 12 as the highest node.
    EXPECT_EQ(k.HighestNodeNumber(), 12);
    // The freed node's port text shows the default 1471, because the text form has no in-use test.
    EXPECT_EQ(k.RequestPortString(9), "1471");
    k.InUse(9, true); // peek at what the record still holds
    EXPECT_EQ(k.NodeName(9), "");
    EXPECT_EQ(k.SerialNumber(9), "");
    EXPECT_EQ(k.DHCPName(9), "");
    // Deleting clears the name, serial and DHCP name but leaves the gateway in the record.
    EXPECT_EQ(k.Gateway(9), "10.0.0.1");
    k.InUse(9, false);

    const QList<QByteArray> after = sectionLines("Data/00000.kvn", "9");
    EXPECT_EQ(after[0], "Use=0");
    // In the file only Use changes.
    EXPECT_EQ(after.mid(1), before.mid(1));
    clsKVN r = restarted();
    EXPECT_FALSE(r.InUse(9));
    EXPECT_TRUE(r.InUse(12));
}

TEST_F(clsKVNTest, ARestartReportWritesTheSectionAtOnce)
{
    kvn.NodeName(2, "n");
    kvn.SaveKVNNode(2);
    // No explicit save: the write itself updates the section.
    kvn.LastRestartTime(2, "09:15:00 14/12/26");
    EXPECT_TRUE(sectionLines("Data/00000.kvn", "2").contains("LastRestart=09:15:00 14/12/26"));
}

TEST_F(clsKVNTest, SaveChangedNodesWritesOnlyFlaggedRecords)
{
    clsKVN k = freshRegistry();
    k.NodeName(7, "Seven");
    k.SaveKVNNode(7);
    k.NodeName(40, "Forty");
    k.SaveKVNNode(40);
    // Someone edits node 40's file meanwhile; an unflagged node is not rewritten.
    folder.write("Data/00001.kvn", folder.read("Data/00001.kvn").replace("NodeName=Forty", "NodeName=Edited"));
    const QByteArray file40 = folder.read("Data/00001.kvn");

    // A new address flags node 7; a new name alone does not flag node 40.
    k.LastKnownIP(7, "10.0.0.77");
    k.NodeName(40, "Not flagged");
    k.SaveChangedNodes();
    EXPECT_FALSE(k.NodeDataNeedsSave(7));
    EXPECT_TRUE(sectionLines("Data/00000.kvn", "7").contains("LastKnownIP=10.0.0.77"));
    // File 1 still holds the hand edit, so node 40 was not rewritten.
    EXPECT_EQ(folder.read("Data/00001.kvn"), file40);
}

TEST_F(clsKVNTest, ASerialTheScramblerWouldDamageKeepsTheLastGoodOne)
{
    clsKVN k = freshRegistry();
    k.NodeName(4, "n");
    k.SerialNumber(4, "GOOD");
    k.SaveKVNNode(4);
    // This serial cannot be saved in scrambled form. The save logs an error, writes the other keys
    // and leaves the old serial in the file.
    k.SerialNumber(4, "BAD\xfa\xfb");
    k.NodeDataNeedsSave(4, true);
    k.NodeName(4, "renamed");
    k.SaveKVNNode(4);
    EXPECT_TRUE(errors().contains("in procedure SaveKVNNode of Class Module clsKVN"));
    EXPECT_TRUE(k.NodeDataNeedsSave(4)); // still pending: the file lacks the new serial
    clsKVN r = restarted();
    EXPECT_EQ(r.SerialNumber(4), "GOOD");
    EXPECT_EQ(r.NodeName(4), "renamed");
}

TEST_F(clsKVNTest, AValueWithALineBreakKeepsItsKeyAndTheOthersAreStillWritten)
{
    clsKVN k = freshRegistry();
    k.SiteName(4, "Old site");
    k.SaveKVNNode(4);
    // A site name with line breaks that would start a section of its own in the file.
    k.SiteName(4, "Evil\r\n[9]\r\nUse=-1");
    k.NodeName(4, "renamed");
    k.NodeDataNeedsSave(4, true);
    k.SaveKVNNode(4);
    // The log names the section and the key that held the break.
    EXPECT_TRUE(errors().contains("[4] Site holds a line break"));
    EXPECT_TRUE(errors().contains("in procedure SaveKVNNode of Class Module clsKVN"));
    EXPECT_TRUE(k.NodeDataNeedsSave(4));
    clsKVN r = restarted();
    EXPECT_EQ(r.SiteName(4), "Old site");
    EXPECT_EQ(r.NodeName(4), "renamed");
    // No section 9 was created, so the text after the break never became a section.
    EXPECT_FALSE(r.InUse(9));
}

// A serial number, a letter and digits, whose scrambled form ends in the
// given check byte.
QByteArray serialWithCheckByte(char check)
{
    // Tries A0 up to Z99999 in order and returns the first serial whose scrambled form ends in
    // check. It returns an empty array if none does, and the callers assert against that.
    for (char letter = 'A'; letter <= 'Z'; ++letter) {
        for (int n = 0; n < 100000; ++n) {
            const QByteArray serial = letter + QByteArray::number(n);
            if (ScrambleMessage(serial).back() == check)
                return serial;
        }
    }
    return {};
}

TEST_F(clsKVNTest, ScrambledSerialsEndingInABlankOrQuoteReadBackWhole)
{
    // Space, tab and form feed are blanks a reader could trim from the end of a value; serials
    // whose scrambled form ends in one must still load unchanged.
    for (const char check : {' ', '\t', '\f'}) {
        SCOPED_TRACE(int(check));
        const QByteArray serial = serialWithCheckByte(check);
        ASSERT_FALSE(serial.isEmpty());
        clsKVN k = freshRegistry();
        k.NodeName(6, "n");
        k.SerialNumber(6, serial);
        k.SaveKVNNode(6);
        EXPECT_EQ(restarted().SerialNumber(6), serial);
    }
    EXPECT_EQ(errors(), "");
}

TEST_F(clsKVNTest, ASerialWhoseScrambledFormBreaksTheLineIsReportedAndTheOldOneKept)
{
    // A scrambled form ending in LF or CR would split the line, so the save refuses that serial,
    // logs it, keeps the file's old one and leaves the node flagged.
    for (const char check : {'\n', '\r'}) {
        SCOPED_TRACE(int(check));
        const QByteArray serial = serialWithCheckByte(check);
        ASSERT_FALSE(serial.isEmpty());
        clsKVN k = freshRegistry();
        k.NodeName(6, "n");
        k.SerialNumber(6, "OLD");
        k.SaveKVNNode(6);
        k.SerialNumber(6, serial);
        k.NodeDataNeedsSave(6, true);
        k.SaveKVNNode(6);
        EXPECT_TRUE(errors().contains("(Invalid file format: serial number " + serial + ") in procedure SaveKVNNode"));
        EXPECT_TRUE(k.NodeDataNeedsSave(6));
        EXPECT_EQ(restarted().SerialNumber(6), "OLD");
    }
}

// ---- malformed node files ------------------------------------------------------------

TEST_F(clsKVNTest, MalformedValuesAreReportedAndTheirDefaultsUsed)
{
    struct Case {
        const char* name;
        QByteArray section; // keys of node 3
        bool inUse;
        const char* errorPart; // "" when the section is sound
        std::function<void(const clsKVN&)> check;
    };
    // Use must be numeric: text fails with Error 13 and leaves the node free, an empty value
    // leaves it free silently, and a leading number such as 2 nodes counts. A bad port, flag or
    // serial falls back to its default with the error logged. A port of 2000.5 loads as 2000 and
    // overlong names are cut to 32 bytes, both without an error. The section's other keys still
    // load.
    const QList<Case> cases = {
        {"Use not a number", "Use=abc\r\nNodeName=x\r\n", false, "13 (Type mismatch: [3] Use=abc in \\Data\\00000.kvn)",
         [](const clsKVN&) {}},
        {"Use empty", "Use=\r\nNodeName=x\r\n", false, "", [](const clsKVN&) {}},
        {"Use a leading number", "Use=2 nodes\r\n", true, "", [](const clsKVN&) {}},
        {"port too large", "Use=-1\r\nRP=99999999999\r\nNodeName=kept\r\n", true,
         "6 (Overflow: [3] RP=99999999999 in \\Data\\00000.kvn)",
         [](const clsKVN& k) {
             EXPECT_EQ(k.RequestPort(3), 1471);
             EXPECT_EQ(k.NodeName(3), "kept");
         }},
        {"port negative", "Use=-1\r\nRP=-5\r\n", true, "6 (Overflow: [3] RP=-5",
         [](const clsKVN& k) { EXPECT_EQ(k.RequestPort(3), 1471); }},
        {"port not a number", "Use=-1\r\nRP=port\r\n", true, "13 (Type mismatch: [3] RP=port",
         [](const clsKVN& k) { EXPECT_EQ(k.RequestPort(3), 1471); }},
        {"port with a half", "Use=-1\r\nRP=2000.5\r\n", true, "",
         [](const clsKVN& k) { EXPECT_EQ(k.RequestPort(3), 2000); }},
        {"serial fails its check", "Use=-1\r\nS=\x01\x02\x03garbage\r\nNodeName=kept\r\n", true,
         "321 (Invalid file format: [3] S=",
         [](const clsKVN& k) {
             EXPECT_EQ(k.SerialNumber(3), "");
             EXPECT_EQ(k.NodeName(3), "kept");
         }},
        {"ignore flag not a number", "Use=-1\r\nI=yes\r\n", true, "13 (Type mismatch: [3] I=yes",
         [](const clsKVN& k) { EXPECT_FALSE(k.IgnoreFlag(3)); }},
        {"echo flag not a number", "Use=-1\r\nType=HW\r\nEnableEchoBack=on\r\n", true,
         "13 (Type mismatch: [3] EnableEchoBack=on",
         [](const clsKVN& k) { EXPECT_FALSE(k.EnableEchoBack(3)); }},
        {"learnt flag not a number: the node is the site's, as without the key", "Use=-1\r\nLearnt=yes\r\n", true,
         "13 (Type mismatch: [3] Learnt=yes", [](const clsKVN& k) { EXPECT_TRUE(k.Configured(3)); }},
        {"names too long", "Use=-1\r\nNodeName=" + QByteArray(300, 'n') + "\r\nSite=" + QByteArray(40, 's') + "\r\n",
         true, "",
         [](const clsKVN& k) {
             // Cut to 32 bytes at load, with no error line.
             EXPECT_EQ(k.NodeName(3), QByteArray(32, 'n'));
             EXPECT_EQ(k.SiteName(3), QByteArray(32, 's'));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own folder and host-link state, so one case's file and log never reach
        // the next.
        TempProgramFolder own;
        HostLink() = HostLinkState{};
        // Node 4 beside it is sound and must load whatever node 3 holds.
        own.write("Data/00000.kvn", "[3]\r\n" + c.section + "[4]\r\nUse=-1\r\nNodeName=Neighbour\r\n");
        const clsKVN k = restarted();
        EXPECT_EQ(k.InUse(3), c.inUse);
        EXPECT_EQ(k.NodeName(4), "Neighbour");
        c.check(k);
        const QByteArray log = own.read("System/KVNNWM.Err");
        // An empty errorPart means the log must stay empty.
        if (*c.errorPart) {
            EXPECT_TRUE(log.contains(QByteArray("Error ") + c.errorPart)) << log.constData();
            EXPECT_TRUE(log.contains(") in procedure LoadKVNNode of Class Module clsKVN"));
        } else {
            EXPECT_EQ(log, "");
        }
    }
}

TEST_F(clsKVNTest, BrokenLinesInANodeFileNeverStopTheLoad)
{
    // The explicit size 50 keeps the whole literal, including the zero byte that would otherwise
    // end it. The [2 line lacks its closing bracket.
    QByteArray garbage("not an ini line\r\n\x00\xff\xfe binary\r\n=no key\r\n[2\r\nUse=-1\r\n", 50);
    folder.write("Data/00000.kvn", garbage + "[5]\r\nUse=-1\r\nNodeName=Five\r\n");
    // File 1 holds nothing readable, and the load still goes on to the next file.
    folder.write("Data/00001.kvn", QByteArray(5000, '\xff'));
    // No line break after the last value, which must still be read.
    folder.write("Data/00002.kvn", "[100]\r\nUse=-1\r\nNodeName=Hundred");
    const clsKVN k = restarted();
    EXPECT_FALSE(k.InUse(2)); // hidden by its broken section line
    EXPECT_EQ(k.NodeName(5), "Five");
    EXPECT_EQ(k.NodeName(100), "Hundred");
    // Despite the broken files, node 100 still sets the highest node.
    EXPECT_EQ(k.HighestNodeNumber(), 100);
    EXPECT_TRUE(errors().contains("ReadFromIniFile"));
}

// A node file whose name is a link leading nowhere reads as a missing file,
// and the operator is told that it is a link rather than that the file is
// simply not there.
TEST_F(clsKVNTest, ANodeFileThatIsADanglingLinkIsReportedAsALink)
{
    folder.write("Data/00001.kvn", "[70]\r\nUse=-1\r\nNodeName=Seventy\r\n");
    const QString link = folder.file("Data/00000.kvn");
    // Data/00000.kvn becomes a link to a file that does not exist.
    ASSERT_TRUE(QFile::link(folder.file("Data/gone.kvn"), link));
    const clsKVN k = restarted();
    EXPECT_FALSE(k.InUse(5));
    // The other node file still loads.
    EXPECT_EQ(k.NodeName(70), "Seventy");
    // Error 53 names the link and its missing target, then the reading procedure and the node
    // file.
    EXPECT_TRUE(errors().contains(" : 53 " + QFile::encodeName(link) + " is a symbolic link to "
                                  + QFile::encodeName(folder.file("Data/gone.kvn")) + ", which does not exist"
                                  " - ReadFromIniFile: \\Data\\00000.kvn"))
        << errors().constData();
    // The plain missing-file message is not used for a link.
    EXPECT_FALSE(errors().contains("File not found")) << errors().constData();
}

} // namespace
