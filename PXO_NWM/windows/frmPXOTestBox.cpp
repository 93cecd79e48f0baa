/*
 * A small window kept on top, with a node box and an input box, each with a spinner, and ON and
 * OFF buttons that raise a test input for the numbers shown. The boxes and the window's place are
 * read from and written back to the TestBox section of the PXO settings file. The file-scope
 * pointer loaded tracks the open instance; closing reports Presses, saves the boxes and place, and
 * clears loaded.
 */
#include "PXO_NWM/windows/frmPXOTestBox.h"

#include "PXO_NWM/PXOSettings.h"
#include "PXO_NWM/PXOTestInputs.h"
#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "common/Settings.h"
#include "common/WindowReports.h"
#include "common/windows/FormLook.h"
#include "common/windows/FormRoutines.h"
#include "common/windows/TestBoxControls.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

// One section holds both the box values and the window's place.
constexpr char Section[] = "TestBox";
// The spinners reach as far as a 16-bit node or input number.
constexpr int SpinnerMaximum = 32767;

frmPXOTestBox* loaded = nullptr;

// Returns defaultValue when the key is absent.
QByteArray setting(const char* key, const char* defaultValue)
{
    return ReadFromIniFile(Section, key, defaultValue, PXOSettingsFile);
}

void write(const char* key, const QByteArray& value) { WriteToIniFile(Section, key, value, PXOSettingsFile); }

QLabel* caption(const char* text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    QFont bold = label->font();
    bold.setBold(true);
    label->setFont(bold);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

frmPXOTestBox::frmPXOTestBox(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    ApplyFormLook(this);
    SetFormBrandIcon(this);
    setWindowTitle(QString::fromLatin1("TCP V2 Test Box v" + VersionText('.')));
    // Node and input start at 1 when the section has no keys yet; the spinners stop at
    // SpinnerMaximum.
    txtNode = SpinnerBox(setting("Node", "1"), SpinnerMaximum, updNode, this);
    txtIP = SpinnerBox(setting("Input", "1"), SpinnerMaximum, UpDown2, this);
    cmdOn = SwitchButton(true, this);
    cmdOFF = SwitchButton(false, this);
    auto* layout = new QHBoxLayout(this);
    layout->addWidget(caption("Node:", this));
    layout->addWidget(txtNode);
    layout->addWidget(updNode);
    layout->addWidget(caption("IP:", this));
    layout->addWidget(txtIP);
    layout->addWidget(UpDown2);
    layout->addWidget(cmdOn);
    layout->addWidget(cmdOFF);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(cmdOn, &QPushButton::clicked, this, &frmPXOTestBox::cmdOn_Click);
    connect(cmdOFF, &QPushButton::clicked, this, &frmPXOTestBox::cmdOFF_Click);

    // Placed after the layout has fixed the window's size.
    RestoreFormPlace(this, Section, PXOSettingsFile);
    MakeFormTopmost(this);
    loaded = this;
}

frmPXOTestBox::~frmPXOTestBox()
{
    // Cleared only when it still points at this window.
    if (loaded == this)
        loaded = nullptr;
}

frmPXOTestBox* frmPXOTestBox::Loaded() { return loaded; }

// Passes FormFocus::Keep, where the setup window passes FormFocus::Take.
void frmPXOTestBox::ShowModeless() { ShowSingleForm(loaded, [] { return new frmPXOTestBox; }, FormFocus::Keep); }

void frmPXOTestBox::Unload() { UnloadForm(loaded); }

void frmPXOTestBox::cmdOn_Click()
{
    // The box text goes as typed, converted to bytes, with the switch state and Presses.
    RaiseTestInput(DisplayToAnsi(txtNode->text()), DisplayToAnsi(txtIP->text()), true, Presses);
}

void frmPXOTestBox::cmdOFF_Click()
{
    RaiseTestInput(DisplayToAnsi(txtNode->text()), DisplayToAnsi(txtIP->text()), false, Presses);
}

void frmPXOTestBox::closeEvent(QCloseEvent* event)
{
    // The presses are reported before the boxes and place are saved.
    ReportTestPresses(Presses, "frmPXOTestBox");
    saveBoxes();
    if (loaded == this)
        loaded = nullptr;
    // Accepting lets the close go on, and with WA_DeleteOnClose the window is then deleted.
    event->accept();
}

void frmPXOTestBox::saveBoxes()
{
    // The guard carries the Form_Unload context for the place and for both key writes.
    const ReportingGuard guard("Form_Unload", Container::Form, "frmPXOTestBox");
    SaveFormPlace(this, Section, PXOSettingsFile, guard);
    guard([&] { write("Node", DisplayToAnsi(txtNode->text())); });
    guard([&] { write("Input", DisplayToAnsi(txtIP->text())); });
}
