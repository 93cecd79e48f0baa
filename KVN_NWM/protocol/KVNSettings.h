#pragma once
// Brennor's settings (KVNMan.ini in the program folder) and the globals the
// rest of the program reads them from.
#include <QByteArray>
#include <QtGlobal>
#include <array>

constexpr char KVNSettingsFile[] = "KVNMan.ini";
// The module confirmation code unless [Main] ModuleCode names another.
constexpr char DefaultModuleConfirmationCode[] = "473";

// The settings globals. They start at the defaults of KVNMan.ini, so a
// value that cannot be taken leaves the default in place; MaxNodes stays 0
// until start-up reads it, and TrafficLogging is never stored.
struct KVNSettings {
    // [SetUp] ZekAddress, any 16-bit value; the base last handed to the host
    // library is HostLink().AppliedNodeBase.
    qint16 NodeBase = 0;
    qint16 ZoneTexts = 1;
    qint16 Isolations = 1;
    qint16 HVCReset = 0;
    qint16 Debug = 0;
    qint16 OfflineTimeout = 90; // seconds, from the [SetUp] Timeout code
    qint32 BasePort = 1471;     // 1 to 65534: the servers listen on it and the next port
    qint16 AnalogTest = 0;
    qint16 Kickstart = 1;
    // [Main] ModuleCode: the three digits a module asks with a restart or a
    // restore of its defaults (options 199 and 198), whoever sends them.
    QByteArray ModuleConfirmationCode = DefaultModuleConfirmationCode;
    qint32 MaxNodes = 0;                // node records 1 to MaxNodes
    std::array<bool, 256> StatExclude{}; // panel status addresses kept out of the global reset queue
    bool TrafficLogging = false;
};

KVNSettings& Settings();

// Seconds of a node time-out code ([SetUp] Timeout): 60 for any code but 0 to 8.
qint16 OfflineTimeoutForCode(double code);

// Reads the [SetUp] and [Tweaks] keys and [Main] ModuleCode into the globals. A value that does
// not fit its global gets an error line naming the key and leaves the
// global as it was.
void LoadKVNNWMData();

// Builds StatExclude from [HV] StatExclude (comma-separated addresses 0 to
// 255), writing a forced debug line for each. A bad part gets an error line
// and is skipped; the parts after it still count.
void LoadStatExclusions();

// [Main] MaxNodes: the whole text must be a number (no leading-number
// reading here), rounded to a whole number from 0 to 32767, the most the
// save pass can count. Anything else gets an error line and leaves MaxNodes
// as it was (0 at start-up: no node records).
void LoadMaxNodes();
