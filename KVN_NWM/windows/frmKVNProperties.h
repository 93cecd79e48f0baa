#pragma once
// The node properties window. Minimal for now: its pages show the node's
// values from the registry and follow the registry's signals and labUpdate.
#include "platform/grid/Grid.h"
#include "platform/label/Label.h"

#include <QDialog>

class frmKVNProperties : public QDialog {
    Q_OBJECT
public:
    enum Page : qint16 { PageProperties = 0, PageStatus = 1, PageModuleOptions = 2 };
    // Rows of the Properties page (value in column 1), and the status row
    // of the Status page.
    enum Row { RowNodeType = 3, RowReportedAddress = 5, RowOnlineStatus = 6, StatusPageStatusRow = 1 };

    // Loading: sets PropertiesWindowOpen. Made with new; closing unloads
    // and deletes it.
    explicit frmKVNProperties(QWidget* parent = nullptr);
    ~frmKVNProperties() override;

    // The node shown, set before the window is shown.
    qint32 NodeNumber = 0;
    // The page shown; change it with ShowPage.
    qint16 WindowMode = PageProperties;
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
    void subscribe();
    void showStatus(qint16 status);
    void showReported(Row row, const QByteArray& text);
};
