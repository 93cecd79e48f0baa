#include "KVN_NWM/windows/frmKVNTweaks.h"

#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Paths.h"

#include <QCheckBox>
#include <QFile>
#include <QVBoxLayout>

frmKVNTweaks::frmKVNTweaks(QWidget* parent) : QDialog(parent)
{
    setWindowTitle("KVN Tweaks");
    chkTraffic = new QCheckBox("Traffic logging", this);
    chkKickstart = new QCheckBox("Module kick-start", this);
    chkTraffic->setChecked(Settings().TrafficLogging);
    chkKickstart->setChecked(Settings().Kickstart != 0);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(chkTraffic);
    layout->addWidget(chkKickstart);
    connect(chkTraffic, &QCheckBox::toggled, this, [this](bool on) { chkTraffic_Click(on); });
    connect(this, &QDialog::finished, this, [this] { saveTweaks(); });
}

void frmKVNTweaks::chkTraffic_Click(bool on)
{
    if (on) {
        SilentStep([] {
            const QString log = rt::ResolvePath(TrafficLogFile);
            if (rt::FileLength(log) > TrafficLogRestartSize)
                QFile::remove(log);
        });
    }
    Settings().TrafficLogging = on;
}

void frmKVNTweaks::saveTweaks()
{
    const ReportingGuard guard("Form_Unload", Container::Form, "frmKVNTweaks");
    guard([&] { WriteToIniFile("Tweaks", "Kickstart", chkKickstart->isChecked() ? "1" : "0", KVNSettingsFile); });
    guard(LoadKVNNWMData);
}
