#pragma once
// The node list window: one grid row per node. It fills its rows when it
// loads and redraws the rows in view whenever they may have been skipped
// (the registry and the window hooks write only rows in view): when the
// grid scrolls or grows and when labAction is set to "REFRESH".
#include "KVN_NWM/windows/WindowFlags.h"
#include "platform/grid/Grid.h"
#include "platform/label/Label.h"

#include <QWidget>

class frmKVNNodes : public QWidget {
    Q_OBJECT
public:
    // Grid columns; row n shows node n, row 0 is the heading.
    using Parts = NodesWindowParts;

    // Loading: sets NodesWindowOpen, fills one row per node and selects
    // the row of [Window] NodeRow. Made with new; closing unloads it (the
    // selected row goes back to [Window] NodeRow) and deletes it.
    explicit frmKVNNodes(QWidget* parent = nullptr);
    ~frmKVNNodes() override;

    // Shows a new node list that takes every click of the program until it
    // closes, and returns then.
    static void ShowModal();

    Grid* vsfNodes;
    // "REFRESH" redraws the rows in view.
    Label labAction;

    // Redraws the rows in view from the registry; rows of nodes not in use
    // are emptied.
    void RefreshVisibleRows();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showRow(qint32 row);
    void fillRow(qint32 node);
    void emptyRow(qint32 row);
    void unload();
};
