#include "KVN_NWM/windows/frmKVNSetUP.h"

#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/windows/frmKVNTweaks.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/HostStatusFiles.h"
#include "common/Settings.h"
#include "common/windows/FormRoutines.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Numeric.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr char Section[] = "SetUp";
constexpr int MaxNodeBase = 2047;
const char* const TimeoutEntries[] = {"60 seconds", "90 seconds", "2 minutes",  "3 minutes",
                                      "5 minutes",  "10 minutes", "20 minutes", "30 minutes"};

frmKVNSetUP* loaded = nullptr;

QByteArray setting(const char* key, const char* defaultValue)
{
    return ReadFromIniFile(Section, key, defaultValue, KVNSettingsFile);
}

void write(const char* key, const QByteArray& value) { WriteToIniFile(Section, key, value, KVNSettingsFile); }

QCheckBox* checkBox(const char* caption, const char* key, const char* defaultValue, QWidget* parent)
{
    auto* box = new QCheckBox(caption, parent);
    box->setChecked(rt::Val(setting(key, defaultValue)) != 0);
    return box;
}

QByteArray checkValue(const QCheckBox* box) { return box->isChecked() ? "1" : "0"; }

void queueOffsetNotice() { QueueHostMessage("VQ7:NWMOFFSET"); }

} // namespace

frmKVNSetUP::frmKVNSetUP(QWidget* parent) : QDialog(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("KVN Setup");

    txtAddress = new QLineEdit(AnsiToDisplay(setting("ZekAddress", "0")), this);
    txtAddress->setValidator(new QIntValidator(0, MaxNodeBase, txtAddress));
    chkZoneTexts = checkBox("Zone texts", "ZoneTexts", "1", this);
    chkIsolations = checkBox("Isolations", "Isolations", "1", this);
    chkHVCReset = checkBox("HVC reset", "HVCReset", "0", this);
    chkDebug = checkBox("Debug log", "Debug", "0", this);
    cboTimeout = new QComboBox(this);
    for (const char* entry : TimeoutEntries)
        cboTimeout->addItem(entry);
    const double code = rt::Val(setting("Timeout", "1"));
    cboTimeout->setCurrentIndex(code >= 0 && code < cboTimeout->count() ? int(code) : 0);

    auto* form = new QFormLayout;
    form->addRow("ZEK node address", txtAddress);
    form->addRow(chkZoneTexts);
    form->addRow(chkIsolations);
    form->addRow(chkHVCReset);
    form->addRow(chkDebug);
    form->addRow("Node time-out", cboTimeout);
    auto* apply = new QPushButton("Apply", this);
    auto* close = new QPushButton("Close", this);
    auto* cancel = new QPushButton("Cancel", this);
    cmdTweaks = new QPushButton("Tweaks", this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {apply, close, cancel, cmdTweaks})
        buttons->addWidget(b);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    connect(apply, &QPushButton::clicked, this, [this] { cmdApply_Click(); });
    connect(close, &QPushButton::clicked, this, [this] { cmdClose_Click(); });
    connect(cancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(cmdTweaks, &QPushButton::clicked, this, [this] { frmKVNTweaks(this).exec(); });
    connect(this, &QDialog::finished, this, [this] { unload(); });

    MakeFormTopmost(this);
    loaded = this;
    WindowFlags().SetupWindowOpen = true;
}

frmKVNSetUP::~frmKVNSetUP() { unload(); }

frmKVNSetUP* frmKVNSetUP::Loaded() { return loaded; }

void frmKVNSetUP::ShowModeless()
{
    frmKVNSetUP* window = loaded ? loaded : new frmKVNSetUP;
    window->show();
    window->raise();
    window->activateWindow();
}

void frmKVNSetUP::Unload()
{
    if (loaded)
        loaded->close();
}

void frmKVNSetUP::unload()
{
    if (loaded != this)
        return;
    loaded = nullptr;
    WindowFlags().SetupWindowOpen = false;
}

void frmKVNSetUP::cmdApply_Click()
{
    const ReportingGuard guard("cmdApply_Click", Container::Form, "frmKVNSetUP");
    guard([&] { write("ZekAddress", DisplayToAnsi(txtAddress->text())); });
    guard([&] { write("ZoneTexts", checkValue(chkZoneTexts)); });
    guard([&] { write("Isolations", checkValue(chkIsolations)); });
    guard([&] { write("HVCReset", checkValue(chkHVCReset)); });
    guard([&] { write("Debug", checkValue(chkDebug)); });
    guard([&] { write("Timeout", QByteArray::number(cboTimeout->currentIndex())); });
    guard(LoadKVNNWMData);
    guard([] { HostLink().AppliedNodeBase = Settings().NodeBase; });
    guard([] { halvex::SetupNWM(Settings().NodeBase); });
    guard(PassNWMDataToZEK1);
    guard(queueOffsetNotice);
}

void frmKVNSetUP::cmdClose_Click()
{
    cmdApply_Click();
    close();
}

void frmKVNSetUP::cmdCancel_Click()
{
    ReportingGuard("cmdCancel_Click", Container::Form, "frmKVNSetUP")(queueOffsetNotice);
    close();
}
