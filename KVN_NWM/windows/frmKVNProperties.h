#pragma once
// "Node Properties": one node's data on three pages (Properties, Status,
// Module Options) in a two-column grid. The opening's rules (asking the
// module, what a change means, the restart at the end) are the
// NodePropertiesSession's; the window shows the registry and follows its
// signals, its refresh timer and labUpdate.
#include "KVN_NWM/NodePropertiesSession.h"
#include "platform/grid/Grid.h"
#include "platform/label/Label.h"

#include <QDialog>
#include <QTimer>

class QCheckBox;
class QLabel;
class QPushButton;
class QRadioButton;

class frmKVNProperties : public QDialog {
    Q_OBJECT
public:
    enum Page : qint16 { PageProperties = 0, PageStatus = 1, PageModuleOptions = 2 };
    // Rows of the Properties page (value in column 1), the status row of the
    // Status page, and the rows of the Module Options page.
    enum Row { RowNodeType = 3, RowReportedAddress = 5, RowOnlineStatus = 6, StatusPageStatusRow = 1 };
    enum OptionRow {
        RowDHCPName = 1,
        RowTCPPort = 7,
        RowListeningPort = 8,
        RowSiteName = 10,
        RowNodeName = 11,
        RowModuleTypeSetting = 12,
    };
    static constexpr int UpdateMs = 723;

    // Loading: sets PropertiesWindowOpen, shows the Properties page and asks
    // the module for its options. Made with new; closing unloads (the
    // restart when an option was changed) and deletes it.
    explicit frmKVNProperties(qint32 node, QWidget* parent = nullptr);
    ~frmKVNProperties() override;

    // Shows the window modal over its parent and returns when it has closed:
    // whether the node file must keep an edit (PropertiesDirty).
    static bool ShowModal(qint32 node, QWidget* owner);

    qint32 NodeNumber() const { return Session.NodeNumber; }
    NodePropertiesSession Session;
    // The page shown; change it with ShowPage.
    qint16 WindowMode = PageProperties;

    QRadioButton* optProps[3];
    Grid* vsfProps;
    QLabel* labEdit;
    QCheckBox* chkEchoBack;
    QCheckBox* chkApolloProtocal;
    QPushButton* cmdCancel;
    QTimer tmrUpdate;
    // A non-empty caption makes the window re-read its values, then the
    // caption is emptied again.
    Label labUpdate;

    void ShowPage(qint16 mode);
    // Rewrites the value cells of the page shown from the registry.
    void UpdateProperties();

private:
    void layOut();
    void subscribe();
    void setupWindow();
    void updateModuleOptions();
    void beforeEdit(int row, int col, bool& cancel);
    void afterEdit(int row, int col);
    void cellButtonClick(int row, int col);
    void tick();
    void unload();
    void showStatus(qint16 status);
    void showReported(Row row, const QByteArray& text);
    QList<QByteArray> propertiesValues() const;
    QList<QByteArray> statusValues() const;
    QList<QByteArray> moduleOptionValues() const;
    void setRowValues(const QList<QByteArray>& values);
};
