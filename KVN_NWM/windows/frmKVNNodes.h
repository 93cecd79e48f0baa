#pragma once
// The node list window: one grid row per node. Minimal for now: it loads,
// fills and refreshes its grid and keeps its open flag; the rest of the
// window comes with the configuration windows.
#include "KVN_NWM/windows/WindowFlags.h"
#include "platform/grid/Grid.h"
#include "platform/label/Label.h"

#include <QWidget>

class frmKVNNodes : public QWidget {
    Q_OBJECT
public:
    // Grid columns; row n shows node n, row 0 is the heading.
    using Parts = NodesWindowParts;

    // Loading: sets NodesWindowOpen and fills one row per node. Made with
    // new; closing unloads and deletes it.
    explicit frmKVNNodes(QWidget* parent = nullptr);
    ~frmKVNNodes() override;

    Grid* vsfNodes;
    // "REFRESH" redraws the rows in view.
    Label labAction;

    // Redraws the rows in view from the registry; rows of nodes not in use
    // are emptied.
    void RefreshVisibleRows();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void fillRow(qint32 node);
    void emptyRow(qint32 row);
    void unload();
};
