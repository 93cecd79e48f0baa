/*
 * Checks PXONodeTable: reading and writing the TCPv2.nod CSV file, its backup in Data/TCPv2.bak,
 * lookups by address and node number, and the per-row counters and times that travel with their
 * rows. SaveNodes writes a header line plus one line per row. It moves the previous file into the
 * backup first and leaves the node file untouched when the new one cannot be written in full.
 * LoadAtStartup reads the file and blanks statuses and counts. LoadNodes reads it again after
 * Reset.
 */
#include "PXOFixture.h"
#include "support/FileSizeLimit.h"

namespace {
using PXONodeTableTest = PXOFixture;

// The header line every saved file starts with: eight columns, the address split over four.
QByteArray header() { return "Node,IP Address,IP Address,IP Address,IP Address,Location,Status,Messages\r\n"; }
} // namespace

TEST_F(PXONodeTableTest, WithoutANodeFileEveryLookupFindsNothingAndASaveWritesTheWholeTable)
{
    PXONodeTable& t = NodeTable();
    t.LoadAtStartup();
    // No file read leaves the load time invalid.
    EXPECT_FALSE(t.NodeTableLoadTime.isValid());
    // Row 0 is the answer for "no row".
    EXPECT_EQ(t.FindRowByIpAddress("127.0.0.2"), 0);
    EXPECT_EQ(t.GetAddressByNodeNumber(0), "");
    EXPECT_FALSE(t.GetOnlineByNodeNumber(0));
    t.SaveNodes();
    const QByteArray file = folder.read("TCPv2.nod");
    // The header plus one line for each of the 127 rows, entries or free.
    EXPECT_EQ(file.count("\r\n"), 128);
    EXPECT_TRUE(file.startsWith(header()));
    // There was no earlier file, so no backup is made.
    EXPECT_FALSE(QFile::exists(folder.file("Data/TCPv2.bak")));
    // The one line: the missing file is said, so an installation that lacks it is seen.
    EXPECT_EQ(errors().count("\r\n"), 1) << errors().constData();
    EXPECT_TRUE(errors().contains("/TCPv2.nod is not there; the node table starts empty")) << errors().constData();
}

TEST_F(PXONodeTableTest, CellsWithCommasAndQuotesComeBackAsTheSameCells)
{
    addNode(1, "3", "127.0.0.2", "Lobby, floor 1");
    addNode(2, "4", "127.0.0.3", "The \"old\" wing");
    NodeTable().SaveNodes();
    NodeTable().Reset();
    NodeTable().LoadNodes();
    EXPECT_EQ(NodeTable().Cell(1, PXONodeTable::Location), "Lobby, floor 1");
    EXPECT_EQ(NodeTable().Cell(2, PXONodeTable::Location), "The \"old\" wing");
    EXPECT_EQ(NodeTable().GetAddressByNodeNumber(4), "127.0.0.3");
}

TEST_F(PXONodeTableTest, ASaveKeepsThePreviousFileAsTheBackup)
{
    addNode(1, "3", "127.0.0.2");
    NodeTable().SaveNodes();
    const QByteArray first = folder.read("TCPv2.nod");
    addNode(2, "4", "127.0.0.3");
    NodeTable().SaveNodes();
    EXPECT_EQ(folder.read("Data/TCPv2.bak"), first);
    EXPECT_NE(folder.read("TCPv2.nod"), first);
}

TEST_F(PXONodeTableTest, ASaveThatCannotBeWrittenInFullLeavesTheNodeFileAsItWas)
{
    addNode(1, "3", "127.0.0.2");
    NodeTable().SaveNodes();
    const QByteArray before = folder.read("TCPv2.nod");
    addNode(2, "4", "127.0.0.3", QByteArray(3000, 'L'));
    {
        // Caps the size of any file written while in scope: room for the old file plus 1024 bytes,
        // too little for the 3000-character location. The cap ends at the closing brace.
        const FileSizeLimit full(rlim_t(before.size()) + 1024);
        NodeTable().SaveNodes();
    }
    EXPECT_TRUE(errors().contains(folder.file("TCPv2.nod").toUtf8() + " not saved; it keeps the nodes it had) in "
                                  "procedure SaveNodes"))
        << errors().constData();
    EXPECT_EQ(folder.read("TCPv2.nod"), before);
    EXPECT_EQ(folder.read("Data/TCPv2.bak"), before);
    // Whatever was being written has gone; only the node file remains.
    EXPECT_EQ(QDir(folder.path()).entryList({"TCPv2*"}, QDir::Files), QStringList{"TCPv2.nod"}) << "no half-written copy";
    // The next start still knows the nodes the file had.
    NodeTable().Reset();
    NodeTable().LoadNodes();
    EXPECT_EQ(NodeTable().GetAddressByNodeNumber(3), "127.0.0.2");
}

// A fresh installation without Data/: the folder is made for the backup.
// Where it cannot be (a file has its name), the line names the files and
// the node file is saved all the same.
TEST_F(PXONodeTableTest, WithoutADataFolderTheBackupMakesItOrNamesWhatItCouldNotSave)
{
    addNode(1, "3", "127.0.0.2");
    NodeTable().SaveNodes();
    const QByteArray first = folder.read("TCPv2.nod");
    QDir(folder.file("Data")).removeRecursively();
    addNode(2, "4", "127.0.0.3");
    NodeTable().SaveNodes();
    EXPECT_TRUE(errors().isEmpty()) << errors().constData();
    EXPECT_EQ(folder.read("Data/TCPv2.bak"), first);
    EXPECT_TRUE(folder.read("TCPv2.nod").contains("127,0,0,3"));

    QDir(folder.file("Data")).removeRecursively();
    folder.write("Data", "a file where the folder belongs");
    addNode(3, "5", "127.0.0.4");
    NodeTable().SaveNodes();
    EXPECT_TRUE(errors().contains("Error 76 (Path not found: no backup of " + folder.file("TCPv2.nod").toUtf8()
                                  + " made in " + folder.file("Data/TCPv2.bak").toUtf8()
                                  + "; the node file is saved all the same) in procedure SaveNodes"))
        << errors().constData();
    EXPECT_TRUE(folder.read("TCPv2.nod").contains("127,0,0,4"));
}

TEST_F(PXONodeTableTest, ReadingBlanksStatusesAndGivesEveryEntryTheReadTime)
{
    folder.write("TCPv2.nod", header() + "3,127,0,0,2,Hall,ONLINE,1,234\r\n,1,2,3,4,Free row,OFFLINE,\r\n");
    NodeTable().LoadAtStartup();
    const PXONodeTable& t = NodeTable();
    EXPECT_EQ(t.Cell(1, PXONodeTable::Status), "");
    EXPECT_EQ(t.Cell(1, PXONodeTable::Messages), "") << "start-up blanks the stored counts";
    // Every entry gets the time the file was read as its last receive, which starts the status
    // time-out from the start-up.
    EXPECT_EQ(t.NodeRow(1).lastReceive, clock.Now());
    EXPECT_FALSE(t.NodeRow(2).lastReceive.isValid()) << "a free row is no entry";
    // A free row's address is not looked up.
    EXPECT_EQ(t.FindRowByIpAddress("1.2.3.4"), 0);
    EXPECT_TRUE(errors().contains("TCPv2.nod line 2: 9 cells")) << errors().constData();
}

TEST_F(PXONodeTableTest, LookupsTakeTheFirstEntryAndCompareAddressesAsText)
{
    addNode(1, "0", "192.168.001.010");
    addNode(2, "5", "127.0.0.2", "First");
    addNode(3, "5", "127.0.0.3", "Second");
    addNode(4, "6", "127.0.0.2");
    PXONodeTable& t = NodeTable();
    // Addresses compare as text, so leading zeros make a different address.
    EXPECT_EQ(t.FindRowByIpAddress("192.168.1.10"), 0);
    // Node 0 is found, and its number 0 is returned.
    EXPECT_EQ(t.GetNodeNumberByAddress("192.168.001.010"), 0) << "node 0 is an entry too";
    // Rows 2 and 4 share the address; the first row wins.
    EXPECT_EQ(t.FindRowByIpAddress("127.0.0.2"), 2);
    EXPECT_EQ(t.GetNodeNumberByAddress("127.0.0.2"), 5);
    // Only the whole text matches: none of these is 127.0.0.2 or 127.0.0.3.
    for (const char* near : {"127.0.0.20", "27.0.0.2", "127.0.0.", "127.0.0.2.", "127.0.02", "1127.0.0.3", ""})
        EXPECT_EQ(t.FindRowByIpAddress(near), 0) << near;
    EXPECT_EQ(t.GetAddressByNodeNumber(5), "127.0.0.2");
    t.SetCell(3, PXONodeTable::Status, "ONLINE");
    // Row 3 is the second entry for node 5, and its ONLINE is enough.
    EXPECT_TRUE(t.GetOnlineByNodeNumber(5)) << "either entry of a number may show ONLINE";
    PxoSettings().LocText = 0;
    // LocText 0 turns location text off for every node.
    EXPECT_EQ(t.GetNodeTextByNode(5), "");
    PxoSettings().LocText = 1;
    EXPECT_EQ(t.GetNodeTextByNode(5), "First");
    t.SetCell(2, PXONodeTable::Location, QByteArray(40, 'L'));
    // Location text is cut to 32 characters.
    EXPECT_EQ(t.GetNodeTextByNode(5), QByteArray(32, 'L'));
}

TEST_F(PXONodeTableTest, CountersAndTimesFollowTheirNodeThroughSortsReadsAndClearing)
{
    addNode(1, "9", "127.0.0.9");
    addNode(2, "3", "127.0.0.3");
    PXONodeTable& t = NodeTable();
    t.NodeRowForUpdate(1).rxCount = 90;
    t.NodeRowForUpdate(2).rxCount = 30;
    // Sorting moves each row's counter along with its cells: node 3's 30 comes to row 1.
    t.SortRows(PXONodeTable::Node);
    EXPECT_EQ(t.Cell(1, PXONodeTable::Node), "3");
    EXPECT_EQ(t.NodeRow(1).rxCount, 30);
    EXPECT_EQ(t.NodeRow(2).rxCount, 90);

    t.SaveNodes();
    t.SortRows(PXONodeTable::Location); // the file now holds the other order
    // Reading puts the rows back in the file's node order, and each counter follows its address
    // rather than its row number.
    t.LoadNodes();
    EXPECT_EQ(t.NodeRow(t.FindRowByIpAddress("127.0.0.3")).rxCount, 30);
    EXPECT_EQ(t.NodeRow(t.FindRowByIpAddress("127.0.0.9")).rxCount, 90);

    const int row = t.FindRowByIpAddress("127.0.0.9");
    t.ClearRow(row);
    // ClearRow drops the counter and time, so the new node does not inherit node 9's 90.
    addNode(row, "12", "127.0.0.12");
    EXPECT_EQ(t.NodeRow(row).rxCount, 0) << "a node typed into a cleared row starts afresh";
    EXPECT_FALSE(t.NodeRow(row).lastReceive.isValid());
}
