#pragma once
// The program set-up window "KVN Setup": the node offset, the event options,
// the debug log and the node time-out of [SetUp] in KVNMan.ini (the rules
// are KVN_NWM/KVNSetup.h). A double-click with Shift and Ctrl held on the
// invisible label in its top right corner opens the tweaks.
#include "KVN_NWM/KVNSetup.h"

#include <QDialog>
#include <QSet>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class frmKVNSetUP : public QDialog {
    Q_OBJECT
public:
    // Loading fills the boxes from KVNMan.ini, keeps the window on top and
    // sets SetupWindowOpen. Made with new; closing unloads and deletes it.
    explicit frmKVNSetUP(QWidget* parent = nullptr);
    ~frmKVNSetUP() override;

    // The loaded window, or nullptr.
    static frmKVNSetUP* Loaded();
    // Shows the window without waiting for it (brought forward when loaded).
    static void ShowModeless();
    // Unloads the window when it is loaded.
    static void Unload();

    void cmdApply_Click();
    void cmdClose_Click();
    void cmdCancel_Click();

    QComboBox* cboTimeout;
    QLineEdit* txtAddress;
    QCheckBox* chkZones;
    QCheckBox* chkIsolation;
    QCheckBox* chkHVC;
    QCheckBox* chkDebug;
    QPushButton* cmdApply;
    QPushButton* cmdClose;
    QPushButton* cmdCancel;
    QLabel* labTweak;

    // The node offset in force when the window loaded.
    qint16 OffsetAtOpen = 0;

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void txtAddress_Change();
    void unload();
    // A stored value its control could not show is written back as it was
    // unless the operator changed that control.
    void watchChanges();
    bool changed(const QObject* control) const { return changed_.contains(control); }
    qint16 checkToStore(const QCheckBox* box, qint16 shownAtLoad) const;

    int tweakShift_ = 0;
    SetupValues stored_;
    QSet<const QObject*> changed_;
};
