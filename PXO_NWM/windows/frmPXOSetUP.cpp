/*
 * Builds the setup dialog, fills its address box and three check boxes from the stored setup
 * values, and records which controls the operator touches so that Apply writes untouched values
 * back exactly as loaded. A file-scope pointer holds the loaded instance, which ShowModeless makes
 * or brings forward. The title-bar close, the finished signal and destruction all call unload,
 * which acts only while this is the loaded instance, so the offset report and clearing
 * SetupWindowOpen happen once. Close applies and then closes; Cancel calls CancelSetup instead.
 */
#include "PXO_NWM/windows/frmPXOSetUP.h"

#include "PXO_NWM/PXONetManager.h"
#include "PXO_NWM/PXOSettings.h"
#include "common/WindowReports.h"
#include "common/windows/FormRoutines.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

namespace {

// The address box takes at most this many characters; a stored address longer than that is kept
// unless the box is edited (see cmdApply_Click).
constexpr int AddressLength = 4;
const QString Look = "QDialog { background: rgb(192, 192, 255); font: 7.8pt Arial; }"
                     "QLineEdit { background: rgb(128, 128, 255); color: white; }"
                     "QCheckBox { background: rgb(128, 128, 255); }"
                     "QPushButton { background: rgb(128, 128, 255); font-weight: bold; }";

// The open instance, or null; unload compares against it so that only the loaded window runs the
// closing steps.
frmPXOSetUP* loaded = nullptr;

} // namespace

frmPXOSetUP::frmPXOSetUP(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    // The object is deleted once it closes, so loaded must already be cleared by then; unload does
    // that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("TCP v2 Setup");
    setStyleSheet(Look);

    txtAddress = new QLineEdit(this);
    txtAddress->setMaxLength(AddressLength);
    chkRestart = new QCheckBox("Restart Nodes at Startup", this);
    chkLocText = new QCheckBox("Include Node Location Text in Alarm", this);
    chkDebug = new QCheckBox("Additional Tech Support Logging", this);
    cmdApply = new QPushButton("Apply", this);
    cmdClose = new QPushButton("Close", this);
    cmdCancel = new QPushButton("Cancel", this);

    auto* form = new QFormLayout;
    form->addRow("Base Address in ZEK1 (offset) :", txtAddress);
    form->setLabelAlignment(Qt::AlignRight);
    // The check boxes take whole rows with no label beside them.
    for (QCheckBox* box : {chkRestart, chkLocText, chkDebug})
        form->addRow(box);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button : {cmdApply, cmdClose, cmdCancel}) {
        // With autoDefault off, no button becomes the default one when it has focus.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    // Connected before the box is filled, so the clamp also runs on the loaded text.
    connect(txtAddress, &QLineEdit::textChanged, this, &frmPXOSetUP::txtAddress_Change);
    stored_ = LoadPXONWMSetupData();
    txtAddress->setText(AnsiToDisplay(stored_.ZekAddress));
    ShowCheckValue(chkRestart, stored_.Restart);
    ShowCheckValue(chkLocText, stored_.LocText);
    ShowCheckValue(chkDebug, stored_.Debug);
    // Watching begins only after the controls hold the stored values, so filling them is not taken
    // as an operator change; calling this before the fills would make Apply overwrite values the
    // controls cannot show.
    watchChanges();
    // Kept for CloseSetup, which is given both this and the base address in force at closing.
    OffsetAtOpen = PxoSettings().NodeBase;

    connect(cmdApply, &QPushButton::clicked, this, &frmPXOSetUP::cmdApply_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmPXOSetUP::cmdClose_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmPXOSetUP::cmdCancel_Click);
    // A dialog ended through done(), accept() or reject() also unloads.
    connect(this, &QDialog::finished, this, [this] { unload(); });
    // F1 reaches the window before the focused control, which never sees it.
    new QShortcut(QKeySequence(Qt::Key_F1), this, [] { ShowHelpContents(); });

    MakeFormTopmost(this);
    CentreForm(this);
    // Set last, after the window is built and placed.
    loaded = this;
    WindowHooks().SetupWindowOpen = true;
}

frmPXOSetUP::~frmPXOSetUP() { unload(); }

frmPXOSetUP* frmPXOSetUP::Loaded() { return loaded; }

void frmPXOSetUP::ShowModeless() { ShowSingleForm(loaded, [] { return new frmPXOSetUP; }, FormFocus::Take); }

void frmPXOSetUP::Unload() { UnloadForm(loaded); }

void frmPXOSetUP::txtAddress_Change() { ClampBaseAddressBox(txtAddress); }

void frmPXOSetUP::watchChanges()
{
    // Any edit marks the control, even one that puts back the loaded text.
    connect(txtAddress, &QLineEdit::textChanged, this, [this] { changed_.insert(txtAddress); });
    for (QCheckBox* box : {chkRestart, chkLocText, chkDebug})
        connect(box, &QCheckBox::stateChanged, this, [this, box] { changed_.insert(box); });
}

// A stored value of NotShown stays NotShown until the box is toggled; once it is toggled, or when
// the stored value was any other, the box's current value is written.
qint16 frmPXOSetUP::checkToStore(const QCheckBox* box, qint16 shownAtLoad) const
{
    if (shownAtLoad == PXOSetupValues::NotShown && !changed(box))
        return PXOSetupValues::NotShown;
    return CheckValue(box);
}

// A value the controls cannot show (a check value of 7, an address beyond
// the box or longer than it) stays as stored until the operator changes
// that control: Apply must not quietly turn it into what the control shows.
void frmPXOSetUP::cmdApply_Click()
{
    PXOSetupValues v;
    // An untouched address box writes the stored address, even one the box shortened or clamped.
    v.ZekAddress = changed(txtAddress) ? DisplayToAnsi(txtAddress->text()) : stored_.ZekAddress;
    v.Restart = checkToStore(chkRestart, stored_.Restart);
    v.LocText = checkToStore(chkLocText, stored_.LocText);
    v.Debug = checkToStore(chkDebug, stored_.Debug);
    ApplySetup(v);
}

void frmPXOSetUP::cmdClose_Click()
{
    // Close is Apply followed by closing.
    cmdApply_Click();
    close();
}

void frmPXOSetUP::cmdCancel_Click()
{
    CancelSetup();
    close();
}

void frmPXOSetUP::closeEvent(QCloseEvent* event)
{
    // Unloads before the base handling, which accepts the close and so leads to deletion.
    unload();
    QDialog::closeEvent(event);
}

// Every way of closing ends here once: the offset line and the transfer
// file are never skipped.
void frmPXOSetUP::unload()
{
    // Second and later calls, and calls on a window that is no longer the loaded one, stop here.
    if (loaded != this)
        return;
    loaded = nullptr;
    CloseSetup(OffsetAtOpen, PxoSettings().NodeBase, "frmPXOSetUP");
    WindowHooks().SetupWindowOpen = false;
}
