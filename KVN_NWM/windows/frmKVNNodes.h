#pragma once
// "KVN Node Configuration and Status": a table view over the registry, one
// row per node (NodeTableModel), which paints only the rows in view and
// follows the registry's signals by itself; the door to a node's
// properties, to discovery, to deleting a node and to restarting a module.
// labAction set to "REFRESH" reads every row again.
#include "KVN_NWM/windows/NodeTableModel.h"
#include "platform/label/Label.h"

#include <QTimer>
#include <QWidget>
#include <functional>

class QPushButton;
class QTableView;

class frmKVNNodes : public QWidget {
    Q_OBJECT
public:
    static constexpr int RestartButtonMs = 710;

    // Loading: sets NodesWindowOpen, selects the row of [Window] NodeRow and
    // starts the restart button's timer. Made with new; closing unloads it
    // (the selected row goes back to [Window] NodeRow) and deletes it.
    explicit frmKVNNodes(QWidget* parent = nullptr);
    ~frmKVNNodes() override;

    // Shows a new node list that takes every click of the program until it
    // closes, and returns then.
    static void ShowModal();

    // The module discovery window, run modal over the list until it
    // closes; the Discovery button is disabled while there is none.
    static std::function<void(QWidget* owner)>& DiscoveryWindow();

    NodeTableModel* Model;
    QTableView* vsfNodes;
    QPushButton* cmdProperties;
    QPushButton* cmdDelete;
    QPushButton* cmdDiscovery;
    QPushButton* cmdRestart;
    QPushButton* cmdClose;
    // Keeps Restart Module enabled exactly while the selected node is ONLINE.
    QTimer tmrRestartButton;
    // "REFRESH" reads every row again.
    Label labAction;

    // The discovery window is open: a close waits for it (ClosePending).
    bool WindowBusy = false;
    bool ClosePending = false;

    // The selected node, 0 for none.
    qint32 SelectedNode() const;
    void SelectNode(qint32 node);

    void cmdProperties_Click();
    void cmdDelete_Click();
    void cmdRestart_Click();
    void cmdDiscovery_Click();
    void tmrRestartButton_Timer();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void layOut();
    void unload();
};
