#include "KVN_NWM/protocol/KVNSettings.h"

#include "KVN_NWM/protocol/KVNLogs.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/NwmSubs.h"
#include "common/SettingRange.h"
#include "common/Settings.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/RuntimeError.h"

#include <QList>

#include <algorithm>

#include <limits>

namespace {

struct Key {
    const char* section;
    const char* key;
    const char* defaultValue;
};

QByteArray describe(const Key& k, const QByteArray& value)
{
    return QByteArray("[") + k.section + "] " + k.key + " = \"" + value + "\"";
}

// One key into a whole-number global by the numeric reading rule. A value
// outside [lo, hi] fails the step; the error line names the key and the
// value, and the global keeps what it held.
template <typename T>
void readWhole(const Key& k, T& global, qint64 lo = std::numeric_limits<T>::min(),
               qint64 hi = std::numeric_limits<T>::max())
{
    static_assert(sizeof(T) == 2 || sizeof(T) == 4);
    QByteArray value;
    const ReportingGuard guard("LoadKVNNWMData", Container::Module, "KVNNetManagerSubs");
    RunStep(
        [&] {
            value = ReadFromIniFile(k.section, k.key, k.defaultValue, KVNSettingsFile);
            const double number = SettingNumber(KVNSettingsFile, k.section, k.key, value);
            const T whole = sizeof(T) == 2 ? T(rt::CInt(number)) : T(rt::CLng(number));
            if (whole < lo || whole > hi)
                rt::Raise(rt::ErrOverflow);
            global = whole;
        },
        [&] {
            LogError(guard.Text() + ": " + describe(k, value) + " is not a whole number from " + QByteArray::number(lo)
                     + " to " + QByteArray::number(hi) + "; kept " + QByteArray::number(global));
        });
}

// One key into a global the program takes only within [lo, hi], by the
// numeric reading rule. A value outside gets the line every program writes
// for it and the nearest bound is used; an unreadable file leaves the
// global as it was.
void readInRange(const Key& k, qint16& global, qint16 lo, qint16 hi)
{
    QByteArray value;
    if (!ReportingGuard("LoadKVNNWMData", Container::Module, "KVNNetManagerSubs")(
            [&] { value = ReadFromIniFile(k.section, k.key, k.defaultValue, KVNSettingsFile); }))
        return;
    const double number = rt::RoundHalfEven(SettingNumber(KVNSettingsFile, k.section, k.key, value));
    const qint16 used = qint16(std::clamp(number, double(lo), double(hi)));
    if (used != number)
        LogMessageToErrorFile(OutOfRangeLine("LoadKVNNWMData", KVNSettingsFile, k.section, k.key, value, lo, hi, used));
    global = used;
}

// [Main] ModuleCode must be exactly three digits: a module refuses any
// other code, so a wrong one is reported and the last good one kept.
void readModuleCode(QByteArray& code)
{
    const QByteArray value = ReadFromIniFile("Main", "ModuleCode", DefaultModuleConfirmationCode, KVNSettingsFile);
    const bool digits = value.size() == 3 && std::all_of(value.begin(), value.end(), [](char c) {
                            return c >= '0' && c <= '9';
                        });
    if (digits) {
        code = value;
        return;
    }
    LogError("LoadKVNNWMData: " + QByteArray(KVNSettingsFile) + " [Main] ModuleCode = \"" + MakeStringSafe(value)
             + "\" is not three digits; kept " + code);
}

} // namespace

KVNSettings& Settings()
{
    static KVNSettings settings;
    return settings;
}

qint16 OfflineTimeoutForCode(double code)
{
    // Code 7 is the set-up window's "30 minutes": the 1,800 s the operator
    // chose (older builds used 2,400 s). Code 8 is set only by hand.
    static constexpr qint16 seconds[] = {60, 90, 120, 180, 300, 600, 1200, 1800, 3600};
    for (int i = 0; i < 9; ++i) {
        if (code == i)
            return seconds[i];
    }
    return 60;
}

void LoadKVNNWMData()
{
    KVNSettings& s = Settings();
    // The host numbers nodes up to 4095: a base beyond the set-up window's
    // 2047 would leave the module's events nowhere to go.
    readInRange({"SetUp", "ZekAddress", "0"}, s.NodeBase, 0, MaxNodeBase);
    readWhole({"SetUp", "ZoneTexts", "1"}, s.ZoneTexts);
    readWhole({"SetUp", "Isolations", "1"}, s.Isolations);
    readWhole({"SetUp", "HVCReset", "0"}, s.HVCReset);
    readWhole({"SetUp", "Debug", "0"}, s.Debug);
    ReportingGuard("LoadKVNNWMData", Container::Module, "KVNNetManagerSubs")([&] {
        const QByteArray code = ReadFromIniFile("SetUp", "Timeout", "1", KVNSettingsFile);
        s.OfflineTimeout = OfflineTimeoutForCode(SettingNumber(KVNSettingsFile, "SetUp", "Timeout", code));
    });
    readWhole({"SetUp", "BasePort", "1471"}, s.BasePort, 1, 65534);
    readWhole({"SetUp", "AnalogTest", "0"}, s.AnalogTest);
    readWhole({"Tweaks", "Kickstart", "1"}, s.Kickstart);
    readModuleCode(s.ModuleConfirmationCode);
}

void LoadStatExclusions()
{
    std::array<bool, 256>& exclude = Settings().StatExclude;
    exclude.fill(false);
    const QByteArray list = ReadFromIniFile("HV", "StatExclude", "16,93,103,106,92,14,12,42,45,47", KVNSettingsFile)
                                .trimmed();
    if (list.isEmpty())
        return;
    for (const QByteArray& raw : list.split(',')) {
        const QByteArray part = raw.trimmed();
        if (part.isEmpty())
            continue;
        RunStep(
            [&] {
                const qint16 address = rt::CInt(rt::Val(part));
                if (address < 0 || address > 255)
                    rt::Raise(rt::ErrSubscript);
                exclude[address] = true;
                LogMyStuff("HVC Status IP Exclusion: " + QByteArray::number(address), true);
            },
            [&] {
                LogError("LoadStatExclusions: [HV] StatExclude part \"" + part
                         + "\" is not a panel status address from 0 to 255; skipped");
            });
    }
}

void LoadMaxNodes()
{
    qint32& maxNodes = Settings().MaxNodes;
    const QByteArray procedure = "KVNNWM Startup error";
    QByteArray value;
    double number = 0;
    const bool read = RunStep(
        [&] {
            value = ReadFromIniFile("Main", "MaxNodes", QByteArray::number(DefaultMaxNodes), KVNSettingsFile);
            number = rt::RoundHalfEven(rt::CDbl(value));
        },
        [&] {
            LogError(procedure + ": " + KVNSettingsFile + " [Main] MaxNodes = \"" + MakeStringSafe(value)
                     + "\" is not a number; " + QByteArray::number(DefaultMaxNodes) + " used");
        });
    maxNodes = DefaultMaxNodes;
    if (!read)
        return;
    if (!(number >= 1 && number <= HighestMaxNodes)) {
        LogMessageToErrorFile(
            OutOfRangeLine(procedure, KVNSettingsFile, "Main", "MaxNodes", value, 1, HighestMaxNodes, maxNodes));
        return;
    }
    maxNodes = qint32(number);
}
