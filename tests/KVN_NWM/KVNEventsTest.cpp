/*
 * Feeds module EVT frames through ParseEventMessage and checks the event and attribute records
 * written for the host, the stats, the traffic and error logs, the reset queue and when transfer
 * files are handed over. Each test starts with ten nodes in use, one per panel type, and
 * table-driven tests call reset() before each case, so no case's records or settings reach the
 * next. Expected records are Seen values built from a record's fields. FailingSyncsTest adds a
 * disk that fails the sync of the first transfer file, then checks when later files reach the
 * host.
 */
#include "PanelEventFixture.h"

#include "KVN_NWM/KVNEvents.h"
#include "KVN_NWM/KVNZoneTexts.h"
#include "common/Settings.h"
#include "platform/runtime/RuntimeError.h"
#include "support/OrderedDiskSync.h"

#include <cerrno>
#include <functional>
#include <gtest/gtest.h>

namespace {

using Seen = PanelEventFixture::Seen;

struct KVNEventsTest : PanelEventFixture {
    KVNEventsTest() { reset(); }
    // Nodes 1 to 10 in use, one for each panel type.
    static void reset()
    {
        resetGlobals();
        for (const auto& [node, panel] : QList<std::pair<qint32, QByteArray>>{
                 {1, "HV"}, {2, "CV"}, {3, "ZI"}, {4, "HW"}, {5, "NO"}, {6, "PE"}, {7, "BY"}, {8, "GE"}, {9, "DN"},
                 {10, "4I"}})
            useNode(node, panel);
    }
};

// One event and the one record the host gets for it.
struct RecordCase {
    const char* name;
    qint32 node;
    QByteArray panel;
    // onOff is 0 for restored, 1 for active and 2 for forced in these cases; inputType 0 is fire,
    // 2 fault, 4 disablement and 15 status.
    int loop, address, onOff, inputType;
    QByteArray device;
    // zoneLow and zoneHigh make the zone as low + 256 × high, e.g. 3 and 200 give 51203.
    int zoneLow;
    QByteArray text;
    int zoneHigh;
    Seen expected;
};

TEST_F(KVNEventsTest, EachPanelTypeGivesTheHostTheRecordOfItsRules)
{
    const QByteArray text30 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ1234";
    const QByteArray text45 = text30 + "abcdefghijklmno";
    const QByteArray split35 = "FIRST FLOOR EAST    LOBBY NORTH SDE";
    // Texts are trimmed and cut (CV to 26 characters, others to 40); device texts come from the
    // type table or from text after "$"; some status addresses get fixed texts; a node not in use
    // is reported as node 99 on loop 0 address 248, type 15.
    const RecordCase cases[] = {
        {"HV fire", 1, "HV", 2, 17, 1, 0, "6", 0, "  SMOKE IN HALL  ", 0,
         {1, 1, 2, 17, 0, true, -1, "SMOKE IN HALL", "Optical Detector", ""}},
        {"HV fire restored", 1, "HV", 2, 17, 0, 0, "6", 0, "SMOKE", 0,
         {1, 1, 2, 17, 0, false, 0, "SMOKE", "Optical Detector", ""}},
        {"fault on mode 3 is active without bit 31", 5, "NO", 1, 9, 3, 2, "8", 0, "CALL POINT FAULT", 0,
         {1, 5, 1, 9, 2, false, -1, "CALL POINT FAULT", "Manual Call Point", ""}},
        {"HV split text", 1, "HV", 1, 3, 1, 0, "0", 255, split35, 100,
         {1, 1, 1, 3, 0, true, -1, "FIRST FLOOR EAST", "", "LOBBY NORTH SDE"}},
        {"HV text not split without marker", 1, "HV", 1, 3, 1, 0, "0", 255, split35, 99,
         {1, 1, 1, 3, 0, true, -1, split35, "", ""}},
        {"PE maintainer status", 6, "PE", 0, 200, 1, 15, "0", 0, "SERVICE DUE", 0,
         {1, 6, 0, 200, 15, true, -1, "SERVICE DUE", "", "Contact Your Fire Alarm Maintainer"}},
        {"CV text cut to 26", 2, "CV", 1, 4, 1, 0, "0", 0, text30, 0,
         {1, 2, 1, 4, 0, true, -1, text30.left(26), "", ""}},
        {"other text cut to 40", 5, "NO", 1, 4, 1, 0, "0", 0, text45, 0,
         {1, 5, 1, 4, 0, true, -1, text45.left(40), "", ""}},
        {"control characters dropped", 5, "NO", 1, 4, 1, 0, "$Pump\x01 room", 0, "HALL\tWAY\x7f", 0,
         {1, 5, 1, 4, 0, true, -1, "HALLWAY", "Pump room", ""}},
        {"dollar device text on ZI", 3, "ZI", 1, 5, 1, 0, "$Kitchen sounder", 0, "FIRE", 0,
         {1, 3, 1, 5, 0, true, -1, "FIRE", "Kitchen sounder", ""}},
        {"ZI device table", 3, "ZI", 1, 5, 1, 0, "40", 0, "FIRE", 0,
         {1, 3, 1, 5, 0, true, -1, "FIRE", "Ionization", ""}},
        {"ZI status number from field 15", 3, "ZI", 0, 30, 1, 15, "40", 0, "PANEL", 29,
         {1, 3, 0, 30, 15, true, -1, "PANEL", "Panel Offline", ""}},
        {"GE loop disablement", 8, "GE", 0, 5, 1, 4, "221", 0, "LOOP OFF", 0,
         {1, 8, 0, 5, 4, true, -1, "LOOP OFF", "Card/Loop Disablement Loop No 16", ""}},
        {"DN device", 9, "DN", 1, 5, 1, 0, "213", 0, "ALARM", 0,
         {1, 9, 1, 5, 0, true, -1, "ALARM", "4~20mA", ""}},
        {"HV table on 4I gives nothing", 10, "4I", 1, 5, 1, 0, "201", 0, "INPUT", 0,
         {1, 10, 1, 5, 0, true, -1, "INPUT", "", ""}},
        {"panel status text", 5, "NO", 0, 4, 1, 15, "0", 0, "XX", 0,
         {1, 5, 0, 4, 15, true, -1, "Panel in Fire", "", ""}},
        {"CV keeps its own status text", 2, "CV", 0, 4, 1, 15, "0", 0, "XX", 0,
         {1, 2, 0, 4, 15, true, -1, "XX", "", ""}},
        {"engineer present", 2, "CV", 0, 252, 1, 15, "0", 0, "ENG", 0,
         {1, 2, 0, 252, 15, true, -1, "Engineer Present", "", ""}},
        {"engineer gone", 9, "DN", 0, 252, 0, 15, "0", 0, "ENG", 0,
         {1, 9, 0, 252, 15, false, 0, "Engineer No Longer Present", "", ""}},
        {"module restart", 5, "NO", 0, 10, 1, 15, "0", 0, "KVN v2.3", 0,
         {1, 5, 0, 10, 15, true, -1, "KVN Module Startup", "KVN v2.3", ""}},
        {"CV module restart", 2, "CV", 0, 253, 1, 15, "0", 0, "KVN v2.3", 0,
         {1, 2, 0, 253, 15, true, -1, "KVN Module Startup", "KVN v2.3", ""}},
        {"253 is no restart elsewhere", 5, "NO", 0, 253, 1, 15, "0", 0, "KVN v2.3", 0,
         {1, 5, 0, 253, 15, true, -1, "KVN v2.3", "", ""}},
        {"node not in use", 99, "HV", 3, 17, 1, 0, "6", 0, "SMOKE", 0,
         {1, 99, 0, 248, 15, true, -1, "Event from a node that is not in use", "Optical Detector", ""}},
    };
    // Each case starts from the ten fresh nodes.
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        EXPECT_TRUE(ParseEventMessage(
            evt(c.node, c.panel, c.loop, c.address, c.onOff, c.inputType, c.device, c.zoneLow, c.text, c.zoneHigh)));
        EXPECT_EQ(seenEvents(), QList<Seen>{c.expected});
    }
    // No case may log an error.
    EXPECT_EQ(errors(), "");
}

// Forced mode (onOff 2) writes the event and then an attribute record for the same input number,
// with values 13 and 1.
TEST_F(KVNEventsTest, ForcedModeAddsTheAttributeRightAfterItsRecord)
{
    ParseEventMessage(evt(1, "HV", 2, 17, 2, 0, "6", 0, "SMOKE", 0));
    const auto all = records();
    ASSERT_EQ(all.size(), 2);
    const auto& record = std::get<halvex::EventRecord>(all[0]);
    EXPECT_EQ(seen(record), (Seen{1, 1, 2, 17, 0, true, -1, "SMOKE", "Optical Detector", ""}));
    EXPECT_EQ(std::get<halvex::AttributeRecord>(all[1]), (halvex::AttributeRecord{record.inputNumber, 13, 1}));
    // The event's data is 25 zeros.
    EXPECT_EQ(record.data, QList<qint32>(25, 0));
}

// A disablement on loop 2 with isolations on gives a second record of kind 2; loop 0 or isolations
// off gives only kind 1.
TEST_F(KVNEventsTest, DisablementsOnALoopAlsoFillTheIsolationList)
{
    struct Case {
        const char* name;
        qint16 isolations;
        int loop;
        QList<qint32> kinds;
    } cases[] = {
        {"loop 2, isolations on", 1, 2, {1, 2}},
        {"loop 0, isolations on", 1, 0, {1}},
        {"loop 2, isolations off", 0, 2, {1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        Stats() = clsStats{};
        Settings().Isolations = c.isolations;
        ParseEventMessage(evt(5, "NO", c.loop, 9, 1, 4, "5", 0, "ISOLATED", 0));
        QList<qint32> kinds;
        for (const auto& e : events()) {
            kinds << e.kind;
            EXPECT_EQ(seen(e), (Seen{e.kind, 5, c.loop, 9, 4, true, -1, "ISOLATED", "Zone Monitor", ""}));
        }
        EXPECT_EQ(kinds, c.kinds);
        // Stat 3 is counted once for each record beyond the first.
        EXPECT_EQ(Stats().StatCount(3), c.kinds.size() - 1);
    }
}

// The host node is NodeBase plus the module's node: 100 + 5 = 105.
TEST_F(KVNEventsTest, InputNumbersAddTheNodeBase)
{
    Settings().NodeBase = 100;
    ParseEventMessage(evt(5, "NO", 1, 9, 1, 0, "0", 0, "FIRE", 0));
    ASSERT_EQ(events().size(), 1);
    EXPECT_EQ(seen(events()[0]).node, 105);
}

TEST_F(KVNEventsTest, ZoneTextsLabelTheEventByPanelType)
{
    folder.write("Temp/KvnZtext/5", "[ZoneText]\r\n261=Lobby\r\n");
    folder.write("Temp/KvnZtext/4", "[ZoneText]\r\n5=Stairs\r\n");
    folder.write("Temp/KvnZtext/2", "[ZoneText]\r\n1=Plant\r\n");
    // The label is the three-digit zone, " - " and the node's file text, e.g. 5 + 256 × 1 = 261
    // gives "261 - Lobby"; HW uses zoneLow alone, and without a file ZI shows "Zone 012" only when
    // zone texts are on.
    struct Case {
        const char* name;
        qint32 node;
        QByteArray panel;
        int zoneLow, zoneHigh;
        qint16 zoneTexts;
        QByteArray expected;
    } cases[] = {
        {"zone low + 256 x high", 5, "NO", 5, 1, 1, "261 - Lobby"},
        {"zone of the file without text", 5, "NO", 6, 0, 1, "006 - "},
        {"HW takes field 13 alone", 4, "HW", 5, 1, 0, "005 - Stairs"},
        {"ZI takes field 13 alone, no file", 3, "ZI", 12, 1, 1, "Zone 012"},
        {"no file, zone texts off", 3, "ZI", 12, 1, 0, ""},
        {"zone 0", 9, "DN", 0, 0, 1, ""},
        {"CV zone 99 is named Zone-99", 2, "CV", 99, 0, 1, "Zone-99"},
        {"CV other zone", 2, "CV", 1, 0, 1, "001 - Plant"},
        {"HV takes no zone file", 1, "HV", 5, 1, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        Settings().ZoneTexts = c.zoneTexts;
        ParseEventMessage(evt(c.node, c.panel, 1, 9, 1, 0, "0", c.zoneLow, "FIRE", c.zoneHigh));
        ASSERT_EQ(events().size(), 1);
        EXPECT_EQ(events()[0].text3, c.expected);
    }
}

// Each event is logged as received and again after cutting: the CV text is trimmed, then cut to 26
// characters.
TEST_F(KVNEventsTest, TheTrafficLogShowsTheEventAsReceivedAndAsCut)
{
    Settings().TrafficLogging = true;
    ParseEventMessage(evt(2, "CV", 3, 17, 1, 0, "7", 0, " ABCDEFGHIJKLMNOPQRSTUVWXYZ1234 ", 0));
    ParseEventMessage(evt(5, "NO", 0, 4, 1, 15, "0", 0, "ALARM", 0));
    const QByteArray log = folder.read("System/KvnTrfc.log");
    for (const char* text : {
             "Other -  Address: 17 Loop: Loopnum  OnOff: 1 Text: ABCDEFGHIJKLMNOPQRSTUVWXYZ1234\r\n",
             "Other -  Address: 17 Loop: Loopnum  OnOff: 1 Text: ABCDEFGHIJKLMNOPQRSTUVWXYZ\r\n",
             "FIRE Address: 17 Loop: Loopnum  OnOff: 1 Text: ABCDEFGHIJKLMNOPQRSTUVWXYZ Ext1: 0 Ext2: 0 "
             "Device Type Heat Detector\r\n",
             "PANEL IN FIRE Loop: Loopnum  Add 4 OnOff 1 Test Panel in Fire\r\n",
         })
        EXPECT_TRUE(log.contains(text)) << text << "\n" << log.toStdString();
}

// A status at loop 0 address 10 is a module restart: its time is stored, stat 16 counts it, it
// beeps once, and with developer mode and debug on it is written to the debug log.
TEST_F(KVNEventsTest, ModuleRestartIsCountedAndStoredWithItsTime)
{
    Program().developerMode = true;
    Settings().Debug = 1;
    ParseEventMessage(evt(5, "NO", 0, 10, 1, 15, "0", 0, "KVN v2.3", 0));
    EXPECT_EQ(KVN().LastRestartTime(5), "10:20:30  14/12/2026 ");
    EXPECT_EQ(Stats().StatCount(16), 1);
    EXPECT_EQ(sound.beeps, 1);
    EXPECT_TRUE(debugLog().contains("Module Restart!! - 5"));
}

// Node 200 is not in use, yet the event is taken and counted in stats 15 and 2.
TEST_F(KVNEventsTest, NodesNotInUseAreCountedAndStillTaken)
{
    EXPECT_TRUE(ParseEventMessage(evt(200, "HV", 3, 17, 1, 0, "6", 0, "SMOKE", 0)));
    EXPECT_EQ(Stats().StatCount(15), 1);
    EXPECT_EQ(Stats().StatCount(2), 1);
}

TEST_F(KVNEventsTest, TheEventHandsTheFileOverOnlyWhileTheRingIsQuiet)
{
    // With four messages waiting, the event's file is handed over; with five it stays the current
    // file.
    for (int waiting : {4, 5}) {
        SCOPED_TRACE(waiting);
        reset();
        for (int i = 0; i < waiting; ++i)
            QueueHostMessage("VQ7:NWMOFFSET");
        ParseEventMessage(evt(5, "NO", 1, 9, 1, 0, "0", 0, "FIRE", 0));
        EXPECT_EQ(handedOver().size(), waiting < 5 ? 1 : 0);
        EXPECT_EQ(events().size(), 1); // in the current file when not handed over
        EXPECT_EQ(HostLink().TransferFile.isEmpty(), waiting < 5);
    }
}

// The sync of the first event's transfer file fails: the file went at its
// round's end, and the failure is current from then on while the file
// waits for the host. The syncs of later files succeed.
struct FailingSyncsTest : KVNEventsTest {
    // An active fire on node 5, loop 1, at the given address.
    static void fire(int address) { ParseEventMessage(evt(5, "NO", 1, address, 1, 0, "0", 0, "FIRE", 0)); }
    // Makes only the current transfer file's sync fail with the given errno, fires one event so
    // that file is handed over, syncs, and returns the handed-over file name.
    QByteArray failTheFirstFile(int error)
    {
        const QByteArray first = GetTransferFile();
        // Targets ending in the first file's name get the error; every other target gets 0,
        // success.
        disk.Fail([first, error](const QByteArray& target) { return target.endsWith(first) ? error : 0; });
        fire(1);
        const QByteArrayList files = handedOver();
        rt::Durability().Sync();
        EXPECT_TRUE(rt::Durability().Failing());
        return files.value(0);
    }
    // The host took every entry of the ring, and reads the files later.
    static void hostTakesTheRing() { HostLink().HostRingReadIndex = HostLink().HostRingWriteIndex; }
    // The host read `taken` and every file handed over, and records are
    // synced well: the failure ends, and no episode is left for the next
    // test.
    void mend(const QByteArrayList& taken = {})
    {
        // Acknowledging each file lets durability drop the failure; one more event and sync then
        // show syncs succeed.
        for (const QByteArray& file : taken + handedOver())
            rt::Durability().HostAcknowledged(file);
        fire(99);
        handedOver();
        rt::Durability().Sync();
        EXPECT_FALSE(rt::Durability().Failing());
    }
    // The test disk whose syncs the fixture makes fail.
    OrderedDiskSync disk;
};

// A failing device: a file each round would cost the host a poll each, so
// the next event's file waits for the host's idle poll, however empty the
// ring. A full disk: room comes back only as the host takes the files
// handed over, so the file goes at a round's end, but only into an empty
// ring: the records gather meanwhile, and each file fills its block.
TEST_F(FailingSyncsTest, TheNextEventsFileGoesAtARoundsEndOnAFullDiskOnlyIntoAnEmptyRing)
{
    struct Case {
        const char* name;
        int error;
        bool full;
    };
    for (const Case& c : {Case{"a failing device", EIO, false}, Case{"a full disk", ENOSPC, true},
                          Case{"over quota", EDQUOT, true}}) {
        SCOPED_TRACE(c.name);
        reset();
        // Each case starts with the first file failed by this case's errno.
        const QByteArray failed = failTheFirstFile(c.error);
        // Only ENOSPC and EDQUOT count as a full disk.
        EXPECT_EQ(rt::Durability().DiskFull(), c.full);
        fire(2);
        EXPECT_EQ(handedOver(), QByteArrayList{failed}) << "gathered while a file waits in the ring";
        const QByteArray next = HostLink().TransferFile;
        // With the ring emptied by the host, a full disk may hand the file over at the round's
        // end.
        hostTakesTheRing();
        fire(3);
        // A failing device still holds the file back for the idle poll; a full disk or quota hands
        // it over into the empty ring.
        EXPECT_EQ(handedOver(), c.full ? QByteArrayList{next} : QByteArrayList{});
        EXPECT_EQ(HostLink().TransferFile.isEmpty(), c.full);
        EXPECT_EQ(halvex::ReadTransferFile(QString::fromLocal8Bit(next)).size(), 2) << "both records in one file";
        mend({failed});
    }
}

// Room lasts once no write or sync has failed for want of it a while: the
// file goes at a round's end again while the ring is quiet, not only when
// it is empty.
TEST_F(FailingSyncsTest, AWhileAfterTheLastWantOfRoomTheFileGoesWhileTheRingIsQuiet)
{
    // Out of room, then mended: the failure is over, but the last want of room is recent.
    failTheFirstFile(ENOSPC);
    mend();
    hostTakesTheRing();
    // A quiet ring that is not empty.
    QueueHostMessage("VQ7:NWMOFFSET");
    fire(4);
    EXPECT_TRUE(handedOver().isEmpty()) << "lately out of room";
    // Advancing by OutOfRoomMs makes the last want of room old enough.
    clock.advance(rt::DurabilityPoint::OutOfRoomMs);
    fire(5);
    EXPECT_EQ(handedOver().size(), 1);
}

// A file put off while syncs fail goes at a round's end once records are
// safe again, whether or not the host polls meanwhile: here the host's
// acknowledgement of the failed file is what ends the failure.
TEST_F(FailingSyncsTest, AFilePutOffWhileSyncsFailGoesAtARoundsEndOnceRecordsAreSafeAgain)
{
    const QByteArray failed = failTheFirstFile(EIO);
    fire(2);
    ASSERT_EQ(handedOver(), QByteArrayList{failed});
    const QByteArray putOff = HostLink().TransferFile;
    rt::Durability().Sync(); // the put-off file's records are synced well
    EXPECT_TRUE(rt::Durability().Failing()) << "the failed file still waits for the host";
    EXPECT_EQ(handedOver(), QByteArrayList{failed});
    // Acknowledging the failed file ends the failure, and the put-off file is handed over without
    // another event.
    rt::Durability().HostAcknowledged(failed);
    EXPECT_FALSE(rt::Durability().Failing());
    EXPECT_EQ(handedOver(), (QByteArrayList{failed, putOff}));
    EXPECT_TRUE(HostLink().TransferFile.isEmpty());
}

// The global reset queue of the panels that report only a whole-panel reset.
struct GlobalResetCase {
    const char* name;
    QByteArray panel;
    qint32 node;
    int loop, address, onOff, inputType;
    // Whether the event is expected in the reset queue.
    bool held;
};

TEST_F(KVNEventsTest, ActiveEventsOfResetPanelsAreHeldForTheReset)
{
    // Active fire, fault and forced events are held; restores, disablements and HW or CV panels
    // are not; statuses are held unless StatExclude marks their address, which matters only for
    // type 15.
    const GlobalResetCase cases[] = {
        {"HV fire", "HV", 1, 1, 9, 1, 0, true},
        {"PE fault", "PE", 6, 2, 9, 1, 2, true},
        {"NO forced fire", "NO", 5, 1, 9, 2, 0, true},
        {"restore is not held", "HV", 1, 1, 9, 0, 0, false},
        {"disablement is not held", "HV", 1, 1, 9, 1, 4, false},
        {"excluded status", "HV", 1, 0, 16, 1, 15, false},
        {"status not excluded", "HV", 1, 0, 17, 1, 15, true},
        {"excluded address of another input type", "HV", 1, 2, 16, 1, 2, true},
        {"BY status 100 is no reset", "BY", 7, 0, 100, 1, 15, true},
        {"HW has no reset queue", "HW", 4, 1, 9, 1, 0, false},
        {"CV has no reset queue", "CV", 2, 1, 9, 1, 0, false},
    };
    for (const GlobalResetCase& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        Settings().HVCReset = 1;
        Settings().Isolations = 0;
        // Address 16 is excluded, but only for status events.
        Settings().StatExclude[16] = true;
        ParseEventMessage(evt(c.node, c.panel, c.loop, c.address, c.onOff, c.inputType, "0", 0, "EVENT", 0));
        EXPECT_EQ(ResetQueue().Entries().size(), c.held ? 1 : 0);
        // Held or not, the event itself still reaches the host.
        EXPECT_EQ(events().size(), 1);
    }
}

// The HV status at address 100 resets node 1: its two held events are restored with empty texts
// before the reset record, node 5's held fire stays, and stat 23 counts the two cleared.
TEST_F(KVNEventsTest, ThePanelResetClearsItsHeldEventsBeforeTheResetRecord)
{
    Settings().HVCReset = 1;
    Settings().NodeBase = 10;
    ParseEventMessage(evt(1, "HV", 1, 9, 1, 0, "0", 0, "FIRE A", 0));
    ParseEventMessage(evt(5, "NO", 1, 9, 1, 0, "0", 0, "FIRE OTHER PANEL", 0));
    ParseEventMessage(evt(1, "HV", 2, 3, 1, 2, "0", 0, "FAULT B", 0));
    ParseEventMessage(evt(1, "HV", 0, 100, 1, 15, "8", 0, "ENTRANCE", 0));

    const QList<Seen> all = seenEvents();
    // Four events plus the two restores.
    ASSERT_EQ(all.size(), 6);
    EXPECT_EQ(all.mid(3), (QList<Seen>{{1, 11, 1, 9, 0, false, 0, "", "", ""},
                                       {1, 11, 2, 3, 2, false, 0, "", "", ""},
                                       {1, 11, 0, 100, 15, true, -1, "ENTRANCE", "Manual Call Point", ""}}));
    ASSERT_EQ(ResetQueue().Entries().size(), 1);
    // The entry left is node 5, seen as host node 15 with NodeBase 10.
    EXPECT_EQ(ResetQueue().Entries()[0].rdPanel, 15);
    EXPECT_EQ(Stats().StatCount(23), 2);
}

// A BY panel resets on status address 105, clearing its held fire; the fire, its restore and the
// reset make three records.
TEST_F(KVNEventsTest, BrisleyResetsWithAddress105)
{
    Settings().HVCReset = 1;
    ParseEventMessage(evt(7, "BY", 1, 9, 1, 0, "0", 0, "FIRE", 0));
    ParseEventMessage(evt(7, "BY", 0, 105, 1, 15, "0", 0, "RESET", 0));
    EXPECT_TRUE(ResetQueue().Entries().isEmpty());
    EXPECT_EQ(events().size(), 3);
}

// With HVCReset 0, nothing is held, an HW enable with echo-back on is still written, and the
// zone-isolated flag stays clear.
TEST_F(KVNEventsTest, WithoutTheResetSettingNoPanelRuleApplies)
{
    Settings().Isolations = 0;
    ParseEventMessage(evt(1, "HV", 1, 9, 1, 0, "0", 0, "FIRE", 0));
    KVN().EnableEchoBack(4, true);
    EXPECT_TRUE(ParseEventMessage(evt(4, "HW", 1, 9, 0, 4, "0", 0, "ENABLED", 0)));
    EXPECT_TRUE(ResetQueue().Entries().isEmpty());
    EXPECT_EQ(events().size(), 2);
    EXPECT_FALSE(KVNEvents().ZoneIsolatedFlag);
}

// An "HW" panel reports the enables the host ordered, after the host was
// told of them by their echo: that report is dropped, and still answered,
// for a module sends nothing more until its last event's "ACK" comes. Any
// other enable is the panel's own, and the host must see it.
TEST_F(KVNEventsTest, HarwickEnablesAreDroppedOnlyWhenTheHostWasToldOfThem)
{
    const auto enable = [] { return evt(4, "HW", 1, 9, 0, 4, "0", 0, "ENABLED", 0); };
    const auto enablesSeen = [] {
        qsizetype n = 0;
        for (const Seen& s : seenEvents())
            n += s.zone == 1 && s.input == 9 && s.type == 4 && s.state == 0;
        return n;
    };
    struct Case {
        const char* name;
        std::function<void(FakeClock&)> before;
        qsizetype written;
    };
    // Only an enable ordered for the same node, loop and address, within ExpectedEnableSeconds,
    // not followed by a disable at the panel, with echo-back and panel rules on, is dropped.
    const Case cases[] = {
        {"the enable the host ordered and was told of", [](FakeClock&) { ExpectPanelEnable(4, 1, 9); }, 0},
        {"the panel's own enable", [](FakeClock&) {}, 1},
        {"another device's enable was ordered", [](FakeClock&) { ExpectPanelEnable(4, 1, 10); }, 1},
        {"another node's enable was ordered", [](FakeClock&) { ExpectPanelEnable(8, 1, 9); }, 1},
        {"ordered longer ago than a report can take",
         [](FakeClock& clock) {
             ExpectPanelEnable(4, 1, 9);
             // One second past the time allowed for the report.
             clock.advance((ExpectedEnableSeconds + 1) * 1000);
         },
         1},
        {"isolated again at the panel since",
         [](FakeClock&) {
             ExpectPanelEnable(4, 1, 9);
             ASSERT_TRUE(ParseEventMessage(evt(4, "HW", 1, 9, 1, 4, "0", 0, "DISABLED", 0)));
         },
         1},
        {"echo-back off", [](FakeClock&) { ExpectPanelEnable(4, 1, 9); KVN().EnableEchoBack(4, false); }, 1},
        {"panel rules off", [](FakeClock&) { ExpectPanelEnable(4, 1, 9); Settings().HVCReset = 0; }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        Settings().HVCReset = 1;
        Settings().Isolations = 0;
        KVN().EnableEchoBack(4, true);
        // Echo-back is on for node 4 before each case's own setup runs.
        ASSERT_TRUE(KVN().EnableEchoBack(4));
        c.before(clock);
        EXPECT_TRUE(ParseEventMessage(enable())) << "every enable is acknowledged";
        EXPECT_EQ(enablesSeen(), c.written);
        // The echo stands for one report: the next enable is news again.
        EXPECT_TRUE(ParseEventMessage(enable()));
        EXPECT_EQ(enablesSeen(), c.written + 1);
    }
}

TEST_F(KVNEventsTest, HarwickZoneDisablementsAndFiresSetTheZoneIsolatedFlag)
{
    // For HW, status 134 on loop 0, 127 on a loop, or an active fire sets the flag; restoring
    // those statuses clears it; other statuses and a forced fire leave it as it was.
    struct Case {
        const char* name;
        int loop, address, onOff, inputType;
        bool before, after;
    } cases[] = {
        {"zone disabled, loop 0 address 134", 0, 134, 1, 15, false, true},
        {"zone disabled, address 127 on a loop", 3, 127, 1, 15, false, true},
        {"other status", 0, 133, 1, 15, false, false},
        {"fire", 1, 9, 1, 0, false, true},
        {"forced fire", 1, 9, 2, 0, false, false},
        {"zone enabled", 0, 134, 0, 15, true, false},
        {"other status cleared", 0, 133, 0, 15, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        Settings().HVCReset = 1;
        KVNEvents().ZoneIsolatedFlag = c.before;
        ParseEventMessage(evt(4, "HW", c.loop, c.address, c.onOff, c.inputType, "0", 0, "EVENT", 0));
        EXPECT_EQ(KVNEvents().ZoneIsolatedFlag, c.after);
    }
}

TEST_F(KVNEventsTest, TheWatchdogClearsTheZoneIsolatedFlagOnItsTenthTick)
{
    KVNEvents().ZoneIsolatedFlag = true;
    // Nine ticks keep the flag.
    for (int tick = 1; tick <= 9; ++tick)
        ZoneIsolationTick();
    EXPECT_TRUE(KVNEvents().ZoneIsolatedFlag);
    // The tenth tick clears the flag and resets the tick count to 0.
    ZoneIsolationTick();
    EXPECT_FALSE(KVNEvents().ZoneIsolatedFlag);
    EXPECT_EQ(KVNEvents().ZoneIsolatedTicks, 0);
}

// A field that is missing or does not fit fails only the step that reads
// it: the event still reaches the host, with that value left at its start.
TEST_F(KVNEventsTest, AFaultyFieldCostsOnlyItsOwnValue)
{
    struct Case {
        const char* name;
        ModuleMessage m;
        Seen expected;
        QByteArray error; // "" for none
    };
    // Removing the last field leaves 14, so field 15 is missing; removing another leaves 13,
    // without field 14, the text.
    ModuleMessage fields14 = evt(5, "NO", 1, 9, 1, 0, "8", 3, "FIRE", 0);
    fields14.fields.removeLast();
    ModuleMessage fields13 = fields14;
    fields13.fields.removeLast();
    ModuleMessage field9 = evt(5, "NO", 1, 9, 1, 0, "8", 0, "FIRE", 0);
    // 70000 does not fit in 16 bits.
    field9.fields[8] = "70000";
    // An empty, unlisted or lower-case panel code is labelled like a plain panel; each overflowing
    // field blanks only its own text, and HV and PE still log an oversized zone they do not show.
    const Case cases[] = {
        {"empty panel code", evt(5, "", 1, 9, 1, 0, "8", 3, "FIRE", 0),
         {1, 5, 1, 9, 0, true, -1, "FIRE", "Manual Call Point", "Zone 003"}, ""},
        {"unlisted panel code", evt(5, "XX", 1, 9, 1, 0, "8", 3, "FIRE", 0),
         {1, 5, 1, 9, 0, true, -1, "FIRE", "Manual Call Point", "Zone 003"}, ""},
        {"panel code in lower case", evt(5, "hv", 1, 9, 1, 0, "8", 3, "FIRE", 0),
         {1, 5, 1, 9, 0, true, -1, "FIRE", "Manual Call Point", "Zone 003"}, ""},
        {"14 fields", fields14, {1, 5, 1, 9, 0, true, -1, "FIRE", "Manual Call Point", "Zone 003"},
         "Error 9 (Subscript out of range: EVT from node 5 has 14 fields, no field 15)"},
        {"13 fields", fields13, {1, 5, 1, 9, 0, true, -1, "", "Manual Call Point", "Zone 003"}, "no field 14"},
        {"field 9 beyond 16 bits", field9, {1, 5, 1, 9, 0, true, -1, "FIRE", "Manual Call Point", ""},
         "Error 6 (Overflow: field 9 \"70000\" of EVT from node 5)"},
        {"device type beyond 16 bits", evt(5, "NO", 1, 9, 1, 0, "40000", 0, "FIRE", 0),
         {1, 5, 1, 9, 0, true, -1, "FIRE", "", ""}, "field 12 \"40000\""},
        {"zone beyond 16 bits", evt(5, "NO", 1, 9, 1, 0, "8", 3, "FIRE", 200),
         {1, 5, 1, 9, 0, true, -1, "FIRE", "Manual Call Point", ""}, "zone of EVT from node 5 = 51203"},
        {"HV zone beyond 16 bits, zone unused", evt(1, "HV", 1, 9, 1, 0, "8", 0, "FIRE", 200),
         {1, 1, 1, 9, 0, true, -1, "FIRE", "Manual Call Point", ""}, "zone of EVT from node 1 = 51200"},
        {"PE zone beyond 16 bits, zone unused", evt(6, "PE", 1, 9, 1, 0, "8", 0, "FIRE", 200),
         {1, 6, 1, 9, 0, true, -1, "FIRE", "Manual Call Point", ""}, "zone of EVT from node 6 = 51200"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        // The error file is emptied so errors() holds only this case.
        folder.write("System/KVNNWM.Err", "");
        EXPECT_TRUE(ParseEventMessage(c.m));
        EXPECT_EQ(seenEvents(), QList<Seen>{c.expected});
        if (c.error.isEmpty())
            EXPECT_EQ(errors(), "");
        else
            EXPECT_TRUE(errors().contains(c.error)) << errors().toStdString();
    }
}

// Without its input number the host has nowhere to put the event: it is
// logged, nothing is written, and the module, unacknowledged, keeps it.
TEST_F(KVNEventsTest, AnEventWithoutAnInputNumberWritesNothingIsLoggedAndNotTaken)
{
    struct Case {
        const char* name;
        ModuleMessage m;
        QByteArray error;
    };
    ModuleMessage noInputType = evt(5, "NO", 1, 9, 1, 0, "0", 0, "FIRE", 0);
    // Only the first ten fields, so field 11, the input type, is missing.
    noInputType.fields = noInputType.fields.mid(0, 10);
    // Address 300 and loop 200 fit in 16 bits but not in a host input number.
    const Case cases[] = {
        {"address beyond 16 bits", evt(5, "NO", 1, 70000, 1, 0, "0", 0, "FIRE", 0),
         "Error 6 (Overflow: field 8 \"70000\" of EVT from node 5)"},
        {"address beyond an input", evt(5, "NO", 1, 300, 1, 0, "0", 0, "FIRE", 0),
         "Error 6 (Overflow: the host numbers no input for node 5 (host node 5 with NodeBase 0), loop 1, address 300, "
         "input type 0)"},
        {"loop beyond a zone", evt(5, "NO", 200, 9, 1, 0, "0", 0, "FIRE", 0), "loop 200, address 9, input type 0)"},
        {"negative input type", evt(5, "NO", 1, 9, 1, -1, "0", 0, "FIRE", 0), "loop 1, address 9, input type -1)"},
        {"no input type", noInputType, "no field 11"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        reset();
        folder.write("System/KVNNWM.Err", "");
        // Reset rules are on, so the reset queue must stay empty for a refused event too.
        Settings().HVCReset = 1;
        EXPECT_FALSE(ParseEventMessage(c.m));
        EXPECT_TRUE(records().isEmpty());
        EXPECT_TRUE(ResetQueue().Entries().isEmpty());
        EXPECT_TRUE(errors().contains(c.error)) << errors().toStdString();
        EXPECT_TRUE(errors().contains("in procedure ParseKVNMessages of Module KVNNetManager"));
    }
}

// NodeBase 2047 plus node 2100 is host node 4147, which gets no input number, so nothing is
// written and the event is refused.
TEST_F(KVNEventsTest, AHostNodeBeyondTheHostRangeWritesNothingAndIsNotTaken)
{
    Settings().NodeBase = 2047;
    KVN().SetNodesArraySize(3000);
    KVN().InUse(2100, true);
    EXPECT_FALSE(ParseEventMessage(evt(2100, "NO", 1, 9, 1, 0, "0", 0, "FIRE", 0)));
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(errors().contains("Error 6 (Overflow: the host numbers no input for node 2100 (host node 4147 with "
                                  "NodeBase 2047), loop 1, address 9, input type 0)"))
        << errors().constData();
}

TEST_F(KVNEventsTest, InputNumberZeroNeverReachesTheHost)
{
    // All-zero arguments throw; with node 1, the result equals the platform's own input number for
    // the same arguments.
    EXPECT_THROW(HostInputNumber(0, 0, 0, 0), rt::RuntimeError);
    EXPECT_EQ(HostInputNumber(1, 0, 0, 0), halvex::MakeInputNumber(1, 0, 0, 0));
}

// After the ZTX frame, the event's zone 4 + 256 × 1 = 260 is labelled with the text the frame
// carried.
TEST_F(KVNEventsTest, ZoneTextFromAModuleLabelsItsLaterEvents)
{
    ParseZoneTextMessage(message({"ZTX", "1", "5", "SER", "NO", "0", "", "", "", "", "", "", "1", "Lobby", "4"}));
    ParseEventMessage(evt(5, "NO", 1, 9, 1, 0, "0", 4, "FIRE", 1));
    ASSERT_EQ(events().size(), 1);
    EXPECT_EQ(events()[0].text3, "260 - Lobby");
}

} // namespace
