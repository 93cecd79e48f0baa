#pragma once
// The tweaks window, modal from the set-up window: the traffic log switch
// (never stored) and the kick-start tweak of [Tweaks] in KVNMan.ini.
#include <QDialog>

class QCheckBox;

class frmKVNTweaks : public QDialog {
    Q_OBJECT
public:
    explicit frmKVNTweaks(QWidget* parent = nullptr);

    // Past this size the traffic log is deleted when logging is switched on.
    static constexpr qint64 TrafficLogRestartSize = 19'990'000;

    QCheckBox* chkTraffic;
    QCheckBox* chkKickstart;

private:
    void chkTraffic_Click(bool on);
    // Writes [Tweaks] Kickstart and reloads the settings.
    void saveTweaks();
};
