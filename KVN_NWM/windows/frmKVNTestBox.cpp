#include "KVN_NWM/windows/frmKVNTestBox.h"

#include "KVN_NWM/KVNTestInputs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "common/Settings.h"
#include "common/WindowReports.h"
#include "common/windows/FormRoutines.h"
#include "platform/runtime/Numeric.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

constexpr char Section[] = "TestBox";
constexpr int InputTypes = 16;

frmKVNTestBox* loaded = nullptr;

QByteArray setting(const char* key, const char* defaultValue)
{
    return ReadFromIniFile(Section, key, defaultValue, KVNSettingsFile);
}

void write(const char* key, const QByteArray& value) { WriteToIniFile(Section, key, value, KVNSettingsFile); }

QLineEdit* box(const char* key, QWidget* parent)
{
    return new QLineEdit(AnsiToDisplay(setting(key, "1")), parent);
}

} // namespace

frmKVNTestBox::frmKVNTestBox(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QString::fromLatin1("KVN Test Box v" + VersionText('.')));
    txtNode = box("Node", this);
    txtZone = box("Zone", this);
    txtIP = box("Input", this);
    cboType = new QComboBox(this);
    for (int type = 0; type < InputTypes; ++type)
        cboType->addItem("Input Type " + QString::number(type));
    const double type = rt::Val(setting("Type", "0"));
    cboType->setCurrentIndex(type >= 0 && type < InputTypes ? int(type) : 0);
    cmdOn = new QPushButton("ON", this);
    cmdOFF = new QPushButton("OFF", this);
    auto* form = new QFormLayout;
    form->addRow("Node:", txtNode);
    form->addRow("Loop:", txtZone);
    form->addRow("IP:", txtIP);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cboType);
    buttons->addWidget(cmdOn);
    buttons->addWidget(cmdOFF);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    connect(cmdOn, &QPushButton::clicked, this, &frmKVNTestBox::cmdOn_Click);
    connect(cmdOFF, &QPushButton::clicked, this, &frmKVNTestBox::cmdOFF_Click);

    RestoreFormPlace(this, Section, KVNSettingsFile);
    MakeFormTopmost(this);
    loaded = this;
}

frmKVNTestBox::~frmKVNTestBox()
{
    if (loaded == this)
        loaded = nullptr;
}

frmKVNTestBox* frmKVNTestBox::Loaded() { return loaded; }

void frmKVNTestBox::ShowModeless() { ShowSingleForm(loaded, [] { return new frmKVNTestBox; }, FormFocus::Keep); }

void frmKVNTestBox::Unload() { UnloadForm(loaded); }

void frmKVNTestBox::press(bool active)
{
    if (RaiseTestInput(DisplayToAnsi(txtNode->text()), DisplayToAnsi(txtZone->text()), DisplayToAnsi(txtIP->text()),
                       cboType->currentIndex(), active))
        ++Presses;
}

void frmKVNTestBox::closeEvent(QCloseEvent* event)
{
    ReportTestPresses(Presses, "frmKVNTestBox");
    saveBoxes();
    if (loaded == this)
        loaded = nullptr;
    event->accept();
}

void frmKVNTestBox::saveBoxes()
{
    const ReportingGuard guard("Form_Unload", Container::Form, "frmKVNTestBox");
    SaveFormPlace(this, Section, KVNSettingsFile, guard);
    guard([&] { write("Node", DisplayToAnsi(txtNode->text())); });
    guard([&] { write("Zone", DisplayToAnsi(txtZone->text())); });
    guard([&] { write("Input", DisplayToAnsi(txtIP->text())); });
    guard([&] { write("Type", QByteArray::number(cboType->currentIndex())); });
}
