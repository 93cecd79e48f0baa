/*
 * Reads and writes the set-up and tweaks keys of the KVN settings file for the set-up and tweaks
 * windows. Apply writes the edited values, then reloads every setting and passes the reloaded node
 * base on, so the later steps use what was stored.
 */
#include "KVN_NWM/KVNSetup.h"

#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/HostStatusFiles.h"
#include "common/Settings.h"
#include "platform/runtime/Paths.h"

#include <QFile>

namespace {

constexpr char Section[] = "SetUp";

QByteArray stored(const char* key, const char* defaultValue)
{
    return ReadFromIniFile("Setup", key, defaultValue, KVNSettingsFile);
}

void write(const char* key, const QByteArray& value) { WriteToIniFile(Section, key, value, KVNSettingsFile); }

// The highest value the control can show is passed on: 2 for the check values, 7 for the time-out
// list.
qint16 shown(const char* key, const char* defaultValue, qint16 highest)
{
    return ShownSetupValue(stored(key, defaultValue), highest, "LoadKVNNWMSetupData", key);
}

} // namespace

SetupValues LoadSetupValues()
{
    constexpr qint16 Greyed = 2;
    SetupValues v;
    v.ZekAddress = stored("ZekAddress", "0");
    v.ZoneTexts = shown("ZoneTexts", "1", Greyed);
    v.Isolations = shown("Isolations", "1", Greyed);
    v.HVCReset = shown("HVCReset", "0", Greyed);
    v.Debug = shown("Debug", "0", Greyed);
    v.Timeout = shown("Timeout", "1", SetupTimeoutEntries - 1);
    return v;
}

void ApplySetup(const SetupValues& v)
{
    const ReportingGuard guard = ReportingGuard::WithText("ApplySetup");
    guard([&] { write("ZekAddress", v.ZekAddress); });
    // A NotShown value leaves the stored text untouched rather than writing -1 over it.
    const auto writeShown = [&](const char* key, qint16 value) {
        if (value != SetupValues::NotShown)
            guard([&] { write(key, QByteArray::number(value)); });
    };
    writeShown("ZoneTexts", v.ZoneTexts);
    writeShown("Isolations", v.Isolations);
    writeShown("HVCReset", v.HVCReset);
    writeShown("Debug", v.Debug);
    writeShown("Timeout", v.Timeout);
    // The reload must follow the writes: the node base handed on next comes from Settings(), not
    // from the values passed in.
    guard(LoadKVNNWMData);
    guard([] { ApplyNodeBase(Settings().NodeBase); });
    guard(PassNWMDataToZEK1);
    guard(QueueOffsetNotice);
}

void CancelSetup() { ReportingGuard("cmdCancel_Click", Container::Form, "frmKVNSetUP")(QueueOffsetNotice); }

void SwitchTrafficLogging(bool on)
{
    if (on) {
        SilentStep([] {
            const QString log = rt::ResolvePath(TrafficLogFile);
            if (rt::FileLength(log) > TrafficLogRestartSize)
                QFile::remove(log);
        });
    }
    // The flag is set whether or not the oversized log could be removed.
    Settings().TrafficLogging = on;
}

void SaveKickstart(bool on)
{
    const ReportingGuard guard("Form_Unload", Container::Form, "frmKVNTweaks", true);
    // Written before the reload so that the reload reads the new value.
    guard([&] { WriteToIniFile("Tweaks", "Kickstart", on ? "1" : "0", KVNSettingsFile); });
    guard(LoadKVNNWMData);
}
