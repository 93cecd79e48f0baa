#pragma once
// "NODE RESET": resets one node on the operator's request. A view over the
// node reset: the button is held for 2 s after the frame went, or for 5 s
// after the operator saw that the node could not be reached, unless the
// dialog is closed first.
#include <QByteArray>
#include <QDialog>
#include <QTimer>

class PXONodeReset;
class QLabel;
class QPushButton;

class frmPXOResetNode : public QDialog {
    Q_OBJECT
public:
    static constexpr int AfterSendMs = 2000;
    static constexpr int AfterFailureMs = 5000;

    explicit frmPXOResetNode(PXONodeReset& reset, QWidget* owner = nullptr);

    // The node's dotted address; set before the dialog is shown.
    QByteArray sIP;

    QLabel* labadd;
    QPushButton* cmdReset;  // "ATTEMPT NODE RESET"
    QPushButton* cmdCancel; // "Close"
    QTimer tmrReset;

    void cmdReset_Click();

protected:
    void showEvent(QShowEvent* event) override;
    // However the dialog goes (Close, the close box, Esc), its reset goes
    // with it and the next opening starts with the button enabled.
    void hideEvent(QHideEvent* event) override;

private:
    PXONodeReset& reset_;
    bool pending_ = false; // this dialog's reset is under way
};
