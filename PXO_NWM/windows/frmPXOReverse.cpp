/*
 * Shows and changes one node's reversed inputs as a grid of check boxes, eight to a row. The
 * dialog starts out waiting with every control disabled. Its first showing opens the conversation
 * for NodeNumber, and the node's flags then fill and enable the boxes. Apply sends the ticked
 * boxes and waits again. The conversation closes once, through unload, on any close, on
 * destruction, or after the node fails to answer. The dialog is kept and reused by its owner, and
 * the next showing opens the conversation again.
 */
#include "PXO_NWM/windows/frmPXOReverse.h"

#include "common/windows/FormRoutines.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QPushButton>

namespace {
const QString Look = "QDialog { background: rgb(192, 192, 255); }"
                     "QPushButton { background: rgb(128, 128, 255); font-weight: bold; }";
}

frmPXOReverse::frmPXOReverse(PXOReverseInputs& conversation, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                         | Qt::WindowCloseButtonHint),
      conversation_(conversation)
{
    setWindowTitle("Reverse Inputs");
    setStyleSheet(Look);
    setFixedSize(Twips(6132), Twips(5652));
    for (int i = 0; i < PXOReverseInputs::Inputs; ++i) {
        auto* box = new QCheckBox(QString::number(i + 1), this);
        // A small face: "128" beside its box fits the box's narrow column.
        box->setFont(QFont("Arial", 8));
        // Column i % 8 and row i / 8. For example, box i = 9 (caption "10") sits at left 240 + 720
        // = 960 and top 180 + 300 = 480.
        PlaceControl(box, 240 + 720 * (i % 8), 180 + 300 * (i / 8), 612, 252);
        // Any change of a box, the node's reply included, makes Apply worth pressing.
        connect(box, &QCheckBox::toggled, this, [this] { cmdApply->setEnabled(true); });
        chkR[size_t(i)] = box;
    }
    auto button = [this](const char* caption, int left) {
        auto* b = new QPushButton(caption, this);
        PlaceControl(b, left, 5040, 1212, 372);
        return b;
    };
    cmdSet = button("Set All", 240);
    cmdClear = button("Clear All", 1560);
    cmdApply = button("Apply", 3360);
    cmdCancel = button("Cancel", 4680);
    connect(cmdSet, &QPushButton::clicked, this, [this] { setAll(true); });
    connect(cmdClear, &QPushButton::clicked, this, [this] { setAll(false); });
    connect(cmdApply, &QPushButton::clicked, this, &frmPXOReverse::cmdApply_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::close);
    connect(&conversation_, &PXOReverseInputs::FlagsReceived, this, &frmPXOReverse::showFlags);
    connect(&conversation_, &PXOReverseInputs::NoResponse, this, &frmPXOReverse::noResponse);
    // Nothing can be pressed until the node's flags arrive.
    waiting();
}

frmPXOReverse::~frmPXOReverse() { unload(); }

// The load: the first showing opens the conversation with the node; a
// later showing while open only brings the dialog forward.
void frmPXOReverse::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // loaded_ stays true until unload, so a later showing only brings the dialog forward.
    if (loaded_)
        return;
    loaded_ = true;
    CentreForm(this);
    MakeFormTopmost(this);
    waiting();
    if (!conversation_.Open(NodeNumber))
        NodeNumber = conversation_.NodeNumber();
}

void frmPXOReverse::closeEvent(QCloseEvent* event)
{
    unload();
    // QDialog's close only hides the dialog; its owner keeps it, and the next showing loads again.
    QDialog::closeEvent(event);
}

void frmPXOReverse::unload()
{
    // A close followed by destruction closes the conversation once.
    if (!loaded_)
        return;
    loaded_ = false;
    conversation_.Close();
}

void frmPXOReverse::waiting()
{
    // The casts give the list one element type. Set, Clear and Apply are turned off together with
    // every box.
    for (QWidget* w : {static_cast<QWidget*>(cmdSet), static_cast<QWidget*>(cmdClear),
                       static_cast<QWidget*>(cmdApply)})
        w->setEnabled(false);
    for (QCheckBox* box : chkR)
        box->setEnabled(false);
}

void frmPXOReverse::showFlags(const PXOReverseInputs::Flags& flags)
{
    // Flags that arrive after unload are dropped.
    if (!loaded_)
        return;
    for (int k = 0; k < PXOReverseInputs::Inputs; ++k) {
        chkR[size_t(k)]->setChecked(flags[size_t(k)]);
        chkR[size_t(k)]->setEnabled(true);
    }
    // Apply is not enabled here; the toggled signals of any boxes whose state changed enable it.
    cmdSet->setEnabled(true);
    cmdClear->setEnabled(true);
}

void frmPXOReverse::setAll(bool reversed)
{
    for (QCheckBox* box : chkR)
        box->setChecked(reversed);
    cmdApply->setEnabled(true);
}

void frmPXOReverse::cmdApply_Click()
{
    // Starts all false, then takes each box's state, so box k maps to flag k.
    PXOReverseInputs::Flags flags{};
    for (int k = 0; k < PXOReverseInputs::Inputs; ++k)
        flags[size_t(k)] = chkR[size_t(k)]->isChecked();
    // Controls stay disabled until the node's next FlagsReceived enables them.
    waiting();
    conversation_.Apply(flags);
}

void frmPXOReverse::noResponse()
{
    if (!loaded_)
        return;
    SystemMessageBox("No response from the node", 16, "REVERSE INPUTS");
    // close goes through closeEvent, which unloads and closes the conversation.
    close();
}
