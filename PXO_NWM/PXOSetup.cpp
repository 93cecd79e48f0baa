#include "PXO_NWM/PXOSetup.h"

#include "PXO_NWM/PXOSettings.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/HostStatusFiles.h"
#include "common/Settings.h"
#include "platform/runtime/Numeric.h"

namespace {

constexpr qint16 Greyed = 2;

QByteArray stored(const char* key) { return ReadFromIniFile("Setup", key, "0", PXOSettingsFile); }

void write(const char* key, const QByteArray& value) { WriteToIniFile("SetUp", key, value, PXOSettingsFile); }

qint16 shown(const char* key)
{
    const QByteArray text = stored(key);
    const double value = rt::Val(text);
    if (value >= 0 && value <= Greyed)
        return rt::CInt(value);
    LogError("LoadPXONWMSetupData: [SetUp] " + QByteArray(key) + "=" + text + " cannot be shown");
    return PXOSetupValues::NotShown;
}

QByteArray checkText(qint16 value) { return QByteArray::number(value == PXOSetupValues::NotShown ? 0 : value); }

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
    guard([&] { write("Restart", checkText(v.Restart)); });
    guard([&] { write("LocText", checkText(v.LocText)); });
    guard([&] { write("Debug", checkText(v.Debug)); });
    guard(LoadPXONWMData);
    guard([] { ApplyNodeBase(PxoSettings().NodeBase); });
    guard(PassNWMDataToZEK1);
    guard(QueueOffsetNotice);
}

void CancelSetup() { ReportingGuard("cmdCancel_Click", Container::Form, "frmPXOSetUP")(QueueOffsetNotice); }
