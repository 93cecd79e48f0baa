#include "KVN_NWM/windows/frmKVNProperties.h"

#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/WindowFlags.h"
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

    KVNWindowFlags& flags = WindowFlags();
    flags.PropertiesWindowOpen = true;
    flags.Properties = this;
    flags.PropertiesParts = {vsfProps, &labUpdate, &NodeNumber, &WindowMode};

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
    KVNWindowFlags& flags = WindowFlags();
    if (flags.Properties != this)
        return;
    flags.PropertiesWindowOpen = false;
    flags.Properties = nullptr;
    flags.PropertiesParts = {};
}

void frmKVNProperties::ShowPage(qint16 mode)
{
    WindowMode = mode;
    QList<QByteArray> names;
    if (mode == Parts::PageProperties)
        names = PropertiesRows;
    else if (mode == Parts::PageStatus)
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
        if (WindowMode == Parts::PageProperties) {
            const QByteArray type = kvn.ModuleType(node);
            values = {QByteArray::number(node), kvn.SiteName(node), kvn.NodeName(node),
                      type.isEmpty() ? QByteArray() : GetPanelTypeName(type), kvn.SerialNumber(node),
                      kvn.ReportedAddress(node), QByteArray(), kvn.RXmessagesString(node), kvn.TXmessagesString(node)};
        } else if (WindowMode == Parts::PageStatus) {
            values = {kvn.LastRXTimeString(node), QByteArray(), kvn.OnlineAtString(node), kvn.RXmessagesString(node),
                      kvn.TXmessagesString(node)};
        }
        for (int row = 0; row < values.size() && row < vsfProps->Rows(); ++row)
            vsfProps->SetTextMatrix(row, 1, values[row]);
        if (WindowMode == Parts::PageProperties)
            KVN().ShowStatus(node, *vsfProps, Parts::RowOnlineStatus, 1);
        else if (WindowMode == Parts::PageStatus)
            KVN().ShowStatus(node, *vsfProps, Parts::StatusPageStatusRow, 1);
    });
}
