/*
 * Builds a fixed-size, top-most test box whose node, loop and input boxes and type list start from
 * the [TestBox] keys. ON and OFF both go through press, which counts only the inputs
 * RaiseTestInput accepts. The file-level pointer loaded names the one open window: the constructor
 * sets it last, and closeEvent or the destructor clears it. Closing reports the count, writes the
 * place and fields back, and the window deletes itself.
 */
#include "KVN_NWM/windows/frmKVNTestBox.h"

#include "KVN_NWM/KVNTestInputs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "common/Settings.h"
#include "common/WindowReports.h"
#include "common/windows/FormLook.h"
#include "common/windows/FormRoutines.h"
#include "common/windows/TestBoxControls.h"
#include "platform/runtime/Numeric.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

namespace {

constexpr char Section[] = "TestBox";
constexpr int InputTypes = 16;
constexpr int NodeMaximum = 1000, LoopMaximum = 255, InputMaximum = 255;
constexpr int BoxWidth = 600; // twips: four digits of the 9.6-point face

// Cleared on close as well as on destruction, so Loaded returns nullptr from the moment the window
// closes.
frmKVNTestBox* loaded = nullptr;

QByteArray setting(const char* key, const char* defaultValue)
{
    return ReadFromIniFile(Section, key, defaultValue, KVNSettingsFile);
}

void write(const char* key, const QByteArray& value) { WriteToIniFile(Section, key, value, KVNSettingsFile); }

QLabel* caption(const char* text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    return label;
}

} // namespace

frmKVNTestBox::frmKVNTestBox(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    ApplyFormLook(this);
    SetFormBrandIcon(this);
    setWindowTitle(QString::fromLatin1("KVN Test Box v" + VersionText('.')));
    // Each box starts from its stored text and is capped by its maximum; the spinner named with it
    // is the one laid out beside it below.
    txtNode = SpinnerBox(setting("Node", "1"), NodeMaximum, updNode, this);
    txtZone = SpinnerBox(setting("Zone", "1"), LoopMaximum, UpDown1, this);
    txtIP = SpinnerBox(setting("Input", "1"), InputMaximum, UpDown2, this);
    QFont boxFont("Arial");
    boxFont.setPointSizeF(9.6);
    for (QLineEdit* box : {txtNode, txtZone, txtIP}) {
        box->setFont(boxFont);
        box->setFixedWidth(Twips(BoxWidth));
    }
    cboType = new QComboBox(this);
    for (int type = 0; type < InputTypes; ++type)
        cboType->addItem("Input Type " + QString::number(type));
    // The stored type is parsed and truncated: "3" or "3.7" selects Input Type 3, while "-1" or
    // "16" falls back to Input Type 0.
    const double type = rt::Val(setting("Type", "0"));
    cboType->setCurrentIndex(type >= 0 && type < InputTypes ? int(type) : 0);
    cmdOn = SwitchButton(true, this);
    cmdOFF = SwitchButton(false, this);

    auto* layout = new QGridLayout(this);
    layout->setSpacing(3);
    const struct {
        const char* caption;
        QLineEdit* box;
        QSpinBox* spinner;
    } fields[] = {{"Node:", txtNode, updNode}, {"Loop:", txtZone, UpDown1}, {"IP:", txtIP, UpDown2}};
    // Each field takes three columns of row 0, so Node fills 0 to 2, Loop 3 to 5 and IP 6 to 8,
    // and the spans of row 1 line up under them.
    int col = 0;
    for (const auto& field : fields) {
        layout->addWidget(caption(field.caption, this), 0, col++);
        layout->addWidget(field.box, 0, col++);
        layout->addWidget(field.spinner, 0, col++);
    }
    // The second line: the input type under the node, ON under the loop, OFF under the input.
    layout->addWidget(cboType, 1, 0, 1, 3);
    layout->addWidget(cmdOn, 1, 3, 1, 3);
    layout->addWidget(cmdOFF, 1, 6, 1, 3);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    connect(cmdOn, &QPushButton::clicked, this, &frmKVNTestBox::cmdOn_Click);
    connect(cmdOFF, &QPushButton::clicked, this, &frmKVNTestBox::cmdOFF_Click);

    RestoreFormPlace(this, Section, KVNSettingsFile);
    MakeFormTopmost(this);
    loaded = this;
}

// Clears loaded only when it still names this window, so a newer window's pointer is left alone.
frmKVNTestBox::~frmKVNTestBox()
{
    if (loaded == this)
        loaded = nullptr;
}

frmKVNTestBox* frmKVNTestBox::Loaded() { return loaded; }

void frmKVNTestBox::ShowModeless() { ShowSingleForm(loaded, [] { return new frmKVNTestBox; }, FormFocus::Keep); }

void frmKVNTestBox::Unload() { UnloadForm(loaded); }

// The boxes' display text is converted with DisplayToAnsi before it is handed on.
void frmKVNTestBox::press(bool active)
{
    if (RaiseTestInput(DisplayToAnsi(txtNode->text()), DisplayToAnsi(txtZone->text()), DisplayToAnsi(txtIP->text()),
                       cboType->currentIndex(), active))
        ++Presses;
}

// The count is reported before the keys are saved; accepting lets the close go ahead, and
// WA_DeleteOnClose then deletes the window.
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
    // The place and each key are separate guarded steps reported as Form_Unload of frmKVNTestBox,
    // so a failure is reported against its own step.
    const ReportingGuard guard("Form_Unload", Container::Form, "frmKVNTestBox");
    SaveFormPlace(this, Section, KVNSettingsFile, guard);
    guard([&] { write("Node", DisplayToAnsi(txtNode->text())); });
    guard([&] { write("Zone", DisplayToAnsi(txtZone->text())); });
    guard([&] { write("Input", DisplayToAnsi(txtIP->text())); });
    // Stored as the list index, which the constructor reads back as Type.
    guard([&] { write("Type", QByteArray::number(cboType->currentIndex())); });
}
