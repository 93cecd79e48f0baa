#include "KVN_NWM/windows/frmKVNNodes.h"

#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/OpenWindows.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Numeric.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QPointer>
#include <QTableView>
#include <QVBoxLayout>

namespace {
ReportingGuard formGuard(const char* procedure) { return ReportingGuard(procedure, Container::Form, "frmKVNNodes"); }
} // namespace

frmKVNNodes::frmKVNNodes(QWidget* parent)
    : QWidget(parent), Model(new NodeTableModel(KVN(), this)), vsfNodes(new QTableView(this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("KVN Nodes");
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(vsfNodes);
    vsfNodes->setModel(Model);
    vsfNodes->setSelectionBehavior(QAbstractItemView::SelectRows);
    vsfNodes->setSelectionMode(QAbstractItemView::SingleSelection);
    vsfNodes->verticalHeader()->hide();

    WindowFlags().NodesWindowOpen = true;
    OpenWindows().Nodes = this;

    formGuard("Form_Load")([this] {
        const qint32 row = rt::CLng(rt::Val(ReadFromIniFile("Window", "NodeRow", "1", KVNSettingsFile)));
        SelectNode(row);
    });
    connect(&labAction, &Label::Change, this, [this] {
        if (labAction.Caption() == "REFRESH")
            Model->Refresh();
        labAction.SetCaption("");
    });
}

frmKVNNodes::~frmKVNNodes() { unload(); }

void frmKVNNodes::ShowModal()
{
    QPointer<frmKVNNodes> window = new frmKVNNodes;
    window->setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    connect(window, &QObject::destroyed, &loop, &QEventLoop::quit);
    window->show();
    if (window)
        loop.exec();
}

qint32 frmKVNNodes::SelectedNode() const
{
    const QModelIndex current = vsfNodes->currentIndex();
    return current.isValid() ? NodeTableModel::NodeOfRow(current.row()) : 0;
}

void frmKVNNodes::SelectNode(qint32 node)
{
    const int row = NodeTableModel::RowOfNode(node);
    if (row >= 0 && row < Model->rowCount())
        vsfNodes->setCurrentIndex(Model->index(row, 0));
}

void frmKVNNodes::closeEvent(QCloseEvent* event)
{
    WindowFlags().PropertiesWindowOpen = false;
    unload();
    event->accept();
}

void frmKVNNodes::unload()
{
    if (OpenWindows().Nodes != this)
        return;
    WindowFlags().NodesWindowOpen = false;
    OpenWindows().Nodes = nullptr;
    formGuard("Form_Unload")([this] {
        const qint32 node = SelectedNode();
        if (node > 0)
            WriteToIniFile("Window", "NodeRow", QByteArray::number(node), KVNSettingsFile);
    });
}
