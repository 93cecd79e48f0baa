#pragma once
// "TCP v2 Setup": the base address and the Restart, LocText and Debug
// switches of Tandrel (the rules are PXO_NWM/PXOSetup.h). Apply writes and
// applies them; closing tells the host when the offset changed.
#include "PXO_NWM/PXOSetup.h"

#include <QDialog>
#include <QSet>

class QCheckBox;
class QLineEdit;
class QPushButton;

class frmPXOSetUP : public QDialog {
    Q_OBJECT
public:
    // Loading fills the boxes from PXOMan.ini, keeps the window on top and
    // sets SetupWindowOpen. Made with new; closing unloads and deletes it.
    explicit frmPXOSetUP(QWidget* parent = nullptr);
    ~frmPXOSetUP() override;

    static frmPXOSetUP* Loaded();
    // Shows the window without waiting for it (brought forward when loaded).
    static void ShowModeless();
    static void Unload();

    void cmdApply_Click();
    void cmdClose_Click();
    void cmdCancel_Click();

    QLineEdit* txtAddress;
    QCheckBox* chkRestart;
    QCheckBox* chkLocText;
    QCheckBox* chkDebug;
    QPushButton* cmdApply;
    QPushButton* cmdClose;
    QPushButton* cmdCancel;

    // The base address in force when the window loaded.
    qint16 OffsetAtOpen = 0;

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void txtAddress_Change();
    void unload();
    // A stored value its control could not show is written back as it was
    // unless the operator changed that control.
    void watchChanges();
    bool changed(const QObject* control) const { return changed_.contains(control); }
    qint16 checkToStore(const QCheckBox* box, qint16 shownAtLoad) const;

    PXOSetupValues stored_;
    QSet<const QObject*> changed_;
};
