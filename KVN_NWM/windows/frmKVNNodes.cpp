#include "KVN_NWM/windows/frmKVNNodes.h"

#include "KVN_NWM/KVNNodeStatus.h"
#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/WindowFlags.h"
#include "common/ErrorHandling.h"

#include <QCloseEvent>
#include <QScrollBar>
#include <QVBoxLayout>

frmKVNNodes::frmKVNNodes(QWidget* parent) : QWidget(parent), vsfNodes(new Grid(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("KVN Nodes");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(vsfNodes);

    KVNWindowFlags& flags = WindowFlags();
    flags.NodesWindowOpen = true;
    flags.Nodes = this;
    flags.NodesParts.vsfNodes = vsfNodes;

    vsfNodes->SetCols(Parts::ColCount);
    vsfNodes->SetRows(KVN().MaxNodes() + 1);
    const char* headings[] = {"Node", "Site", "Name", "Type", "Status", "Received", "Address"};
    for (int col = 0; col < Parts::ColCount; ++col)
        vsfNodes->SetTextMatrix(0, col, headings[col]);
    for (qint32 node = 1; node <= KVN().MaxNodes(); ++node) {
        if (KVN().NodeInUse(node))
            fillRow(node);
        else
            emptyRow(node);
    }

    connect(vsfNodes->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { RefreshVisibleRows(); });
    connect(&labAction, &Label::Change, this, [this] {
        if (labAction.Caption() == "REFRESH")
            RefreshVisibleRows();
        labAction.SetCaption("");
    });
}

frmKVNNodes::~frmKVNNodes() { unload(); }

void frmKVNNodes::closeEvent(QCloseEvent* event)
{
    WindowFlags().PropertiesWindowOpen = false;
    unload();
    event->accept();
}

void frmKVNNodes::unload()
{
    KVNWindowFlags& flags = WindowFlags();
    if (flags.Nodes != this)
        return;
    flags.NodesWindowOpen = false;
    flags.Nodes = nullptr;
    flags.NodesParts = {};
}

void frmKVNNodes::RefreshVisibleRows()
{
    for (qint32 node = 1; node < vsfNodes->Rows(); ++node) {
        if (!vsfNodes->RowIsVisible(node))
            continue;
        if (KVN().NodeInUse(node))
            fillRow(node);
        else
            emptyRow(node);
    }
}

void frmKVNNodes::fillRow(qint32 node)
{
    const ReportingGuard guard("fillRow", Container::Form, "frmKVNNodes");
    guard([&] {
        clsKVN& kvn = KVN();
        const QByteArray type = kvn.ModuleType(node);
        vsfNodes->SetTextMatrix(node, Parts::ColNode, QByteArray::number(node));
        vsfNodes->SetTextMatrix(node, Parts::ColSite, kvn.SiteName(node));
        vsfNodes->SetTextMatrix(node, Parts::ColName, kvn.NodeName(node));
        vsfNodes->SetTextMatrix(node, Parts::ColType, type.isEmpty() ? QByteArray() : "KVN:" + GetPanelTypeName(type));
        KVNNodeStatus::ShowStatus(node, *vsfNodes, node, Parts::ColStatus);
        vsfNodes->SetTextMatrix(node, Parts::ColReceived, kvn.RXmessagesString(node));
        vsfNodes->SetTextMatrix(node, Parts::ColAddress, kvn.ReportedAddress(node));
    });
}

void frmKVNNodes::emptyRow(qint32 row)
{
    const ReportingGuard guard("emptyRow", Container::Form, "frmKVNNodes");
    guard([&] {
        for (int col = 0; col < Parts::ColCount; ++col)
            vsfNodes->SetTextMatrix(row, col, QByteArray());
        KVNNodeStatus::ShowStatus(row, *vsfNodes, row, Parts::ColStatus); // a free node paints as not evaluated
    });
}
