/*
 * Lists the registry's nodes in a read-only table backed by NodeTableModel, and acts on the
 * selected node through the Properties, Delete, Restart Module and Discovery buttons. A repeating
 * timer enables Restart Module only while the selected node's status column reads ONLINE.
 * Discovery is opened through the replaceable DiscoveryWindow hook, and a close requested while
 * that hook runs is held back and carried out afterwards. Loading selects the node stored under
 * [Window] NodeRow, and unloading writes the selected node back there. It also clears the window
 * flags and the OpenWindows entry.
 */
#include "KVN_NWM/windows/frmKVNNodes.h"

#include "KVN_NWM/KVNNodeCommands.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/OpenWindows.h"
#include "KVN_NWM/windows/frmKVNProperties.h"
#include "common/ErrorHandling.h"
#include "common/Settings.h"
#include "common/windows/FormRoutines.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/RuntimeError.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEventLoop>
#include <QHeaderView>
#include <QScrollBar>
#include <QPointer>
#include <QPushButton>
#include <QTableView>

namespace {

const QColor BackColour(192, 192, 255);
const QColor ButtonColour(128, 128, 255);
constexpr qint16 AnswerYes = 6;
constexpr qint16 AnswerOK = 1;

// Each call wraps one step in a ReportingGuard that carries the procedure's name and this form's
// name. Separate guards let the later steps of Form_Load still run.
ReportingGuard formGuard(const char* procedure) { return ReportingGuard(procedure, Container::Form, "frmKVNNodes"); }

void setHourglass(bool on)
{
    // The override cursor is a stack, so popping it first keeps at most one hourglass pushed
    // however often this is called.
    QApplication::restoreOverrideCursor();
    if (on)
        QApplication::setOverrideCursor(Qt::WaitCursor);
}

} // namespace

frmKVNNodes::frmKVNNodes(QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Model(new NodeTableModel(KVN(), this)), vsfNodes(new QTableView(this)),
      cmdProperties(new QPushButton("Properties", this)), cmdDelete(new QPushButton("Delete", this)),
      cmdDiscovery(new QPushButton("Discovery", this)), cmdRestart(new QPushButton("Restart Module", this)),
      cmdClose(new QPushButton("Close", this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("KVN Node Configuration and Status");
    layOut();
    formGuard("Form_Load")([this] { SetFormBrandIcon(this); });
    WindowFlags().NodesWindowOpen = true;
    OpenWindows().Nodes = this;

    formGuard("Form_Load")([this] {
        // The stored value is a node number, defaulting to "1". For example, NodeRow=3 with five
        // rows selects node 3, while 0 or 6 raises a subscript error inside the guard and leaves
        // nothing selected.
        const qint32 row = rt::CLng(rt::Val(ReadFromIniFile("Window", "NodeRow", "1", KVNSettingsFile)));
        if (row < 1 || row > Model->rowCount())
            rt::Raise(rt::ErrSubscript);
        SelectNode(row);
        vsfNodes->scrollTo(Model->index(NodeTableModel::RowOfNode(row), 0));
    });
    // Ticks every 710 ms until unload stops it.
    tmrRestartButton.setInterval(RestartButtonMs);
    tmrRestartButton.start();
    formGuard("Form_Load")([this] { CentreForm(this); });
}

frmKVNNodes::~frmKVNNodes() { unload(); }

std::function<void(QWidget*)>& frmKVNNodes::DiscoveryWindow()
{
    // Stays empty until something assigns it. An empty hook disables the Discovery button and
    // makes cmdDiscovery_Click do nothing.
    static std::function<void(QWidget*)> window;
    return window;
}

void frmKVNNodes::layOut()
{
    setFixedSize(Twips(11736), Twips(7404));
    PaintBack(this, BackColour);
    vsfNodes->setModel(Model);
    vsfNodes->setSelectionBehavior(QAbstractItemView::SelectRows);
    vsfNodes->setSelectionMode(QAbstractItemView::SingleSelection);
    vsfNodes->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vsfNodes->verticalHeader()->hide();
    // Rows are four pixels taller than the font.
    vsfNodes->verticalHeader()->setDefaultSectionSize(vsfNodes->fontMetrics().height() + 4);
    vsfNodes->setGeometry(Twips(120), Twips(120), width() - 2 * Twips(120), height() - Twips(840));
    // The padded headings give the columns' shares of the grid's width.
    const QFontMetrics metrics(vsfNodes->font());
    QList<int> widths;
    int total = 0;
    for (int col = 0; col < NodeTableModel::ColCount; ++col)
        total += widths.emplace_back(metrics.horizontalAdvance(NodeTableModel::PaddedHeading(col)) + 8);
    // Room is the grid's width minus the vertical scroll bar and 4 pixels of margin.
    const int room = vsfNodes->width() - vsfNodes->verticalScrollBar()->sizeHint().width() - 4;
    for (int col = 0; col < NodeTableModel::ColCount; ++col)
        vsfNodes->setColumnWidth(col, total > room ? widths[col] * room / total : widths[col]);
    vsfNodes->horizontalHeader()->setStretchLastSection(true);

    QFont bold("Arial", 8);
    bold.setBold(true);
    // The buttons stand 600 twips above the bottom edge. The first four are placed 1620 twips
    // apart from the left, and Close is aligned to the right edge.
    const int top = height() - Twips(600);
    int left = Twips(120);
    for (QPushButton* b : {cmdProperties, cmdDelete, cmdDiscovery, cmdRestart}) {
        b->setGeometry(left, top, Twips(1500), Twips(420));
        left += Twips(1620);
    }
    cmdClose->setGeometry(width() - Twips(1620), top, Twips(1500), Twips(420));
    for (QPushButton* b : {cmdProperties, cmdDelete, cmdDiscovery, cmdRestart, cmdClose}) {
        PaintBack(b, ButtonColour);
        b->setFont(bold);
    }
    cmdRestart->setEnabled(false);
    // Whether the hook is set is read only here, when the window is built.
    cmdDiscovery->setEnabled(bool(DiscoveryWindow()));

    connect(cmdProperties, &QPushButton::clicked, this, &frmKVNNodes::cmdProperties_Click);
    connect(vsfNodes, &QTableView::doubleClicked, this, &frmKVNNodes::cmdProperties_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &frmKVNNodes::cmdDelete_Click);
    connect(cmdRestart, &QPushButton::clicked, this, &frmKVNNodes::cmdRestart_Click);
    connect(cmdDiscovery, &QPushButton::clicked, this, &frmKVNNodes::cmdDiscovery_Click);
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    connect(&tmrRestartButton, &QTimer::timeout, this, &frmKVNNodes::tmrRestartButton_Timer);
    // A new selection waits for the next tick to offer a restart.
    connect(vsfNodes->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { cmdRestart->setEnabled(false); });
    connect(&labAction, &Label::Change, this, [this] {
        // The handler ignores an empty caption, which includes its own reset to "". A "REFRESH"
        // caption therefore refreshes the model once, and any other caption is simply cleared.
        if (labAction.Caption().isEmpty())
            return;
        if (labAction.Caption() == "REFRESH")
            Model->Refresh();
        labAction.SetCaption("");
    });
}

void frmKVNNodes::ShowModal()
{
    // A QPointer is needed because the window deletes itself on close. If it is already gone after
    // show, the loop is skipped rather than waiting for a destroyed signal that has already fired.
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
    // Maps the current row to its node through NodeTableModel, or returns 0 when there is no
    // current index.
    return current.isValid() ? NodeTableModel::NodeOfRow(current.row()) : 0;
}

void frmKVNNodes::SelectNode(qint32 node)
{
    const int row = NodeTableModel::RowOfNode(node);
    // A node whose row falls outside the model is ignored, and the selection stays as it was.
    if (row >= 0 && row < Model->rowCount())
        vsfNodes->setCurrentIndex(Model->index(row, 0));
}

void frmKVNNodes::cmdProperties_Click()
{
    const qint32 node = SelectedNode();
    // The node may be 0 when no row is selected. The registry saves the node and announces the
    // change only when the dialog reports its session as dirty.
    const bool dirty = frmKVNProperties::ShowModal(node, this);
    if (!dirty)
        return;
    formGuard("cmdProperties_Click")([node] {
        KVN().SaveKVNNode(node);
        // nodeValuesChanged lets listeners such as the model and other windows repaint this node.
        emit KVN().nodeValuesChanged(node);
    });
}

void frmKVNNodes::cmdDelete_Click()
{
    const qint32 node = SelectedNode();
    if (node < 1)
        return;
    const QByteArray n = QByteArray::number(node);
    const qint16 answer = SystemMessageBox("Are you sure you want to remove node " + n
                                               + "?\r\n\r\nAll settings for this node will be deleted and\r\n"
                                                 "no more events will be accepted from this node!",
                                           52, "NODE REMOVAL");
    // DeleteNode runs only on Yes (6).
    if (answer == AnswerYes)
        formGuard("cmdDelete_Click")([node] { DeleteNode(node); });
}

void frmKVNNodes::cmdRestart_Click()
{
    const qint32 node = SelectedNode();
    if (node < 1)
        return;
    // For module types that RestartMayLeaveEvents flags, the restart waits for the operator's OK
    // (1).
    if (RestartMayLeaveEvents(KVN().ModuleType(node))) {
        const qint16 answer = SystemMessageBox("Any existing events from this module may stick after the restart\r\n"
                                               "and need to be cleared manually",
                                               65, "Module Restart");
        if (answer != AnswerOK)
            return;
    }
    formGuard("cmdRestart_Click")([node] { RestartModule(node); });
}

void frmKVNNodes::cmdDiscovery_Click()
{
    if (!DiscoveryWindow())
        return;
    cmdDiscovery->setEnabled(false);
    ClosePending = false;
    // While this flag is set, closeEvent defers any close instead of carrying it out.
    WindowBusy = true;
    QPointer<frmKVNNodes> self(this);
    formGuard("cmdDiscovery_Click")([this] { DiscoveryWindow()(this); });
    // The hook runs a modal window, so this one may have been deleted during it. The QPointer
    // stops any further use of it in that case.
    if (!self)
        return;
    formGuard("cmdDiscovery_Click")([this] { MakeFormTopmost(this); });
    WindowBusy = false;
    cmdDiscovery->setEnabled(true);
    // Close is re-enabled here because a deferred close disabled it.
    cmdClose->setEnabled(true);
    if (ClosePending)
        close();
}

void frmKVNNodes::tmrRestartButton_Timer()
{
    const qint32 node = SelectedNode();
    if (node < 1)
        return;
    // With nothing selected, the button keeps its state; currentChanged has already disabled it.
    cmdRestart->setEnabled(Model->Text(node, NodeTableModel::ColStatus) == "ONLINE");
}

// While the discovery window is open a close is remembered and carried out
// when it has closed.
void frmKVNNodes::closeEvent(QCloseEvent* event)
{
    if (WindowBusy) {
        ClosePending = true;
        cmdClose->setEnabled(false);
        setHourglass(true);
        // The close is ignored here. cmdDiscovery_Click closes the window again once discovery
        // returns.
        event->ignore();
        return;
    }
    setHourglass(false);
    // The properties flag is cleared here as well.
    WindowFlags().PropertiesWindowOpen = false;
    unload();
    event->accept();
}

void frmKVNNodes::unload()
{
    // OpenWindows().Nodes is cleared below, so this body runs only once across closeEvent and the
    // destructor.
    if (OpenWindows().Nodes != this)
        return;
    tmrRestartButton.stop();
    WindowFlags().NodesWindowOpen = false;
    OpenWindows().Nodes = nullptr;
    formGuard("Form_Unload")([this] {
        const qint32 node = SelectedNode();
        // Only a real selection is stored, so closing with nothing selected keeps the previous
        // NodeRow.
        if (node > 0)
            WriteToIniFile("Window", "NodeRow", QByteArray::number(node), KVNSettingsFile);
    });
}
