/*
 * Builds the tweaks dialog from the current Settings(): the traffic box acts the moment it is
 * toggled, through SwitchTrafficLogging, while the kick-start box is stored by SaveKickstart only
 * when the dialog finishes.
 */
#include "KVN_NWM/windows/frmKVNTweaks.h"

#include "KVN_NWM/KVNSetup.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "common/windows/FormLook.h"
#include "common/windows/FormRoutines.h"

#include <QCheckBox>
#include <QPushButton>
#include <QVBoxLayout>

frmKVNTweaks::frmKVNTweaks(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint)
{
    setWindowTitle("KVN Tweaks");
    SetFormBrandIcon(this);
    chkTraffic = new QCheckBox("Enable Traffic Logging (temporary)", this);
    chkKickstart = new QCheckBox("Attempt module Kickstart before offline indication", this);
    cmdClose = new QPushButton("Close", this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(chkTraffic);
    layout->addWidget(chkKickstart);
    layout->addWidget(cmdClose, 0, Qt::AlignRight);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    cmdClose->setFixedSize(Twips(1212), Twips(372));
    ApplyFormLook(this);

    // Connected before the box is checked, so a setting already on raises toggled and runs
    // SwitchTrafficLogging(true) at load; an off setting raises nothing.
    connect(chkTraffic, &QCheckBox::toggled, this, [](bool on) { SwitchTrafficLogging(on); });
    if (Settings().TrafficLogging)
        chkTraffic->setChecked(true);
    chkKickstart->setChecked(Settings().Kickstart != 0);
    connect(cmdClose, &QPushButton::clicked, this, &QDialog::accept);
    // finished follows Close's accept and a title-bar close alike, so the kick-start choice is
    // saved either way.
    connect(this, &QDialog::finished, this, [this] { SaveKickstart(chkKickstart->isChecked()); });
    CentreForm(this);
    MakeFormTopmost(this);
}
