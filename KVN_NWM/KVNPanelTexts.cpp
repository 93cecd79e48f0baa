/*
 * Turns the numbers and codes that modules report into display texts: panel type names from a code
 * table, device texts from a generic table or a per-panel table chosen by panel code, panel status
 * or device texts for "ZI" panels, zone labels read from a node's zone text file, and CR LF
 * wrapping of message text. Every table lookup goes through lookUp, so a missing key yields a
 * fixed fallback rather than failing. The zone label caches each node's file name for the rest of
 * the run.
 */
#include "KVN_NWM/KVNPanelTexts.h"

#include "KVN_NWM/KVNZoneTexts.h"
#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Paths.h"

#include <QHash>
#include <algorithm>
#include <charconv>
#include <map>
#include <string_view>

namespace {

using TextTable = std::map<int, const char*>;

// Returns the table's text for key, or otherwise ("" by default) when the key is absent, so any
// unlisted number, negatives included, gives the fallback.
QByteArray lookUp(const TextTable& table, int key, const char* otherwise = "")
{
    const auto found = table.find(key);
    return found == table.end() ? QByteArray(otherwise) : QByteArray(found->second);
}

// Exact, case-sensitive two-letter codes; any code not listed gives "?" in GetPanelTypeName.
const std::map<QByteArray, const char*> PanelTypeNames = {
    {"HW", "Harwick Rexa"}, {"4I", "4 Input"},     {"12", "12 Input"},      {"IO", "4 I/P, 2 O/P"},
    {"CV", "Corvane Lumo"}, {"BY", "Brisley"},     {"HV", "Harwick HV"},    {"NO", "Notifier ID3000"},
    {"GE", "Gent Fire"},    {"DN", "Dunmores Fire/Talbrook"}, {"PE", "Notifier Pearl"}, {"ZI", "Ziton"},
};

// Device types below 200, shared by every panel; key 0 maps to an empty text, the same result as
// an absent key.
const TextTable GenericDevices = {
    {0, ""},
    {1, "Shop Unit"},
    {2, "Sounder"},
    {3, "I/O Unit"},
    {4, "Ionisation Detector"},
    {5, "Zone Monitor"},
    {6, "Optical Detector"},
    {7, "Heat Detector"},
    {8, "Manual Call Point"},
    {9, "Relay"},
    {10, "Non-Specified Sensor"},
    {11, "8-way Input"},
    {12, "Mini Repeater"},
    {13, "Multi-Detector"},
    {14, "Network Fault"},
    {15, "Network node missing"},
    {16, "FT Network Fault"},
    {17, "Temperature Sensor"},
    {18, "Volts"},
    {19, "Current"},
    {20, "Switch"},
    {21, "Carbon Monixide Detector"},
    {22, "Flame Detector"},
    {23, "Beacon"},
    {24, "Rate-Of-Rise Heat Detector"},
    {25, "Input"},
};

// Consulted only when the panel code is "HV" and the device type is 200 or more.
const TextTable HVDevices = {
    {201, "General Control Output"},
    {202, "General Monitored Input"},
    {203, "Sprinkler System Monitor"},
    {204, "View Sensor"},
    {205, "Convential Zone Monitor CDI"},
    {206, "Sounder Output"},
    {207, "Auxiliary Module"},
    {208, "Conventional Zone Monitor ZMX/M512"},
    {209, "Advanced Multi Sensor"},
    {210, "Gas Sensor Interface"},
    {211, "Loop Booster Module"},
    {212, "SMART 4 Sensor"},
    {213, "SMART 3 Sensor"},
    {214, "Unmonitored Relay Output(RLY)"},
    {215, "VIEW Reference Sensor(AVR)"},
    {216, "Extinguishing System Monitor(ESM)"},
    {217, "Extinguishing System Trigger Output(EST)"},
    {218, "Manual Call Point (VDS Monitoring) (DKM)"},
    {219, "Laser Detector (LSR)"},
    {220, "I/O Module (IO)"},
    {221, "Carbon Monoxide Montioring Sensor(CO)"},
    {222, "Flame Sensor (FLM)"},
    {223, "Multimode Heat Sensor(MMH)"},
};

// The "GE" types outside the 206 to 221 loop range; only 201 to 205 and 222 to 225 are listed, so
// any other GE number gives "".
const TextTable GEDevices = {
    {201, "Alarms Silenced"},  {202, "Alarms Sounded"},      {203, "Cancel Buzzer"},
    {204, "Card/Loop Disablement"}, {205, "Zone Disablement"}, {222, "Device Disabled"},
    {223, "Disablement Cleared"}, {224, "Supervisory OFF"},   {225, "Supervisory ON"},
};
// GE types 206 to 221 name the loop: 206 is loop 1.
constexpr int GEFirstLoopType = 206, GELastLoopType = 221, GELoopOffset = 205;

const TextTable DNDevices = {
    {201, "Optical and G Heat"},
    {202, "Heat BS"},
    {203, "Heat CS"},
    {204, "Heat A1R"},
    {205, "Optical Heat"},
    {206, "Sounder Control Unit"},
    {207, "Voice"},
    {208, "Repeater"},
    {209, "Beam"},
    {210, "Filtrex"},
    {211, "Access Control"},
    {212, "Emergency Light Mod"},
    {213, "4~20mA"},
};

// Device texts for "ZI" panels, keyed by the raw device type with no split at 200; used whenever
// the input type is not 15.
const TextTable ZitonDevices = {
    {40, "Ionization"},
    {44, "Heat Fixed Temperature"},
    {48, "Heat Rate of Rise"},
    {52, "Optical Smoke"},
    {56, "Dual Optic/Heat"},
    {58, "Paradigm Multi-sensor"},
    {70, "Radio Base"},
    {72, "Call-point"},
    {74, "Radio Optic/Heat"},
    {76, "Interface Sprinkler"},
    {77, "Radio Heat"},
    {80, "Interface General"},
    {82, "Radio Call-point"},
    {86, "Radio Optic"},
    {90, "Radio Aux. Interface"},
    {94, "Radio I/O Unit"},
    {104, "Interface Conventional"},
    {108, "High Sensitivity Aspirating Smoke Detector"},
    {116, "Interface Conventional"},
    {126, "Radio I/O Group"},
    {132, "ZP755 Line Sounder"},
    {136, "Addressable Relay"},
    {144, "Gas Control Unit"},
    {148, "Sounder Driver"},
    {156, "ZP754 Line Sounder"},
    {168, "Interface Non Fire"},
    {172, "Interface Control Switch"},
    {180, "Addressable LED"},
    {181, "Ionization (Ex)"},
    {185, "Heat (Ex) 6-56 ZP720Ex"},
    {200, "Security Interface Latching"},
    {208, "Security I/F Non-Latch"},
    {213, "Call-point (Ex)"},
    {217, "Interface Fire (Ex)"},
    {221, "Interface Non-Fire"},
};

// Panel status texts for "ZI" panels, keyed by status number and used only for input type 15; an
// unlisted status gives "Unknown panel status event" instead of "".
const TextTable ZitonStatuses = {
    {14, "Loop Fault"},
    {15, "Earth Leakage"},
    {16, "Alarm Fault"},
    {17, "Manual Call-point Loop"},
    {18, "Halon Detonator Loop"},
    {19, "Halon Bell Fault"},
    {20, "T-Bar Recommended"},
    {21, "No Sensors"},
    {22, "External Line Fault"},
    {23, "Fire Station Fault"},
    {24, "RAM Fault"},
    {25, "Power Fault"},
    {26, "Battery Fault"},
    {27, "Charger Fault"},
    {28, "RAM Backup Battery Voltage Low"},
    {29, "Panel Offline"},
    {30, "Panel Online"},
    {31, "Zone Disabled"},
    {33, "Bell Fault"},
    {36, "Panel Reset"},
    {37, "Panel Alarms Accepted"},
    {38, "Panel Sound Alarms"},
    {39, "Printer Options Set"},
    {44, "Alarm / Trigger"},
    {54, "Panel Data Accessed/Changed"},
    {57, "Triggered Pulsed Output"},
    {58, "Normal Pulsed Output"},
    {60, "RDU Offline"},
    {61, "RDU Alarm Fault"},
    {62, "RDU Battery Fault"},
    {63, "RDU Mains Fault"},
    {66, "Memory R/W fault"},
    {67, "Checksum Fault"},
    {78, "Stack Fault"},
    {79, "Ext. Computer Offline"},
    {80, "Faulty Z-Input"},
    {81, "Input On"},
    {83, "Offline Board"},
    {85, "System Fault AGV"},
    {86, "Dual Monitored Loop"},
    {87, "Output Cancelled"},
    {91, "Text Area Full"},
    {92, "Security Switch Activated"},
    {95, "Sounders Silenced"},
    {97, "System Fault Restored"},
    {98, "EPROM Changed"},
    {99, "I/O Disabled"},
    {100, "I/O Enabled"},
    {101, "Comms 2 Ext. Computer Responding"},
    {102, "Addressable Comms Board Offline"},
    {103, "Addressable Comms Board Online"},
    {104, "Night Mode"},
    {105, "Day Mode"},
    {106, "Standard Mode"},
    {110, "Output Triggered"},
    {111, "Watchdog"},
    {112, "Menu Access Security Code"},
    {113, "EEPROM Write Fault"},
    {114, "Sounder Timeout"},
    {117, "Master No Slaves Online"},
    {118, "Slave: Address Group Fault"},
    {120, "Silence Disabled"},
    {121, "Sounders Disabled"},
    {122, "Comms Link Down/Modem No Carrier"},
    {123, "Comms Link Up"},
    {124, "Common Disable"},
    {125, "Fire-station Disable"},
    {126, "GCU Disable"},
    {127, "General (common) de-isolate/enable"},
    {128, "Device tamper fault"},
    {129, "Device battery fault"},
    {130, "Processor fault: LD-PIC, etc."},
    {131, "Double-address fault"},
};

// From this device type on, the panel's own table replaces the generic one.
constexpr qint16 PanelTableFrom = 200;
constexpr qint16 PanelStatusInputType = 15;
// WrapText returns the text unchanged for any width outside this inclusive range, zero and
// negatives included.
constexpr qint16 WrapWidthMin = 10, WrapWidthMax = 255;

// Picks the panel's table by exact code; for "GE" loop types the text is built instead, e.g. 206
// gives "Card/Loop Disablement Loop No 1" and 221 gives loop 16. Any other panel code gives "".
QByteArray panelDeviceType(qint16 deviceType, const QByteArray& panelCode)
{
    if (panelCode == "HV")
        return lookUp(HVDevices, deviceType);
    if (panelCode == "GE") {
        if (deviceType >= GEFirstLoopType && deviceType <= GELastLoopType)
            return "Card/Loop Disablement Loop No " + QByteArray::number(deviceType - GELoopOffset);
        return lookUp(GEDevices, deviceType);
    }
    if (panelCode == "DN")
        return lookUp(DNDevices, deviceType);
    return "";
}

} // namespace

// Unlike the device lookups, an unknown code gives "?" rather than an empty text.
QByteArray GetPanelTypeName(const QByteArray& code)
{
    const auto found = PanelTypeNames.find(code);
    return found == PanelTypeNames.end() ? QByteArray("?") : QByteArray(found->second);
}

QByteArray GetDeviceType(qint16 deviceType, const QByteArray& panelCode)
{
    LogMyStuff("GetDeviceType Devtype:" + QByteArray::number(deviceType) + " ModuleType:" + panelCode, false);
    // Below 200 the panel code plays no part; from 200 it decides, e.g. 202 gives "Heat BS" with
    // "DN", "Alarms Sounded" with "GE" and "" with any unlisted code.
    if (deviceType < PanelTableFrom)
        return lookUp(GenericDevices, deviceType);
    return panelDeviceType(deviceType, panelCode);
}

QByteArray GetZitonDeviceType(qint16 deviceType, qint16 inputType, qint16 status)
{
    // Input type 15 switches the key from device type to status, so the device type is ignored for
    // those events.
    if (inputType == PanelStatusInputType)
        return lookUp(ZitonStatuses, status, "Unknown panel status event");
    return lookUp(ZitonDevices, deviceType);
}

namespace {
// The lead and the zone in at least three digits, as the "000" format
// gives them, made in one buffer: every event asks for its zone's text.
QByteArray zoneNumbered(std::string_view lead, qint16 zone)
{
    // Sixteen bytes hold the "Zone " lead plus the digits of any qint16.
    char text[16];
    char* at = std::copy(lead.begin(), lead.end(), text);
    char digits[8];
    const char* end = std::to_chars(digits, digits + sizeof digits, zone).ptr;
    // Pads with zeros up to three digits: zone 7 gives one digit, so two zeros make "007"; 1234
    // needs none and stays "1234".
    at = std::fill_n(at, std::max<std::ptrdiff_t>(0, 3 - (end - digits)), '0');
    at = std::copy(static_cast<const char*>(digits), end, at);
    return QByteArray(text, at - text);
}
} // namespace

QByteArray GetZoneText(qint16 node, qint16 zone)
{
    // Zone 0 and negatives return before any file name is made or cached.
    if (zone <= 0)
        return "";
    // Each node's file name is made once: every event asks for its zone's text.
    static QHash<qint16, QByteArray> files;
    auto named = files.constFind(node);
    if (named == files.cend())
        named = files.insert(node, ZoneTextFile(node));
    const QByteArray& file = *named;
    // Stays false unless the existence check completes, which sends the zone to the setting
    // fallback instead of the file read.
    bool present = false;
    const auto report = [] {
        LogError("GetZonetext" + ReportingGuard("GetZoneText", Container::Module, "KVNNetManagerSubs").Text());
    };
    RunStep([&] { present = !rt::ResolveExistingFile(file).isEmpty(); }, report);
    if (present) {
        QByteArray result;
        // If the read fails, result stays empty and "" is returned even though the file exists;
        // otherwise zone 7 gives "007 - " followed by the stored text, which may itself be empty.
        const auto read = [&] {
            result = zoneNumbered("", zone) + " - " + ReadFromIniFile("ZoneText", QByteArray::number(zone), "", file);
        };
        RunStep(read, report);
        return result;
    }
    // With no file, "Zone 007" is shown only while the ZoneTexts setting is non-zero; otherwise
    // the label is empty.
    return Settings().ZoneTexts != 0 ? zoneNumbered("Zone ", zone) : QByteArray();
}

QByteArray WrapText(const QByteArray& text, qint16 width)
{
    if (width < WrapWidthMin || width > WrapWidthMax)
        return text;
    // The 1-based positions of the spaces that become line ends, all chosen before the result is
    // built.
    QList<int> breaks;
    int lastSpace = 0, lastBreak = 0; // 1-based positions, 0 for none
    for (int i = 1; i <= text.size(); ++i) {
        if (text[i - 1] == ' ')
            lastSpace = i;
        // A break is taken only once the current line passes width, at the latest space seen;
        // lastSpace != lastBreak keeps one space from being chosen twice, so a word longer than
        // width stays whole and the line breaks at the first space after it.
        if (i - lastBreak > width && lastSpace != 0 && lastSpace != lastBreak) {
            breaks.append(lastSpace);
            lastBreak = lastSpace;
        }
    }
    QByteArray wrapped;
    int from = 1;
    // For width 10 and "aaaa bbbb cccc", at position 11 the space at 10 is chosen, giving "aaaa
    // bbbb", CR LF, "cccc"; each chosen space is dropped in favour of CR LF.
    for (const int at : breaks) {
        wrapped += text.mid(from - 1, at - from) + "\r\n";
        from = at + 1;
    }
    // The tail after the last break, or the whole text when no break was chosen.
    return wrapped + text.mid(from - 1);
}
