/*
 * Runs the single KVN Setup dialog, whose open instance is kept in loaded. The constructor loads
 * the stored SetupValues into the controls, keeps a copy in stored_, and only then starts
 * recording which controls the operator touches. Apply builds new SetupValues from the controls,
 * but keeps any stored value that the operator left untouched. Close applies and then closes,
 * while Cancel calls CancelSetup before closing. Every close path reaches unload, which runs only
 * once per dialog and passes CloseSetup the node base from opening and the current one. Shift+Ctrl
 * on the small top-right label followed by a double-click opens the tweaks dialog.
 */
#include "KVN_NWM/windows/frmKVNSetUP.h"

#include "KVN_NWM/WindowFlags.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/windows/frmKVNTweaks.h"
#include "common/windows/FormLook.h"
#include "common/windows/FormRoutines.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

constexpr int AddressLength = 4;
constexpr int TweakLabelPixels = 17; // 252 twips
// The list index is the stored time-out code: index 0 is 60 seconds, and index 7 is 30 minutes.
const char* const TimeoutEntries[SetupTimeoutEntries] = {"60 seconds", "90 seconds", "2 minutes",  "3 minutes",
                                                         "5 minutes",  "10 minutes", "20 minutes", "30 minutes"};

// The open Setup dialog, or null when none is open; unload clears it.
frmKVNSetUP* loaded = nullptr;

// The list and the text box: mid-blue like the buttons, in white. Drawn by
// a style sheet with its own border: the style would draw the list's face pale.
void paintEntry(QWidget* entry)
{
    // QColor::name gives the button colour as a #rrggbb string for the style sheet.
    entry->setStyleSheet(QString("background: %1; color: white; border: 1px solid gray; padding: 1px 3px;")
                             .arg(QColor(FormButtonColour).name()));
}

} // namespace

frmKVNSetUP::frmKVNSetUP(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("KVN Setup");

    cboTimeout = new QComboBox(this);
    for (const char* entry : TimeoutEntries)
        cboTimeout->addItem(entry);
    txtAddress = new QLineEdit(this);
    txtAddress->setMaxLength(AddressLength);
    chkZones = new QCheckBox("Add Zone Numbers (if available)", this);
    chkIsolation = new QCheckBox("Automatically Populate Isolation List ", this);
    chkHVC = new QCheckBox("HV/Pearl/Brisley Global Reset", this);
    chkDebug = new QCheckBox("Additional Tech Support Logging", this);
    cmdApply = new QPushButton("Apply", this);
    cmdClose = new QPushButton("Close", this);
    cmdCancel = new QPushButton("Cancel", this);
    labTweak = new QLabel(this);
    // The label has no text; it is only a small click target pushed to the right by the stretch.
    labTweak->setFixedSize(TweakLabelPixels, TweakLabelPixels);

    auto* top = new QHBoxLayout;
    top->addStretch();
    top->addWidget(labTweak);
    auto* form = new QFormLayout;
    form->addRow("KVN Node Timeout", cboTimeout);
    form->addRow("Base Address in ZEK1 (offset) :", txtAddress);
    for (QCheckBox* box : {chkZones, chkIsolation, chkHVC, chkDebug})
        form->addRow(box);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {cmdApply, cmdClose, cmdCancel}) {
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(form);
    layout->addLayout(buttons);
    // With SetFixedSize the dialog takes its layout's size and cannot be resized.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    ApplyFormLook(this);
    paintEntry(cboTimeout);
    paintEntry(txtAddress);

    // Clamping is connected before the stored address is shown, so the loaded text is clamped too.
    connect(txtAddress, &QLineEdit::textChanged, this, &frmKVNSetUP::txtAddress_Change);
    stored_ = LoadSetupValues();
    txtAddress->setText(AnsiToDisplay(stored_.ZekAddress));
    ShowCheckValue(chkZones, stored_.ZoneTexts);
    ShowCheckValue(chkIsolation, stored_.Isolations);
    ShowCheckValue(chkHVC, stored_.HVCReset);
    ShowCheckValue(chkDebug, stored_.Debug);
    cboTimeout->setCurrentIndex(stored_.Timeout);
    // Changes are watched only after loading, so filling the controls does not count as an
    // operator change.
    watchChanges();
    // The node base is taken before anything is applied, so unload can compare it with the value
    // at closing.
    OffsetAtOpen = Settings().NodeBase;

    connect(cmdApply, &QPushButton::clicked, this, &frmKVNSetUP::cmdApply_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmKVNSetUP::cmdClose_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmKVNSetUP::cmdCancel_Click);
    connect(this, &QDialog::finished, this, [this] { unload(); });
    labTweak->installEventFilter(this);
    // F1 reaches the window before the focused control, which never sees it.
    new QShortcut(QKeySequence(Qt::Key_F1), this, [] { ShowHelpContents(); });

    MakeFormTopmost(this);
    CentreForm(this);
    loaded = this;
    // The window registers itself only after it is fully built and placed.
    WindowFlags().SetupWindowOpen = true;
}

frmKVNSetUP::~frmKVNSetUP() { unload(); }

frmKVNSetUP* frmKVNSetUP::Loaded() { return loaded; }

void frmKVNSetUP::ShowModeless() { ShowSingleForm(loaded, [] { return new frmKVNSetUP; }, FormFocus::Take); }

void frmKVNSetUP::Unload() { UnloadForm(loaded); }

void frmKVNSetUP::txtAddress_Change() { ClampBaseAddressBox(txtAddress); }

void frmKVNSetUP::watchChanges()
{
    connect(txtAddress, &QLineEdit::textChanged, this, [this] { changed_.insert(txtAddress); });
    connect(cboTimeout, &QComboBox::currentIndexChanged, this, [this] { changed_.insert(cboTimeout); });
    for (QCheckBox* box : {chkZones, chkIsolation, chkHVC, chkDebug})
        connect(box, &QCheckBox::stateChanged, this, [this, box] { changed_.insert(box); });
}

qint16 frmKVNSetUP::checkToStore(const QCheckBox* box, qint16 shownAtLoad) const
{
    // A check value the box could not show stays NotShown unless the operator touched the box. For
    // example, stored NotShown and untouched stays NotShown, while the same box clicked stores its
    // current state.
    if (shownAtLoad == SetupValues::NotShown && !changed(box))
        return SetupValues::NotShown;
    return CheckValue(box);
}

// A value the controls cannot show (a time-out of code 8, a check value of
// 7, an address beyond the box) stays as stored until the operator changes
// that control: Apply must not quietly turn it into what the control shows.
void frmKVNSetUP::cmdApply_Click()
{
    SetupValues v;
    // An untouched address keeps the stored bytes, even where the box clamped or converted what it
    // shows.
    v.ZekAddress = changed(txtAddress) ? DisplayToAnsi(txtAddress->text()) : stored_.ZekAddress;
    v.ZoneTexts = checkToStore(chkZones, stored_.ZoneTexts);
    v.Isolations = checkToStore(chkIsolation, stored_.Isolations);
    v.HVCReset = checkToStore(chkHVC, stored_.HVCReset);
    v.Debug = checkToStore(chkDebug, stored_.Debug);
    // No item is selected only while the stored time-out has none.
    v.Timeout = qint16(cboTimeout->currentIndex());
    ApplySetup(v);
}

void frmKVNSetUP::cmdClose_Click()
{
    // Close applies first, so it saves exactly what Apply would.
    cmdApply_Click();
    close();
}

void frmKVNSetUP::cmdCancel_Click()
{
    // Cancel still closes through unload, so CloseSetup runs after CancelSetup.
    CancelSetup();
    close();
}

void frmKVNSetUP::closeEvent(QCloseEvent* event)
{
    // closeEvent, finished and the destructor all call unload; the loaded check lets only the
    // first call act.
    unload();
    QDialog::closeEvent(event);
}

// Every way of closing ends here once: the offset line and the transfer
// file are never skipped.
void frmKVNSetUP::unload()
{
    if (loaded != this)
        return;
    loaded = nullptr;
    // CloseSetup receives the node base from opening and the current one, along with this form's
    // name.
    CloseSetup(OffsetAtOpen, Settings().NodeBase, "frmKVNSetUP");
    WindowFlags().SetupWindowOpen = false;
}

void frmKVNSetUP::keyPressEvent(QKeyEvent* event)
{
    // The brand icon is set again on every key press, before normal key handling.
    SetFormBrandIcon(this);
    QDialog::keyPressEvent(event);
}

bool frmKVNSetUP::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == labTweak) {
        const auto held = [](const QInputEvent* e) {
            const Qt::KeyboardModifiers m = e->modifiers();
            // Shift counts 1, Ctrl 2 and Alt 4; for example, Shift+Ctrl gives 3.
            return (m & Qt::ShiftModifier ? 1 : 0) + (m & Qt::ControlModifier ? 2 : 0) + (m & Qt::AltModifier ? 4 : 0);
        };
        // A double-click arrives after a press, so the modifiers read at that press decide it.
        // Only exactly Shift+Ctrl, without Alt, opens the tweaks dialog, which runs modally as a
        // temporary.
        if (event->type() == QEvent::MouseButtonPress)
            tweakShift_ = held(static_cast<QInputEvent*>(event));
        else if (event->type() == QEvent::MouseButtonDblClick && tweakShift_ == 3)
            frmKVNTweaks().exec();
    }
    // Events on the label are passed on and never consumed.
    return QDialog::eventFilter(watched, event);
}
