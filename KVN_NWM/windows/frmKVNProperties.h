#pragma once
// The node properties window. Minimal for now: its pages show the node's
// values from the registry and follow labUpdate; its open flag and the
// public values the core reads are in place.
#include "KVN_NWM/windows/WindowFlags.h"
#include "platform/grid/Grid.h"
#include "platform/label/Label.h"

#include <QDialog>

class frmKVNProperties : public QDialog {
    Q_OBJECT
public:
    // Pages, and the rows the rest of the program writes into.
    using Parts = PropertiesWindowParts;

    // Loading: sets PropertiesWindowOpen. Made with new; closing unloads
    // and deletes it.
    explicit frmKVNProperties(QWidget* parent = nullptr);
    ~frmKVNProperties() override;

    // The node shown, set before the window is shown.
    qint32 NodeNumber = 0;
    // The page shown; change it with ShowPage.
    qint16 WindowMode = Parts::PageProperties;
    // A module option was set while the window was open.
    bool NeedReboot = false;

    Grid* vsfProps;
    // A non-empty caption makes the window re-read its values, then the
    // caption is emptied again.
    Label labUpdate;

    void ShowPage(qint16 mode);
    // Rewrites the value cells of the page shown from the registry.
    void UpdateProperties();

private:
    void unload();
};
