#pragma once
// The tweaks window, modal from the set-up window: the traffic log switch
// (never stored) and the kick-start tweak of [Tweaks] in KVNMan.ini.
#include <QDialog>

class QCheckBox;
class QPushButton;

class frmKVNTweaks : public QDialog {
    Q_OBJECT
public:
    // Loading shows the switches; with traffic logging on, its log's size
    // is checked at once, as a click would.
    explicit frmKVNTweaks(QWidget* parent = nullptr);

    QCheckBox* chkTraffic;
    QCheckBox* chkKickstart;
    QPushButton* cmdClose;
};
