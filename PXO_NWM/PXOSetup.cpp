/*
 * Reads the ZekAddress text and the Restart, LocText and Debug switches from PXOMan.ini for the
 * set-up window, and writes them back on Apply before passing the base address on. Each Apply step
 * runs under one guard, so a failing step is reported and the next one still runs.
 */
#include "PXO_NWM/PXOSetup.h"

#include "PXO_NWM/PXOSettings.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/HostStatusFiles.h"
#include "common/Settings.h"
#include "common/WindowReports.h"

namespace {

// Passed to ShownSetupValue with each stored switch; the check values run 0, 1 and 2, and 2 shows
// greyed.
constexpr qint16 Greyed = 2;

QByteArray stored(const char* key) { return ReadFromIniFile("Setup", key, "0", PXOSettingsFile); }

void write(const char* key, const QByteArray& value) { WriteToIniFile("SetUp", key, value, PXOSettingsFile); }

qint16 shown(const char* key) { return ShownSetupValue(stored(key), Greyed, "LoadPXONWMSetupData", key); }

} // namespace

PXOSetupValues LoadPXONWMSetupData()
{
    PXOSetupValues v;
    v.ZekAddress = stored("ZekAddress");
    v.Restart = shown("Restart");
    v.LocText = shown("LocText");
    v.Debug = shown("Debug");
    return v;
}

void ApplySetup(const PXOSetupValues& v)
{
    const ReportingGuard guard = ReportingGuard::WithText("ApplySetup");
    guard([&] { write("ZekAddress", v.ZekAddress); });
    const auto writeShown = [&](const char* key, qint16 value) {
        // A NotShown value keeps its stored text rather than writing the marker over it.
        if (value != PXOSetupValues::NotShown)
            guard([&] { write(key, QByteArray::number(value)); });
    };
    writeShown("Restart", v.Restart);
    writeShown("LocText", v.LocText);
    writeShown("Debug", v.Debug);
    // The keys are written first, so the reread picks them up and NodeBase holds the new base
    // before ApplyNodeBase passes it on.
    guard(LoadPXONWMData);
    guard([] { ApplyNodeBase(PxoSettings().NodeBase); });
    guard(PassNWMDataToZEK1);
    guard(QueueOffsetNotice);
}

void CancelSetup() { ReportingGuard("cmdCancel_Click", Container::Form, "frmPXOSetUP")(QueueOffsetNotice); }
