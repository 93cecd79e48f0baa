/*
 * Checks the panel text lookups: panel type names from two-letter codes, device-type texts from a
 * generic table and per-panel tables, Ziton device and status texts, zone texts read from per-node
 * files, and word wrapping. Each test drives a table of expected results through one lookup in a
 * loop and reports the failing input. KVNFixture supplies the test folder, and errors() returns
 * its error log.
 */
#include "KVNFixture.h"

#include "KVN_NWM/KVNPanelTexts.h"

#include <gtest/gtest.h>

namespace {

using KVNPanelTextsTest = KVNFixture;

TEST_F(KVNPanelTextsTest, PanelTypeNames)
{
    // Codes match exactly: lowercase, a trailing space, a single letter, an empty code and unknown
    // codes all give "?".
    const std::pair<QByteArray, QByteArray> rows[] = {
        {"HW", "Harwick Rexa"}, {"4I", "4 Input"},     {"12", "12 Input"},   {"IO", "4 I/P, 2 O/P"},
        {"CV", "Corvane Lumo"}, {"BY", "Brisley"},     {"HV", "Harwick HV"}, {"NO", "Notifier ID3000"},
        {"GE", "Gent Fire"},    {"DN", "Dunmores Fire/Talbrook"},            {"PE", "Notifier Pearl"},
        {"ZI", "Ziton"},        {"hv", "?"},           {"", "?"},            {"HV ", "?"},
        {"H", "?"},             {"XX", "?"},
    };
    for (const auto& [code, name] : rows)
        EXPECT_EQ(GetPanelTypeName(code), name) << code.toStdString();
}

// One expected device-type lookup: the type number, the panel code and the text.
struct DeviceRow {
    qint16 type;
    QByteArray panel;
    QByteArray text;
};

TEST_F(KVNPanelTextsTest, DeviceTexts)
{
    // Below 200 the generic table applies whatever the panel code, even an empty one. Types 0, 26
    // to 199 and all negatives give "". From 200 on, only HV, GE and DN have tables. Each table
    // gives "" at 200 and past its last entry: 224 for HV, 226 for GE and 214 for DN.
    QList<DeviceRow> rows = {
        // generic table, any panel code, below 200
        {0, "HV", ""}, {1, "HV", "Shop Unit"}, {2, "NO", "Sounder"}, {3, "ZI", "I/O Unit"},
        {4, "", "Ionisation Detector"}, {5, "CV", "Zone Monitor"}, {6, "HV", "Optical Detector"},
        {7, "HV", "Heat Detector"}, {8, "GE", "Manual Call Point"}, {9, "HV", "Relay"},
        {10, "HV", "Non-Specified Sensor"}, {11, "HV", "8-way Input"}, {12, "HV", "Mini Repeater"},
        {13, "HV", "Multi-Detector"}, {14, "HV", "Network Fault"}, {15, "HV", "Network node missing"},
        {16, "HV", "FT Network Fault"}, {17, "HV", "Temperature Sensor"}, {18, "HV", "Volts"},
        {19, "HV", "Current"}, {20, "HV", "Switch"}, {21, "HV", "Carbon Monixide Detector"},
        {22, "HV", "Flame Detector"}, {23, "HV", "Beacon"}, {24, "HV", "Rate-Of-Rise Heat Detector"},
        {25, "DN", "Input"}, {26, "HV", ""}, {199, "HV", ""}, {-1, "HV", ""}, {-32768, "HV", ""},
        // HV table
        {200, "HV", ""}, {201, "HV", "General Control Output"}, {202, "HV", "General Monitored Input"},
        {203, "HV", "Sprinkler System Monitor"}, {204, "HV", "View Sensor"},
        {205, "HV", "Convential Zone Monitor CDI"}, {206, "HV", "Sounder Output"}, {207, "HV", "Auxiliary Module"},
        {208, "HV", "Conventional Zone Monitor ZMX/M512"}, {209, "HV", "Advanced Multi Sensor"},
        {210, "HV", "Gas Sensor Interface"}, {211, "HV", "Loop Booster Module"}, {212, "HV", "SMART 4 Sensor"},
        {213, "HV", "SMART 3 Sensor"}, {214, "HV", "Unmonitored Relay Output(RLY)"},
        {215, "HV", "VIEW Reference Sensor(AVR)"}, {216, "HV", "Extinguishing System Monitor(ESM)"},
        {217, "HV", "Extinguishing System Trigger Output(EST)"},
        {218, "HV", "Manual Call Point (VDS Monitoring) (DKM)"}, {219, "HV", "Laser Detector (LSR)"},
        {220, "HV", "I/O Module (IO)"}, {221, "HV", "Carbon Monoxide Montioring Sensor(CO)"},
        {222, "HV", "Flame Sensor (FLM)"}, {223, "HV", "Multimode Heat Sensor(MMH)"}, {224, "HV", ""},
        // GE table
        {200, "GE", ""}, {201, "GE", "Alarms Silenced"}, {202, "GE", "Alarms Sounded"}, {203, "GE", "Cancel Buzzer"},
        {204, "GE", "Card/Loop Disablement"}, {205, "GE", "Zone Disablement"},
        {222, "GE", "Device Disabled"}, {223, "GE", "Disablement Cleared"}, {224, "GE", "Supervisory OFF"},
        {225, "GE", "Supervisory ON"}, {226, "GE", ""},
        // DN table
        {200, "DN", ""}, {201, "DN", "Optical and G Heat"}, {202, "DN", "Heat BS"}, {203, "DN", "Heat CS"},
        {204, "DN", "Heat A1R"}, {205, "DN", "Optical Heat"}, {206, "DN", "Sounder Control Unit"},
        {207, "DN", "Voice"}, {208, "DN", "Repeater"}, {209, "DN", "Beam"}, {210, "DN", "Filtrex"},
        {211, "DN", "Access Control"}, {212, "DN", "Emergency Light Mod"}, {213, "DN", "4~20mA"}, {214, "DN", ""},
        // no table of its own from 200 on
        {201, "ZI", ""}, {201, "4I", ""}, {201, "hv", ""}, {32767, "HV", ""},
    };
    // GE types 206 to 221 all give the loop text, numbered t - 205: 206 gives "Loop No 1" and 221
    // gives "Loop No 16".
    for (qint16 t = 206; t <= 221; ++t)
        rows.append({t, "GE", "Card/Loop Disablement Loop No " + QByteArray::number(t - 205)});
    for (const DeviceRow& r : rows)
        EXPECT_EQ(GetDeviceType(r.type, r.panel), r.text) << r.type << " " << r.panel.toStdString();
}

TEST_F(KVNPanelTextsTest, DeviceTypeLeavesADebugLine)
{
    // With Debug on, each device-type lookup writes its type and panel code to System/KVN.log.
    Settings().Debug = 1;
    GetDeviceType(-5, "HV");
    EXPECT_TRUE(folder.read("System/KVN.log").contains("GetDeviceType Devtype:-5 ModuleType:HV"));
}

TEST_F(KVNPanelTextsTest, ZitonDeviceAndStatusTexts)
{
    // Each Ziton device number with a text.
    const std::map<int, QByteArray> devices = {
        {40, "Ionization"}, {44, "Heat Fixed Temperature"}, {48, "Heat Rate of Rise"}, {52, "Optical Smoke"},
        {56, "Dual Optic/Heat"}, {58, "Paradigm Multi-sensor"}, {70, "Radio Base"}, {72, "Call-point"},
        {74, "Radio Optic/Heat"}, {76, "Interface Sprinkler"}, {77, "Radio Heat"}, {80, "Interface General"},
        {82, "Radio Call-point"}, {86, "Radio Optic"}, {90, "Radio Aux. Interface"}, {94, "Radio I/O Unit"},
        {104, "Interface Conventional"}, {108, "High Sensitivity Aspirating Smoke Detector"},
        {116, "Interface Conventional"}, {126, "Radio I/O Group"}, {132, "ZP755 Line Sounder"},
        {136, "Addressable Relay"}, {144, "Gas Control Unit"}, {148, "Sounder Driver"},
        {156, "ZP754 Line Sounder"}, {168, "Interface Non Fire"}, {172, "Interface Control Switch"},
        {180, "Addressable LED"}, {181, "Ionization (Ex)"}, {185, "Heat (Ex) 6-56 ZP720Ex"},
        {200, "Security Interface Latching"}, {208, "Security I/F Non-Latch"}, {213, "Call-point (Ex)"},
        {217, "Interface Fire (Ex)"}, {221, "Interface Non-Fire"},
    };
    // Each Ziton panel status number with a text.
    const std::map<int, QByteArray> statuses = {
        {14, "Loop Fault"}, {15, "Earth Leakage"}, {16, "Alarm Fault"}, {17, "Manual Call-point Loop"},
        {18, "Halon Detonator Loop"}, {19, "Halon Bell Fault"}, {20, "T-Bar Recommended"}, {21, "No Sensors"},
        {22, "External Line Fault"}, {23, "Fire Station Fault"}, {24, "RAM Fault"}, {25, "Power Fault"},
        {26, "Battery Fault"}, {27, "Charger Fault"}, {28, "RAM Backup Battery Voltage Low"},
        {29, "Panel Offline"}, {30, "Panel Online"}, {31, "Zone Disabled"}, {33, "Bell Fault"},
        {36, "Panel Reset"}, {37, "Panel Alarms Accepted"}, {38, "Panel Sound Alarms"},
        {39, "Printer Options Set"}, {44, "Alarm / Trigger"}, {54, "Panel Data Accessed/Changed"},
        {57, "Triggered Pulsed Output"}, {58, "Normal Pulsed Output"}, {60, "RDU Offline"},
        {61, "RDU Alarm Fault"}, {62, "RDU Battery Fault"}, {63, "RDU Mains Fault"}, {66, "Memory R/W fault"},
        {67, "Checksum Fault"}, {78, "Stack Fault"}, {79, "Ext. Computer Offline"}, {80, "Faulty Z-Input"},
        {81, "Input On"}, {83, "Offline Board"}, {85, "System Fault AGV"}, {86, "Dual Monitored Loop"},
        {87, "Output Cancelled"}, {91, "Text Area Full"}, {92, "Security Switch Activated"},
        {95, "Sounders Silenced"}, {97, "System Fault Restored"}, {98, "EPROM Changed"}, {99, "I/O Disabled"},
        {100, "I/O Enabled"}, {101, "Comms 2 Ext. Computer Responding"},
        {102, "Addressable Comms Board Offline"}, {103, "Addressable Comms Board Online"}, {104, "Night Mode"},
        {105, "Day Mode"}, {106, "Standard Mode"}, {110, "Output Triggered"}, {111, "Watchdog"},
        {112, "Menu Access Security Code"}, {113, "EEPROM Write Fault"}, {114, "Sounder Timeout"},
        {117, "Master No Slaves Online"}, {118, "Slave: Address Group Fault"}, {120, "Silence Disabled"},
        {121, "Sounders Disabled"}, {122, "Comms Link Down/Modem No Carrier"}, {123, "Comms Link Up"},
        {124, "Common Disable"}, {125, "Fire-station Disable"}, {126, "GCU Disable"},
        {127, "General (common) de-isolate/enable"}, {128, "Device tamper fault"},
        {129, "Device battery fault"}, {130, "Processor fault: LD-PIC, etc."}, {131, "Double-address fault"},
    };
    // A std::map keeps only the first of two equal keys, so these counts catch an entry lost to a
    // repeated number in the lists above.
    ASSERT_EQ(devices.size(), 35u);
    ASSERT_EQ(statuses.size(), 73u);
    // Every number around the tables: a number a table lacks has its default.
    for (int n = -1; n <= 256; ++n) {
        const auto d = devices.find(n);
        const auto s = statuses.find(n);
        EXPECT_EQ(GetZitonDeviceType(qint16(n), 4, 29), d == devices.end() ? "" : d->second) << "device " << n;
        EXPECT_EQ(GetZitonDeviceType(40, 15, qint16(n)), s == statuses.end() ? "Unknown panel status event" : s->second)
            << "status " << n;
    }
}

TEST_F(KVNPanelTextsTest, ZoneTexts)
{
    // Node 3 has a zone-text file and node 4 has none.
    folder.write("Temp/KvnZtext/3", "[ZoneText]\r\n5=Boiler room\r\n1234=Far wing\r\n");
    struct Case {
        qint16 node, zone, zoneTexts;
        QByteArray expected;
    } cases[] = {
        {3, 5, 1, "005 - Boiler room"}, {3, 5, 0, "005 - Boiler room"}, {3, 6, 1, "006 - "},
        {3, 6, 0, "006 - "},            {3, 1234, 1, "1234 - Far wing"}, {3, 0, 1, ""},
        {3, -4, 1, ""},                 {4, 12, 1, "Zone 012"},          {4, 12, 0, ""},
        {4, 0, 1, ""},                  {4, 32767, 1, "Zone 32767"},
    };
    for (const Case& c : cases) {
        Settings().ZoneTexts = c.zoneTexts;
        EXPECT_EQ(GetZoneText(c.node, c.zone), c.expected) << c.node << "/" << c.zone << "/" << c.zoneTexts;
    }
    // None of these lookups logs an error, not even the ones for node 4, which has no file.
    EXPECT_EQ(errors(), "");
}

TEST_F(KVNPanelTextsTest, WrapText)
{
    const QByteArray words = "aaaa bbbb cccc dddd";
    const QByteArray noSpaces(30, 'x');
    struct Case {
        QByteArray text;
        qint16 width;
        QByteArray expected;
    } cases[] = {
        {words, 10, "aaaa bbbb\r\ncccc dddd"},
        {words, 9, words},
        {words, 256, words},
        {words, 19, words},
        {noSpaces, 10, noSpaces},
        {noSpaces, 255, noSpaces},
        {"a " + noSpaces + " b c", 10, "a\r\n" + noSpaces + "\r\nb c"},
        {"one two three four five six seven", 12, "one two\r\nthree four\r\nfive six\r\nseven"},
        {"", 10, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(WrapText(c.text, c.width), c.expected) << c.text.toStdString() << " at " << c.width;
}

} // namespace
