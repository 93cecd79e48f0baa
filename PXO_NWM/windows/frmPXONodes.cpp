/*
 * Shows the node table as an editable grid and keeps the grid in step with it. The grid has one
 * caption row (row 0, merged) above PXONodeTable::Rows node rows. The table's RowChanged and
 * TableReplaced signals repaint rows, and each finished edit goes through pxonodes::EditedText
 * into the table before the grid is rewritten from it. Delete, Reset and Reverse are enabled by
 * pxonodes::SetButtons for the current row, and each click checks that rule again. Reset and
 * Reverse open child dialogs that are made on first use and reused afterwards. Showing and hiding
 * the window set status_.MessagesShown.
 */
#include "PXO_NWM/windows/frmPXONodes.h"

#include "PXO_NWM/PXONodeEdits.h"
#include "PXO_NWM/PXONodeStatus.h"
#include "PXO_NWM/PXONodeTable.h"
#include "PXO_NWM/windows/frmPXOResetNode.h"
#include "PXO_NWM/windows/frmPXOReverse.h"
#include "common/ErrorHandling.h"
#include "common/windows/FormRoutines.h"
#include "platform/grid/Grid.h"
#include "platform/runtime/Numeric.h"

#include <QCloseEvent>
#include <QHeaderView>
#include <QKeyEvent>
#include <QPushButton>

namespace {
const QString Look = "frmPXONodes { background: rgb(192, 192, 255); }"
                     "QPushButton { background: rgb(128, 128, 255); font: bold 7.8pt Arial; }";

// Every guarded step is tagged with its procedure name and this form's name.
ReportingGuard guardOf(const char* procedure) { return ReportingGuard(procedure, Container::Form, "frmPXONodes"); }

struct StatusLook {
    QColor back, fore;
};
// The Status cell's colours follow its text; a blank status is white.
StatusLook lookOf(const QByteArray& status)
{
    // The text must match exactly: "ONLINE" gives green with black text, "OFFLINE" gives red with
    // white text, and anything else ("online", blank) gives white with black text.
    if (status == "ONLINE")
        return {QColor(0, 255, 0), Qt::black};
    if (status == "OFFLINE")
        return {QColor(255, 0, 0), Qt::white};
    return {Qt::white, Qt::black};
}
} // namespace

frmPXONodes::frmPXONodes(PXONodeTable& table, PXONodeStatus& status, PXONodeReset& reset, PXOReverseInputs& reverse,
                         QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint
                          | Qt::WindowCloseButtonHint),
      table_(table), status_(status), reset_(reset), reverse_(reverse)
{
    setWindowTitle("TCP/IP Node Configuration and Status");
    setObjectName("frmPXONodes");
    setStyleSheet(Look);
    setFixedSize(Twips(9756), Twips(7404));

    vsfNodes = new Grid(this);
    PlaceControl(vsfNodes, 120, 120, 9492, 6612);
    vsfNodes->SetFontName("Arial");
    vsfNodes->SetFontSize(9);
    vsfNodes->SetFormatString(ColumnTemplate);
    // One row more than the table has, for the caption in row 0.
    vsfNodes->SetRows(PXONodeTable::Rows + 1);
    vsfNodes->SetFixedRows(1);
    vsfNodes->SetMergeCells(1);
    vsfNodes->SetMergeRow(0, true);
    // Octet1 through Octet4 inclusive are the four "^000" address columns of ColumnTemplate, and
    // each takes the octet edit mask.
    for (int col = PXONodeTable::Octet1; col <= PXONodeTable::Octet4; ++col)
        vsfNodes->SetColEditMask(col, pxonodes::OctetEditMask);
    vsfNodes->horizontalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // The last column, Messages, takes whatever width is left.
    vsfNodes->horizontalHeader()->setStretchLastSection(true);
    vsfNodes->SetEditable(true);

    // All buttons sit on one line at top 6900 with the same size; only the left edge differs.
    auto button = [this](const char* caption, int left) {
        auto* b = new QPushButton(caption, this);
        b->setAutoDefault(false);
        PlaceControl(b, left, 6900, 1092, 372);
        return b;
    };
    cmdSort = button("Sort", 120);
    cmdDelete = button("Delete", 1320);
    cmdReset = button("Reset Node", 2520);
    cmdReverse = button("Reverse IP", 3720);
    cmdApply = button("Apply", 6120);
    cmdClose = button("Close", 7320);
    cmdCancel = button("Cancel", 8520);
    connect(cmdSort, &QPushButton::clicked, this, &frmPXONodes::cmdSort_Click);
    connect(cmdDelete, &QPushButton::clicked, this, &frmPXONodes::cmdDelete_Click);
    connect(cmdReset, &QPushButton::clicked, this, &frmPXONodes::cmdReset_Click);
    connect(cmdReverse, &QPushButton::clicked, this, &frmPXONodes::cmdReverse_Click);
    connect(cmdApply, &QPushButton::clicked, this, &frmPXONodes::cmdApply_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmPXONodes::cmdClose_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &frmPXONodes::cmdCancel_Click);

    connect(vsfNodes, &Grid::BeforeEdit, this,
            [](int, int col, bool& cancel) { cancel = cancel || !pxonodes::MayEdit(col); });
    connect(vsfNodes, &Grid::AfterEdit, this, &frmPXONodes::afterEdit);
    // Moving to another cell changes which row the button rules look at.
    connect(vsfNodes->selectionModel(), &QItemSelectionModel::currentChanged, this, &frmPXONodes::SetButtons);
    // Lets eventFilter see the grid's keys, for the reset shortcut.
    vsfNodes->installEventFilter(this);
    connect(&table_, &PXONodeTable::RowChanged, this, &frmPXONodes::paintRow);
    connect(&table_, &PXONodeTable::TableReplaced, this, &frmPXONodes::paintAll);

    paintAll();
    MakeFormTopmost(this);
    SetButtons();
}

frmPXONodes::~frmPXONodes() { status_.MessagesShown = false; }

// ---- presentation ------------------------------------------------------------

void frmPXONodes::paintRow(int row)
{
    // Copies every column's text from the table, which holds the only true copy.
    guardOf("paintRow")([&] {
        for (int col = 0; col < PXONodeTable::Columns; ++col) {
            // The cell being edited keeps what the operator is typing; the
            // edit's end writes it.
            if (isBeingEdited(row, col))
                continue;
            vsfNodes->SetTextMatrix(row, col, table_.Cell(row, col));
        }
        // The caption row has no status cell to colour.
        if (row == 0) {
            vsfNodes->Refresh(); // the merged caption
            return;
        }
        const StatusLook look = lookOf(table_.Cell(row, PXONodeTable::Status));
        vsfNodes->SetCellBackColor(row, PXONodeTable::Status, look.back);
        vsfNodes->SetCellForeColor(row, PXONodeTable::Status, look.fore);
    });
    // The buttons depend on the current row's contents, so repainting that row checks them again.
    if (row == vsfNodes->Row())
        SetButtons();
}

bool frmPXONodes::isBeingEdited(int row, int col) const
{
    // True only for the one cell whose editor is open.
    return vsfNodes->Editing() && vsfNodes->Row() == row && vsfNodes->Col() == col;
}

void frmPXONodes::paintAll()
{
    // Rows 0 to Rows inclusive, the caption row included, to match the grid's Rows + 1 rows.
    for (int row = 0; row <= PXONodeTable::Rows; ++row)
        paintRow(row);
    SetButtons();
}

void frmPXONodes::SetButtons()
{
    const pxonodes::Buttons b = pxonodes::SetButtons(table_, vsfNodes->Row());
    cmdDelete->setEnabled(b.Delete);
    cmdReset->setEnabled(b.Reset);
    cmdReverse->setEnabled(b.Reverse);
}

// ---- editing -------------------------------------------------------------------

void frmPXONodes::afterEdit(int row, int col)
{
    guardOf("vsfNodes_AfterEdit")([&] {
        // The table still holds the text from before the edit.
        const QByteArray before = table_.Cell(row, col);
        // EditedText picks the text to keep from the column, the old text and the typed text. It
        // may return the old text, which puts the edit back.
        table_.SetCell(row, col, pxonodes::EditedText(col, before, vsfNodes->TextMatrix(row, col)));
        // The editor is still open here: the cell shows what stood, an
        // edit put back included.
        vsfNodes->SetTextMatrix(row, col, table_.Cell(row, col));
    });
    // An edited node number or address can change which buttons apply.
    SetButtons();
}

bool frmPXONodes::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == vsfNodes && event->type() == QEvent::KeyRelease) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Only these four modifiers are compared, so state such as the keypad flag does not
        // matter. Ctrl+Shift+R triggers the reset; Ctrl+Shift+Alt+R does not.
        const Qt::KeyboardModifiers held = key->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier
                                                                | Qt::AltModifier | Qt::MetaModifier);
        if (key->key() == Qt::Key_R && held == (Qt::ShiftModifier | Qt::ControlModifier))
            ResetShortcut();
    }
    return QWidget::eventFilter(watched, event);
}

// ---- buttons -------------------------------------------------------------------

void frmPXONodes::cmdDelete_Click()
{
    const int row = vsfNodes->Row();
    // The rule is checked again on the current row, so a direct call while Delete should be off
    // does nothing.
    if (!pxonodes::SetButtons(table_, row).Delete)
        return;
    // The row is cleared only when the box returns 6.
    if (SystemMessageBox("Are you sure you wish to delete all settings for Node " + table_.Cell(row, PXONodeTable::Node),
                         36, "NODE DELETION")
        == 6)
        guardOf("cmdDelete_Click")([&] { table_.ClearRow(row); });
}

// Sorts the rows by the Node column.
void frmPXONodes::cmdSort_Click() { guardOf("cmdSort_Click")([&] { table_.SortRows(PXONodeTable::Node); }); }

void frmPXONodes::cmdReset_Click()
{
    const int row = vsfNodes->Row();
    if (!pxonodes::SetButtons(table_, row).Reset)
        return;
    // No usable address for the row gives a message instead of the dialog. The button opens the
    // dialog non-modal.
    if (const std::optional<QByteArray> address = pxonodes::ResetAddress(table_, row))
        openReset(*address, false);
    else
        SystemMessageBox(pxonodes::NoAddressText(table_, row), 16, "NODE RESET");
}

void frmPXONodes::ResetShortcut()
{
    const int row = vsfNodes->Row();
    // The shortcut has its own gate and its own address rule, separate from the Reset button's,
    // and it opens the dialog modal.
    if (!pxonodes::ShortcutMayReset(table_, row))
        return;
    if (const std::optional<QByteArray> address = pxonodes::ResetShortcutAddress(table_, row))
        openReset(*address, true);
    else
        SystemMessageBox(pxonodes::NoAddressText(table_, row), 16, "NODE RESET");
}

void frmPXONodes::openReset(const QByteArray& address, bool modal)
{
    // One dialog serves every node.
    frmPXOResetNode& dialog = ResetDialog();
    if (dialog.isVisible())
        dialog.close();
    // Set before show, because the dialog's showEvent writes sIP into its label.
    dialog.sIP = address;
    // Modal to this window, without a nested event loop: the caller returns.
    dialog.setWindowModality(modal ? Qt::WindowModal : Qt::NonModal);
    dialog.show();
    dialog.raise();
}

void frmPXONodes::cmdReverse_Click()
{
    const int row = vsfNodes->Row();
    if (!pxonodes::SetButtons(table_, row).Reverse)
        return;
    frmPXOReverse& dialog = ReverseDialog();
    // An open dialog stays with its node and is only brought forward.
    if (!dialog.isVisible())
        dialog.NodeNumber = rt::CInt(rt::Val(table_.Cell(row, PXONodeTable::Node)));
    dialog.show();
    dialog.raise();
}

// Writes the live table to the node file.
void frmPXONodes::cmdApply_Click() { table_.SaveNodes(); }

void frmPXONodes::cmdClose_Click()
{
    // Close keeps the edits, the same as Apply; Cancel throws them away.
    cmdApply_Click();
    hide();
}

void frmPXONodes::cmdCancel_Click()
{
    // Reading the file again replaces any unsaved edits in the live table.
    table_.LoadNodes();
    hide();
}

frmPXOResetNode& frmPXONodes::ResetDialog()
{
    // Parented to this window, so Qt deletes it along with this window.
    if (!resetDialog_)
        resetDialog_ = new frmPXOResetNode(reset_, this);
    return *resetDialog_;
}

frmPXOReverse& frmPXONodes::ReverseDialog()
{
    if (!reverseDialog_)
        reverseDialog_ = new frmPXOReverse(reverse_, this);
    return *reverseDialog_;
}

// ---- window --------------------------------------------------------------------

void frmPXONodes::closeEvent(QCloseEvent* event)
{
    // The table lives as long as the program: the close box only hides it.
    event->ignore();
    // hide runs hideEvent, which clears MessagesShown.
    hide();
}

void frmPXONodes::showEvent(QShowEvent* event)
{
    // status_ learns whether the table is on screen; hiding clears the flag again, and so does the
    // destructor.
    status_.MessagesShown = true;
    QWidget::showEvent(event);
}

void frmPXONodes::hideEvent(QHideEvent* event)
{
    status_.MessagesShown = false;
    QWidget::hideEvent(event);
}
