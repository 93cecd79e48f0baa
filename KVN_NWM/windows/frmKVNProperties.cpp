#include "KVN_NWM/windows/frmKVNProperties.h"

#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/OpenWindows.h"
#include "KVN_NWM/windows/WindowRefreshHooks.h"
#include "common/ErrorHandling.h"

#include <QVBoxLayout>

namespace {

// Row names of each page; the Module Options page has no rows yet.
const QList<QByteArray> PropertiesRows = {"Node Number", "Site Name",           "Node Name",     "Node Type",  "Serial Number",
                                          "Reported IP Address", "Online Status", "Frames Received", "Frames Sent"};
const QList<QByteArray> StatusRows = {"Last Frame", "Online Status", "Online Since", "Frames Received", "Frames Sent"};

} // namespace

frmKVNProperties::frmKVNProperties(QWidget* parent) : QDialog(parent), vsfProps(new Grid(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("KVN Node Properties");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(vsfProps);
    vsfProps->SetCols(2);

    WindowFlags().PropertiesWindowOpen = true;
    OpenWindows().Properties = this;
    subscribe();

    connect(&labUpdate, &Label::Change, this, [this] {
        if (labUpdate.Caption().isEmpty())
            return;
        UpdateProperties();
        labUpdate.SetCaption("");
    });
    connect(this, &QDialog::finished, this, [this] { unload(); });
}

frmKVNProperties::~frmKVNProperties() { unload(); }

void frmKVNProperties::unload()
{
    if (OpenWindows().Properties != this)
        return;
    WindowFlags().PropertiesWindowOpen = false;
    OpenWindows().Properties = nullptr;
}

// The registry's news of the node shown, painted at once.
void frmKVNProperties::subscribe()
{
    clsKVN& kvn = KVN();
    auto reread = [this](qint32 node) {
        if (node == NodeNumber)
            labUpdate.SetCaption("UPDATE");
    };
    connect(&kvn, &clsKVN::nodeCountersChanged, this, reread);
    connect(&kvn, &clsKVN::nodeValuesChanged, this, reread);
    connect(&kvn, &clsKVN::nodeStatusChanged, this, [this](qint32 node, qint16 status) {
        if (node == NodeNumber)
            showStatus(status);
    });
    // The poll's type goes into an empty type cell only; its address
    // replaces what the cell held.
    connect(&kvn, &clsKVN::nodeTypeReported, this, [this](qint32 node, const QByteArray& panelCode) {
        if (node == NodeNumber && WindowMode == PageProperties && !panelCode.isEmpty()
            && vsfProps->TextMatrix(RowNodeType, 1).isEmpty())
            showReported(RowNodeType, GetPanelTypeName(panelCode));
    });
    connect(&kvn, &clsKVN::nodeAddressReported, this, [this](qint32 node, const QByteArray& address) {
        if (node == NodeNumber && WindowMode == PageProperties && !address.isEmpty())
            showReported(RowReportedAddress, address);
    });
}

void frmKVNProperties::showStatus(qint16 status)
{
    if (WindowMode == PageProperties)
        ShowStatusInCell(*vsfProps, RowOnlineStatus, 1, status);
    else if (WindowMode == PageStatus)
        ShowStatusInCell(*vsfProps, StatusPageStatusRow, 1, status);
}

void frmKVNProperties::showReported(Row row, const QByteArray& text)
{
    ReportingGuard("UpdateWindowNodeType", Container::Module, "KVNNetManagerSubs")([&] {
        vsfProps->SetTextMatrix(row, 1, text);
    });
}

void frmKVNProperties::ShowPage(qint16 mode)
{
    WindowMode = mode;
    QList<QByteArray> names;
    if (mode == PageProperties)
        names = PropertiesRows;
    else if (mode == PageStatus)
        names = StatusRows;
    vsfProps->SetRows(int(names.size()));
    for (int row = 0; row < names.size(); ++row)
        vsfProps->SetTextMatrix(row, 0, names[row]);
    UpdateProperties();
}

void frmKVNProperties::UpdateProperties()
{
    const ReportingGuard guard("UpdateProperties", Container::Form, "frmKVNProperties");
    guard([&] {
        clsKVN& kvn = KVN();
        const qint32 node = NodeNumber;
        QList<QByteArray> values;
        if (WindowMode == PageProperties) {
            const QByteArray type = kvn.ModuleType(node);
            values = {QByteArray::number(node), kvn.SiteName(node), kvn.NodeName(node),
                      type.isEmpty() ? QByteArray() : GetPanelTypeName(type), kvn.SerialNumber(node),
                      kvn.ReportedAddress(node), QByteArray(), kvn.RXmessagesString(node), kvn.TXmessagesString(node)};
        } else if (WindowMode == PageStatus) {
            values = {kvn.LastRXTimeString(node), QByteArray(), kvn.OnlineAtString(node), kvn.RXmessagesString(node),
                      kvn.TXmessagesString(node)};
        }
        for (int row = 0; row < values.size() && row < vsfProps->Rows(); ++row)
            vsfProps->SetTextMatrix(row, 1, values[row]);
        if (WindowMode == PageProperties)
            ShowNodeStatus(kvn, node, *vsfProps, RowOnlineStatus, 1);
        else if (WindowMode == PageStatus)
            ShowNodeStatus(kvn, node, *vsfProps, StatusPageStatusRow, 1);
    });
}
