#pragma once
// The program set-up window "KVN Setup": the node offset, the event options,
// the debug log and the node time-out of [SetUp] in KVNMan.ini.
#include <QDialog>

class QCheckBox;
class QComboBox;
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

    // Writes the boxes to [SetUp], reloads the settings and hands the new
    // node offset to the host.
    void cmdApply_Click();
    // Apply, then close.
    void cmdClose_Click();
    // Closes without writing; the host still reads the offset again.
    void cmdCancel_Click();

    QLineEdit* txtAddress;
    QCheckBox* chkZoneTexts;
    QCheckBox* chkIsolations;
    QCheckBox* chkHVCReset;
    QCheckBox* chkDebug;
    QComboBox* cboTimeout;
    QPushButton* cmdTweaks;

private:
    void unload();
};
