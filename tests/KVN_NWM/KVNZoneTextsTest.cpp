/*
 * Tests three module messages: ZTX zone texts, ANA analogue values and SPX point resets. Helpers
 * build each message's field list in order, and the error texts number those fields from 1. ZTX
 * stores text per node in an ini file under key high*256+low. ANA becomes a VQ7:DEVANALOG host
 * ring entry whose node is offset by AppliedNodeBase. SPX raises reset events for a range of input
 * types and hands them over. Refused messages leave an error naming ParseKVNMessages, and each
 * test reads these back through errors().
 */
#include "PanelEventFixture.h"

#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/KVNZoneTexts.h"
#include "common/Settings.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

// For ztx, the high part, text and low part are fields 13, 14 and 15, counted from 1. For ana, the
// device, mode and value are fields 12, 13 and 14. For spx, the loop and address are fields 7 and
// 8, and the kind and text are 13 and 14.
struct KVNZoneTextsTest : PanelEventFixture {
    static ModuleMessage ztx(const QByteArray& node, const QByteArray& high, const QByteArray& text,
                             const QByteArray& low)
    {
        return message({"ZTX", "21", node, "SER", "NO", "0", "", "", "", "", "", "", high, text, low});
    }
    static ModuleMessage ana(qint32 node, const QByteArray& panel, const QByteArray& device, const QByteArray& mode,
                             const QByteArray& value)
    {
        return message({"ANA", "22", QByteArray::number(node), "SER", panel, "0", "1", "25", "0", "", "", device, mode,
                        value});
    }
    static ModuleMessage spx(qint32 node, int loop, int address, int kind, const QByteArray& text)
    {
        return message({"SPX", "23", QByteArray::number(node), "SER", "HV", "0", QByteArray::number(loop),
                        QByteArray::number(address), "0", "0", "0", "", QByteArray::number(kind), text});
    }
    QByteArray zoneFile(int node) const { return folder.read("Temp/KvnZtext/" + QString::number(node)); }
};

TEST_F(KVNZoneTextsTest, ZoneTextsAreStoredPerNodeUnderHighTimes256PlusLow)
{
    // The high part 1 and low part 4 give key 1*256+4 = 260. The tab and the \x01 byte are removed
    // from the stored text.
    ParseZoneTextMessage(ztx("7", "1", "Plant\troom\x01 B", "4"));
    ParseZoneTextMessage(ztx("7", "0", "Lobby", "3"));
    ParseZoneTextMessage(ztx("7", "0", "Main lobby", "3")); // a later text replaces the earlier
    EXPECT_EQ(ReadFromIniFile("ZoneText", "260", "?", ZoneTextFile(7)), "Plantroom B");
    // GetZoneText pads the zone to three digits in front of the latest text.
    EXPECT_EQ(GetZoneText(7, 3), "003 - Main lobby");
    // Counter 6 counts every ZTX, including the one that replaced an earlier text.
    EXPECT_EQ(Stats().StatCount(6), 3);
    EXPECT_EQ(errors(), "");
}

// Each case is refused before anything is stored. The zone 128*256 = 32768 is past the 16-bit
// limit, and a high part of 70000 or a node of 0 or 40000 is also refused.
TEST_F(KVNZoneTextsTest, AZoneTextThatCannotBePlacedIsRefusedAndStoresNothing)
{
    ModuleMessage noLowPart = ztx("7", "1", "Lost", "4");
    noLowPart.fields.removeLast();
    struct Case {
        const char* name;
        ModuleMessage m;
        QByteArray error;
    } cases[] = {
        {"field 15 missing", noLowPart, "ZTX from node 7 has 14 fields, no field 15"},
        {"zone beyond 16 bits", ztx("7", "128", "Lost", "0"), "zone of ZTX from node 7 = 32768"},
        {"negative low part", ztx("7", "1", "Lost", "-4"), "negative part"},
        {"high part beyond 16 bits", ztx("7", "70000", "Lost", "0"), "field 13 \"70000\""},
        {"node 0", ztx("0", "0", "Lost", "4"), "ZTX from node 0"},
        {"node beyond 16 bits", ztx("40000", "0", "Lost", "4"), "ZTX from node 40000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The error file is emptied before each case, so contains() sees only that case's text.
        folder.write("System/KVNNWM.Err", "");
        ParseZoneTextMessage(c.m);
        EXPECT_TRUE(errors().contains(c.error)) << errors().toStdString();
        EXPECT_TRUE(errors().contains("in procedure ParseKVNMessages of Module KVNNetManager"));
    }
    // Passes if the folder was never made or holds no files.
    EXPECT_FALSE(QDir(folder.file("Temp/KvnZtext")).exists() &&
                 !QDir(folder.file("Temp/KvnZtext")).entryList(QDir::Files).isEmpty());
}

// Temp/KvnZtext made a link to another folder (by an account that can
// write in Temp) would have zone texts from the network written there.
TEST_F(KVNZoneTextsTest, AZoneTextFolderThatIsALinkIsNotWrittenThrough)
{
    QTemporaryDir elsewhere;
    ASSERT_TRUE(QDir().mkpath(folder.file("Temp")));
    ASSERT_TRUE(QFile::link(elsewhere.path(), folder.file("Temp/KvnZtext")));
    // Parsing returns false, so the message is not acknowledged; the error gives code 70 and the
    // path of the link.
    EXPECT_FALSE(ParseZoneTextMessage(ztx("7", "0", "Lobby", "3"))) << "not acknowledged";
    EXPECT_TRUE(QDir(elsewhere.path()).isEmpty()) << QDir(elsewhere.path()).entryList().join(' ').toStdString();
    EXPECT_TRUE(errors().contains(" : 70 " + QFile::encodeName(folder.file("Temp/KvnZtext")) + " is a symbolic link"))
        << errors().toStdString();
    EXPECT_TRUE(errors().contains("in procedure ParseKVNMessages of Module KVNNetManager: ZTX 21 from node 7"));
    EXPECT_TRUE(QFileInfo(folder.file("Temp/KvnZtext")).isSymLink()) << "the link itself left alone";
}

// The node is offset by HostLink().AppliedNodeBase and not by Settings().NodeBase, so node 3
// becomes 103. The value is trimmed, and a numeric device is looked up in a table chosen by the
// panel: for ZI, device 40 gives no text. A "$" prefix makes the device literal text. Bars are
// removed from the text, mode and value, so "2|3" gives 23 and "4|0" gives 40.
TEST_F(KVNZoneTextsTest, AnalogueValuesReachTheHostRing)
{
    HostLink().AppliedNodeBase = 100;
    Settings().NodeBase = 5; // not the base the host was given
    struct Case {
        const char* name;
        ModuleMessage m;
        QByteArray entry;
    } cases[] = {
        {"device-type number", ana(3, "HV", "2", "2", "  87 "), "VQ7:DEVANALOG|103|1|25|0|87|2|Sounder||||"},
        {"HV table", ana(3, "HV", "223", "1", "12"),
         "VQ7:DEVANALOG|103|1|25|0|12|1|Multimode Heat Sensor(MMH)||||"},
        {"ZI takes the generic table", ana(3, "ZI", "40", "1", "12"), "VQ7:DEVANALOG|103|1|25|0|12|1|||||"},
        {"dollar device text", ana(4, "ZI", "$Boiler sensor", "2", "40"),
         "VQ7:DEVANALOG|104|1|25|0|40|2|Boiler sensor||||"},
        {"bars cannot shift the positions", ana(4, "HV", "$a|b", "2|3", "4|0"),
         "VQ7:DEVANALOG|104|1|25|0|40|23|ab||||"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetGlobals();
        // AppliedNodeBase is set again after resetGlobals so that every case adds 100.
        HostLink().AppliedNodeBase = 100;
        ParseAnalogueMessage(c.m);
        EXPECT_EQ(ringEntries(), QByteArrayList{c.entry});
        // Counter 7 counts each ANA, and the value goes only to the ring, never to an event
        // record.
        EXPECT_EQ(Stats().StatCount(7), 1);
        EXPECT_TRUE(records().isEmpty());
    }
}

TEST_F(KVNZoneTextsTest, AnalogueValueWithoutItsFieldsQueuesNothing)
{
    ModuleMessage noMode = ana(3, "HV", "2", "2", "87");
    noMode.fields.removeLast();
    noMode.fields.removeLast();
    ParseAnalogueMessage(noMode);
    EXPECT_TRUE(ringEntries().isEmpty());
    EXPECT_TRUE(errors().contains("ANA from node 3 has 12 fields, no field 13"));

    // Node 3 plus 32767 makes 32770, past 16 bits, so nothing is queued and the sum is reported.
    HostLink().AppliedNodeBase = 32767;
    ParseAnalogueMessage(ana(3, "HV", "2", "2", "87"));
    EXPECT_TRUE(ringEntries().isEmpty());
    EXPECT_TRUE(errors().contains("node 3 + AppliedNodeBase = 32770"));
}

// The value and the device text are only carried: a missing or faulty one
// goes to the host empty rather than losing the whole answer.
TEST_F(KVNZoneTextsTest, AnalogueValueWithoutItsValueOrDeviceGoesOnEmpty)
{
    ModuleMessage noValue = ana(3, "HV", "2", "2", "87");
    noValue.fields.removeLast();
    ParseAnalogueMessage(noValue);
    ParseAnalogueMessage(ana(3, "HV", "40000", "2", "87"));
    // The missing value leaves an empty value slot. Device 40000 is past 16 bits and leaves the
    // device text empty while the value 87 is kept. With no base applied, the node stays 3.
    EXPECT_EQ(ringEntries(), (QByteArrayList{"VQ7:DEVANALOG|3|1|25|0||2|Sounder||||",
                                             "VQ7:DEVANALOG|3|1|25|0|87|2|||||"}));
    EXPECT_TRUE(errors().contains("ANA from node 3 has 13 fields, no field 14"));
    EXPECT_TRUE(errors().contains("field 12 \"40000\""));
}

TEST_F(KVNZoneTextsTest, SendAnalogValueToTheHostWritesNegativeNumbers)
{
    SendAnalogValuetoZEK(105, -1, 17, -2, "55", "", "");
    // Numbers are written signed, and the empty strings leave empty slots.
    EXPECT_EQ(ringEntries(), QByteArrayList{"VQ7:DEVANALOG|105|-1|17|-2|55||||||"});
}

// The kind selects the input types to reset. Kind 1 gives 1..14, kind 2 gives 0..14, kind 3 gives
// 0..14 without 4 and kind 4 gives 0..15, while kinds 0 and 9 give none. Counters 8 to 11 count
// kinds 1 to 4, and counter 12 counts the others.
TEST_F(KVNZoneTextsTest, PointResetsClearTheRangeOfTheirKind)
{
    struct Case {
        int kind;
        QList<qint32> types;
        qint16 counter;
    } cases[] = {
        {1, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 8},
        {2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 9},
        {3, {0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}, 10},
        {4, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 11},
        {0, {}, 12},
        {9, {}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        resetGlobals();
        Settings().NodeBase = 20;
        ParsePointResetMessage(spx(3, 2, 17, c.kind, "  RESET BY MODULE "));
        QList<qint32> types;
        for (const auto& e : events()) {
            // Unlike ANA, the node here is offset by Settings().NodeBase, so 3+20 gives 23. Every
            // event is inactive with state 0 and carries the trimmed text.
            EXPECT_EQ(seen(e), (Seen{1, 23, 2, 17, halvex::GetInputType(e.inputNumber), false, 0,
                                     "RESET BY MODULE", "", ""}));
            types << halvex::GetInputType(e.inputNumber);
        }
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(Stats().StatCount(c.counter), 1);
        // A file is handed over only when the reset wrote events.
        EXPECT_EQ(handedOver().size(), c.types.isEmpty() ? 0 : 1);
    }
}

TEST_F(KVNZoneTextsTest, APointResetThatCannotBeNumberedWritesNoPartOfItsRange)
{
    // Loop 200 cannot be numbered, so no event of the range is written, not even the first.
    ParsePointResetMessage(spx(3, 200, 17, 4, "RESET"));
    EXPECT_TRUE(records().isEmpty());
    EXPECT_TRUE(errors().contains("Error 6 (Overflow: the host numbers no input for node 3 (host node 3 with NodeBase "
                                  "0), loop 200"))
        << errors().constData();

}

// Fields that are read but not used, and the text, cost only themselves.
TEST_F(KVNZoneTextsTest, APointResetWithoutItsTextOrUnusedFieldsStillClears)
{
    ModuleMessage noText = spx(3, 1, 17, 1, "RESET");
    noText.fields.removeLast();
    ParsePointResetMessage(noText);
    // A missing text still clears all 14 types, and their events carry an empty text.
    EXPECT_EQ(events().size(), 14);
    EXPECT_EQ(seen(events().value(0)), (Seen{1, 3, 1, 17, 1, false, 0, "", "", ""}));
    EXPECT_TRUE(errors().contains("SPX from node 3 has 13 fields, no field 14"));

    resetGlobals();
    ModuleMessage badUnused = spx(3, 1, 17, 1, "RESET");
    // Index 9 is field 10 in the error text; that field is reported, and all 14 events are still
    // written.
    badUnused.fields[9] = "70000";
    ParsePointResetMessage(badUnused);
    EXPECT_EQ(events().size(), 14);
    EXPECT_TRUE(errors().contains("field 10 \"70000\""));
}

TEST_F(KVNZoneTextsTest, APointResetWaitsForTheTimerWhileTheRingIsBusy)
{
    // Five queued notices keep the ring busy, so the reset's 14 events are recorded but nothing is
    // handed over in this call.
    for (int i = 0; i < 5; ++i)
        QueueHostMessage("VQ7:NWMOFFSET");
    ParsePointResetMessage(spx(3, 2, 17, 1, "RESET"));
    EXPECT_TRUE(handedOver().isEmpty());
    EXPECT_EQ(events().size(), 14);
}

} // namespace
