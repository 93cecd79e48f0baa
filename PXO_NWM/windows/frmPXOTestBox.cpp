#include "PXO_NWM/windows/frmPXOTestBox.h"

#include "PXO_NWM/PXOSettings.h"
#include "PXO_NWM/PXOTestInputs.h"
#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "common/Settings.h"
#include "common/WindowReports.h"
#include "common/windows/FormRoutines.h"
#include "platform/runtime/Numeric.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

constexpr char Section[] = "TestBox";
const QString Look = "frmPXOTestBox { background: rgb(192, 192, 255); }"
                     "QLabel { font: bold 7.8pt Arial; }"
                     "QPushButton { font: bold 7.8pt Arial; }";

frmPXOTestBox* loaded = nullptr;

QByteArray setting(const char* key, const char* defaultValue)
{
    return ReadFromIniFile(Section, key, defaultValue, PXOSettingsFile);
}

void write(const char* key, const QByteArray& value) { WriteToIniFile(Section, key, value, PXOSettingsFile); }

QLabel* caption(const char* text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

// A text box and its spinner: the spinner steps the box's number, and the
// box keeps whatever is typed.
QLineEdit* boxWithSpinner(const char* key, QSpinBox*& spinner, QWidget* parent)
{
    auto* box = new QLineEdit(AnsiToDisplay(setting(key, "1")), parent);
    box->setAlignment(Qt::AlignCenter);
    spinner = new QSpinBox(parent);
    spinner->setRange(0, 32767);
    spinner->setFixedWidth(18);
    spinner->setValue(rt::CInt(std::clamp(rt::Val(DisplayToAnsi(box->text())), 0.0, 32767.0)));
    QObject::connect(spinner, &QSpinBox::valueChanged, box, [box](int value) {
        if (rt::Val(DisplayToAnsi(box->text())) != value)
            box->setText(QString::number(value));
    });
    QObject::connect(box, &QLineEdit::textEdited, spinner, [box, spinner] {
        const QSignalBlocker quiet(spinner);
        spinner->setValue(rt::CInt(std::clamp(rt::Val(DisplayToAnsi(box->text())), 0.0, 32767.0)));
    });
    return box;
}

} // namespace

frmPXOTestBox::frmPXOTestBox(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("frmPXOTestBox");
    setStyleSheet(Look);
    SetFormBrandIcon(this);
    setWindowTitle(QString::fromLatin1("TCP V2 Test Box v" + VersionText('.')));
    txtNode = boxWithSpinner("Node", updNode, this);
    txtIP = boxWithSpinner("Input", UpDown2, this);
    cmdOn = new QPushButton("ON", this);
    cmdOn->setStyleSheet("background: rgb(255, 0, 0);");
    cmdOFF = new QPushButton("OFF", this);
    cmdOFF->setStyleSheet("background: rgb(0, 192, 0);");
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

    RestoreFormPlace(this, Section, PXOSettingsFile);
    MakeFormTopmost(this);
    loaded = this;
}

frmPXOTestBox::~frmPXOTestBox()
{
    if (loaded == this)
        loaded = nullptr;
}

frmPXOTestBox* frmPXOTestBox::Loaded() { return loaded; }

void frmPXOTestBox::ShowModeless() { ShowSingleForm(loaded, [] { return new frmPXOTestBox; }, FormFocus::Keep); }

void frmPXOTestBox::Unload() { UnloadForm(loaded); }

void frmPXOTestBox::cmdOn_Click()
{
    RaiseTestInput(DisplayToAnsi(txtNode->text()), DisplayToAnsi(txtIP->text()), true, Presses);
}

void frmPXOTestBox::cmdOFF_Click()
{
    RaiseTestInput(DisplayToAnsi(txtNode->text()), DisplayToAnsi(txtIP->text()), false, Presses);
}

void frmPXOTestBox::closeEvent(QCloseEvent* event)
{
    ReportTestPresses(Presses, "frmPXOTestBox");
    saveBoxes();
    if (loaded == this)
        loaded = nullptr;
    event->accept();
}

void frmPXOTestBox::saveBoxes()
{
    const ReportingGuard guard("Form_Unload", Container::Form, "frmPXOTestBox");
    SaveFormPlace(this, Section, PXOSettingsFile, guard);
    guard([&] { write("Node", DisplayToAnsi(txtNode->text())); });
    guard([&] { write("Input", DisplayToAnsi(txtIP->text())); });
}
