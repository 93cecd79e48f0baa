#pragma once
// "TCP/IP Node Configuration and Status": the node table on a grid, with
// each node's live status and message count. A view over the node table
// and its supervision; the edit rules and the reset gate are
// PXO_NWM/PXONodeEdits.h. Made hidden at start-up and kept for the whole
// run: closing it only hides it, edits stay in the live table until Apply
// writes them or Cancel reads the file again.
#include <QWidget>

class Grid;
class PXONodeReset;
class PXONodeStatus;
class PXONodeTable;
class PXOReverseInputs;
class QPushButton;
class frmPXOResetNode;
class frmPXOReverse;

class frmPXONodes : public QWidget {
    Q_OBJECT
public:
    static constexpr char ColumnTemplate[] = "Node      |^000  |^000  |^000  |^000  |"
                                             "Location                                              |"
                                             "^Status              |<Messages ";

    frmPXONodes(PXONodeTable& table, PXONodeStatus& status, PXONodeReset& reset, PXOReverseInputs& reverse,
                QWidget* parent = nullptr);
    ~frmPXONodes() override;

    Grid* vsfNodes;
    QPushButton* cmdSort;
    QPushButton* cmdDelete;
    QPushButton* cmdReset;   // "Reset Node"
    QPushButton* cmdReverse; // "Reverse IP"
    QPushButton* cmdApply;
    QPushButton* cmdClose;
    QPushButton* cmdCancel;

    // The dialogs this window opens; made on first use, owned here.
    frmPXOResetNode& ResetDialog();
    frmPXOReverse& ReverseDialog();

    void SetButtons();
    void cmdSort_Click();
    void cmdDelete_Click();
    void cmdReset_Click();
    void cmdReverse_Click();
    void cmdApply_Click();
    void cmdClose_Click();
    void cmdCancel_Click();
    // Ctrl+Shift+R in the grid.
    void ResetShortcut();

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void paintRow(int row);
    bool isBeingEdited(int row, int col) const;
    void paintAll();
    void afterEdit(int row, int col);
    void openReset(const QByteArray& address, bool modal);

    PXONodeTable& table_;
    PXONodeStatus& status_;
    PXONodeReset& reset_;
    PXOReverseInputs& reverse_;
    frmPXOResetNode* resetDialog_ = nullptr;
    frmPXOReverse* reverseDialog_ = nullptr;
};
