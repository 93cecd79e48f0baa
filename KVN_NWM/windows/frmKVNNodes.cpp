#include "KVN_NWM/windows/frmKVNNodes.h"

#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/KVNSettings.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/WindowFlags.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "platform/runtime/Numeric.h"

#include <QCloseEvent>
#include <QEventLoop>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

namespace {
ReportingGuard formGuard(const char* procedure) { return ReportingGuard(procedure, Container::Form, "frmKVNNodes"); }
} // namespace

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
    for (qint32 node = 1; node < vsfNodes->Rows(); ++node)
        showRow(node);
    formGuard("Form_Load")([this] {
        const qint32 row = rt::CLng(rt::Val(ReadFromIniFile("Window", "NodeRow", "1", KVNSettingsFile)));
        if (row >= 0 && row < vsfNodes->Rows())
            vsfNodes->SetRow(row);
    });

    vsfNodes->viewport()->installEventFilter(this);
    connect(vsfNodes->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { RefreshVisibleRows(); });
    connect(&labAction, &Label::Change, this, [this] {
        if (labAction.Caption() == "REFRESH")
            RefreshVisibleRows();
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
    formGuard("Form_Unload")([this] {
        if (vsfNodes->Row() >= 0)
            WriteToIniFile("Window", "NodeRow", QByteArray::number(vsfNodes->Row()), KVNSettingsFile);
    });
}

// Rows out of view may have missed updates; a grid that grows brings them in.
bool frmKVNNodes::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == vsfNodes->viewport() && event->type() == QEvent::Resize)
        RefreshVisibleRows();
    return QWidget::eventFilter(watched, event);
}

void frmKVNNodes::RefreshVisibleRows()
{
    for (qint32 node = 1; node < vsfNodes->Rows(); ++node) {
        if (vsfNodes->RowIsVisible(node))
            showRow(node);
    }
}

// The row filler: a node in use is drawn from the registry, any other row
// is emptied.
void frmKVNNodes::showRow(qint32 row)
{
    if (KVN().NodeInUse(row))
        fillRow(row);
    else
        emptyRow(row);
}

void frmKVNNodes::fillRow(qint32 node)
{
    const ReportingGuard guard = formGuard("fillRow");
    guard([&] {
        clsKVN& kvn = KVN();
        const QByteArray type = kvn.ModuleType(node);
        vsfNodes->SetTextMatrix(node, Parts::ColNode, QByteArray::number(node));
        vsfNodes->SetTextMatrix(node, Parts::ColSite, kvn.SiteName(node));
        vsfNodes->SetTextMatrix(node, Parts::ColName, kvn.NodeName(node));
        vsfNodes->SetTextMatrix(node, Parts::ColType, type.isEmpty() ? QByteArray() : "KVN:" + GetPanelTypeName(type));
        KVN().ShowStatus(node, *vsfNodes, node, Parts::ColStatus);
        vsfNodes->SetTextMatrix(node, Parts::ColReceived, kvn.RXmessagesString(node));
        vsfNodes->SetTextMatrix(node, Parts::ColAddress, kvn.ReportedAddress(node));
    });
}

void frmKVNNodes::emptyRow(qint32 row)
{
    const ReportingGuard guard = formGuard("emptyRow");
    guard([&] {
        for (int col = 0; col < Parts::ColCount; ++col)
            vsfNodes->SetTextMatrix(row, col, QByteArray());
        KVN().ShowStatus(row, *vsfNodes, row, Parts::ColStatus); // a free node paints as not evaluated
    });
}
