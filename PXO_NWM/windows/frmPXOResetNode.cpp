/*
 * Resets the node at sIP on the operator's request. A click disables the button, marks the reset
 * as pending and asks PXONodeReset to send it. The ResetSent or ResetFailed signal for that
 * address ends the pending state and starts tmrReset, which enables the button again. Any hide
 * that is not spontaneous stops the timer, aborts the operator's resets and leaves the button
 * enabled for the next showing.
 */
#include "PXO_NWM/windows/frmPXOResetNode.h"

#include "PXO_NWM/PXONodeReset.h"
#include "common/windows/FormRoutines.h"

#include <QHideEvent>
#include <QLabel>
#include <QPushButton>

namespace {
const QString Look = "QDialog { background: rgb(192, 192, 255); }"
                     "QPushButton { background: rgb(192, 192, 255); }";
}

frmPXOResetNode::frmPXOResetNode(PXONodeReset& reset, QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                         | Qt::WindowCloseButtonHint),
      labadd(new QLabel(this)), cmdReset(new QPushButton("ATTEMPT NODE RESET", this)),
      cmdCancel(new QPushButton("Close", this)), reset_(reset)
{
    setWindowTitle("NODE RESET");
    setStyleSheet(Look);
    setFixedSize(Twips(4428), Twips(2760));
    labadd->setAlignment(Qt::AlignCenter);
    PlaceControl(labadd, 120, 120, 4080, 252);
    auto* label = new QLabel("Pressing the button below will attempt to reset the node at this address.", this);
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    PlaceControl(label, 120, 480, 4080, 492);
    QFont bold = cmdReset->font();
    bold.setBold(true);
    cmdReset->setFont(bold);
    PlaceControl(cmdReset, 600, 1080, 3120, 492);
    PlaceControl(cmdCancel, 1560, 1740, 1200, 372);
    cmdCancel->setAutoDefault(false);
    tmrReset.setSingleShot(true);
    connect(cmdReset, &QPushButton::clicked, this, &frmPXOResetNode::cmdReset_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::close);
    // The timer's only job is to enable the button again.
    connect(&tmrReset, &QTimer::timeout, this, [this] { cmdReset->setEnabled(true); });
    connect(&reset_, &PXONodeReset::ResetSent, this, [this](const QByteArray& address) {
        // Results for another address, or results that arrive when this dialog has no reset
        // pending (for example after a hide aborted it), are ignored.
        if (!pending_ || address != sIP)
            return;
        pending_ = false;
        tmrReset.start(AfterSendMs);
    });
    connect(&reset_, &PXONodeReset::ResetFailed, this, [this](const QByteArray& address) {
        if (!pending_ || address != sIP)
            return;
        pending_ = false;
        // The 5 s timer starts only after this message box call returns.
        SystemMessageBox("Unable to connect to " + sIP, 16, "CONNECTION FAILURE)");
        tmrReset.start(AfterFailureMs);
    });
}

void frmPXOResetNode::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    MakeFormTopmost(this);
    CentreForm(this);
    // Refreshed on every showing, because openReset may have changed sIP since the last one.
    labadd->setText(AnsiToDisplay("ADDRESS : " + sIP));
}

void frmPXOResetNode::cmdReset_Click()
{
    // Disabled before the request goes out, so a second click cannot start another reset while one
    // is pending.
    cmdReset->setEnabled(false);
    pending_ = true;
    reset_.ResetNode(sIP);
}

void frmPXOResetNode::hideEvent(QHideEvent* event)
{
    // A hide the window system makes (a minimised owner) is no closing.
    if (!event->spontaneous()) {
        tmrReset.stop();
        pending_ = false;
        // Stops any reset still under way, so a result that comes later finds nothing pending.
        reset_.AbortOperatorResets();
        cmdReset->setEnabled(true);
    }
    QDialog::hideEvent(event);
}
