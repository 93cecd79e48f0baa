/*
 * Reads the [Setup] section of the set-up file into the program's one PXOSettings, in
 * LoadPXONWMData's fixed order. Small readers each decide what a bad value does: readWhole keeps
 * the previous value, readNodeBase clamps to the nearest bound, and readPort and readSeconds fall
 * back to a default. Every rejected value gets a line in the error file.
 */
#include "PXO_NWM/PXOSettings.h"

#include "common/ErrorFile.h"
#include "common/SettingRange.h"
#include "common/Settings.h"
#include "platform/runtime/Numeric.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

void badValue(const char* key, const QByteArray& text, const QByteArray& what)
{
    LogMessageToErrorFile(QByteArray(PXOSettingsFile) + " [Setup] " + key + ": \"" + text + "\" is not " + what
                          + "; the setting keeps " + "its previous value");
}

QByteArray read(const char* section, const char* key)
{
    // A missing key reads as 0.
    return ReadFromIniFile(section, key, "0", PXOSettingsFile);
}

// The leading number of the value, rounded halves to even; a number beyond
// the global's range is not taken.
template <typename Int>
void readWhole(const char* section, const char* key, Int& global)
{
    const QByteArray text = read(section, key);
    // Halves round to even: 2.5 gives 2 and 3.5 gives 4.
    const double value = rt::RoundHalfEven(SettingNumber(PXOSettingsFile, section, key, text));
    if (value < std::numeric_limits<Int>::min() || value > std::numeric_limits<Int>::max()) {
        badValue(key, text, "a whole number from " + QByteArray::number(std::numeric_limits<Int>::min()) + " to "
                                + QByteArray::number(std::numeric_limits<Int>::max()));
        return;
    }
    global = static_cast<Int>(value);
}

// The node base: node numbers go up to 2047 and the host's up to 4095, so
// a base beyond 2047 would leave nodes' inputs nowhere to go. A value
// outside is reported and the nearest bound used.
void readNodeBase(qint16& global)
{
    constexpr qint16 Highest = 2047;
    const QByteArray text = read("SetUp", "ZekAddress");
    const double value = rt::RoundHalfEven(SettingNumber(PXOSettingsFile, "SetUp", "ZekAddress", text));
    // Example: 3000 gives 2047 and -5 gives 0, both logged; 12.4 rounds to 12 and passes without a
    // message.
    const qint16 used = static_cast<qint16>(std::clamp(value, 0.0, double(Highest)));
    if (used != value)
        LogMessageToErrorFile(OutOfRangeLine("LoadPXONWMData", PXOSettingsFile, "SetUp", "ZekAddress", text, 0, Highest, used));
    global = used;
}

qint32 readPort(const char* key, qint32 fallback)
{
    const QByteArray text = ReadFromIniFile("Setup", key, QByteArray::number(fallback), PXOSettingsFile);
    const double value = SettingNumber(PXOSettingsFile, "Setup", key, text);
    // No rounding happens here, so 80.5 is rejected and the fallback is used; a missing key reads
    // as the fallback itself.
    if (value >= 1 && value <= 65535 && value == std::floor(value))
        return static_cast<qint32>(value);
    LogMessageToErrorFile(QByteArray(PXOSettingsFile) + " [Setup] " + key + ": \"" + text
                          + "\" is not a port from 1 to 65535; using " + QByteArray::number(fallback));
    return fallback;
}

// A number of seconds above 0; anything else keeps the default.
void readSeconds(const char* key, qint16 fallback, qint16& global)
{
    // Set first, so any rejected value leaves the default rather than the previous value.
    global = fallback;
    const QByteArray text = ReadFromIniFile("Setup", key, QByteArray::number(fallback), PXOSettingsFile);
    const double value = rt::RoundHalfEven(SettingNumber(PXOSettingsFile, "Setup", key, text));
    if (value >= 1 && value <= std::numeric_limits<qint16>::max()) {
        global = static_cast<qint16>(value);
        return;
    }
    LogMessageToErrorFile(QByteArray(PXOSettingsFile) + " [Setup] " + key + ": \"" + text
                          + "\" is not a number of seconds above 0; using " + QByteArray::number(fallback));
}

} // namespace

// Made on the first call and shared by every reader.
PXOSettings& PxoSettings()
{
    static PXOSettings settings;
    return settings;
}

void LoadPXONWMData()
{
    PXOSettings& s = PxoSettings();
    readNodeBase(s.NodeBase);
    readWhole("Setup", "Restart", s.Restart);
    // Taken as SettingNumber gives it, with no range check.
    s.LocText = SettingNumber(PXOSettingsFile, "Setup", "LocText", read("Setup", "LocText"));
    readWhole("Setup", "Debug", s.Debug);
    // The raw text is read before readWhole, so the message below can quote it.
    const QByteArray timeOutText = read("Setup", "NodeTimeOut");
    readWhole("Setup", "NodeTimeOut", s.NodeTimeOut);
    // A time-out of 0 or less would show every node OFFLINE at every pass.
    if (s.NodeTimeOut < 0)
        badValue("NodeTimeOut", timeOutText, "a number of seconds above 0");
    // A value of 0 is not logged, since a missing key reads as 0. Both 0 and any negative value
    // become the default, which is written back to the set-up file.
    if (s.NodeTimeOut <= 0) {
        WriteToIniFile("Setup", "NodeTimeOut", QByteArray::number(DefaultNodeTimeOut), PXOSettingsFile);
        s.NodeTimeOut = DefaultNodeTimeOut;
    }
    s.Port = readPort("Port", DefaultNodePort);
    // NodePort defaults to Port, so Port must be read first.
    s.NodePort = readPort("NodePort", s.Port);
    readSeconds("ConnectTimeOut", DefaultConnectTimeOut, s.ConnectTimeOut);
    readSeconds("ReplyTimeOut", DefaultReplyTimeOut, s.ReplyTimeOut);
    readSeconds("CommandExpiry", DefaultCommandExpiry, s.CommandExpiry);
}
