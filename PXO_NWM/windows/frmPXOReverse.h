#pragma once
// "Reverse Inputs": shows and edits which of a node's 128 inputs are
// reversed. A view over the reverse-inputs conversation, which talks to
// the node: the boxes wait (disabled) while the node is asked, show the
// node's flags when they come, and Apply sends the boxes and asks again.
#include "PXO_NWM/PXOReverseInputs.h"

#include <QDialog>
#include <array>

class QCheckBox;
class QPushButton;

class frmPXOReverse : public QDialog {
    Q_OBJECT
public:
    explicit frmPXOReverse(PXOReverseInputs& conversation, QWidget* owner = nullptr);
    ~frmPXOReverse() override;

    // The node whose flags are shown; set before the dialog is first shown.
    // While it is open the dialog stays with that node.
    qint16 NodeNumber = 0;

    std::array<QCheckBox*, PXOReverseInputs::Inputs> chkR{};
    QPushButton* cmdSet;    // "Set All"
    QPushButton* cmdClear;  // "Clear All"
    QPushButton* cmdApply;  // "Apply"
    QPushButton* cmdCancel; // "Cancel"

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void waiting();
    void showFlags(const PXOReverseInputs::Flags& flags);
    void setAll(bool reversed);
    void cmdApply_Click();
    void noResponse();
    void unload();

    PXOReverseInputs& conversation_;
    bool loaded_ = false;
};
