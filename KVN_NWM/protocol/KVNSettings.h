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
// [SetUp] ZekAddress is taken from 0 to MaxNodeBase, [Main] MaxNodes from 1
// to HighestMaxNodes (the host numbers nodes up to 4095).
constexpr qint16 MaxNodeBase = 2047;
constexpr qint32 DefaultMaxNodes = 255;
constexpr qint32 HighestMaxNodes = 4095;

struct KVNSettings {
    // [SetUp] ZekAddress; the base last handed to the host library is
    // HostLink().AppliedNodeBase.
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
// global as it was; a ZekAddress outside 0 to 2047 gets an error line
// naming the key, the value and the nearest bound, which is used.
void LoadKVNNWMData();

// Builds StatExclude from [HV] StatExclude (comma-separated addresses 0 to
// 255), writing a forced debug line for each. A bad part gets an error line
// and is skipped; the parts after it still count.
void LoadStatExclusions();

// [Main] MaxNodes: the whole text must be a number (no leading-number
// reading here), rounded to a whole number from 1 to 4095, the nodes the
// host can number. Anything else gets an error line naming the key, the
// value and the default 255, which is used: without node records nothing
// would be supervised.
void LoadMaxNodes();
