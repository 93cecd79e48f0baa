#pragma once
// The node list window: a table view over the registry, one row per node
// (NodeTableModel), which paints only the rows in view and follows the
// registry's signals by itself. labAction set to "REFRESH" reads every row
// again.
#include "KVN_NWM/windows/NodeTableModel.h"
#include "platform/label/Label.h"

#include <QWidget>

class QTableView;

class frmKVNNodes : public QWidget {
    Q_OBJECT
public:
    // Loading: sets NodesWindowOpen and selects the row of [Window]
    // NodeRow. Made with new; closing unloads it (the selected row goes
    // back to [Window] NodeRow) and deletes it.
    explicit frmKVNNodes(QWidget* parent = nullptr);
    ~frmKVNNodes() override;

    // Shows a new node list that takes every click of the program until it
    // closes, and returns then.
    static void ShowModal();

    NodeTableModel* Model;
    QTableView* vsfNodes;
    // "REFRESH" reads every row again.
    Label labAction;

    // The selected node, 0 for none.
    qint32 SelectedNode() const;
    void SelectNode(qint32 node);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void unload();
};
