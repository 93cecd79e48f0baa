/*
 * Lists the routing groups, one row per group from 1 to EmailGroupCount, in a non-modal dialog
 * that deletes itself on close. LoadEmailListItem rebuilds a row from stored data and follows
 * every change: a click on the Enabled box is written through SetGroupEnabled, and Edit, Delete
 * and Send a Test Message open a modal window or a question and then act on the current row's
 * group. The loading_ flag keeps the itemChanged handler from treating rebuilt cells as edits.
 * unload clears the tracked pointer and RoutingListWindowOpen on its first call, whether reached
 * through finished or the destructor.
 */
#include "EML_NWM/windows/frmEMLRoutingList.h"

#include "EML_NWM/EMLRoutingData.h"
#include "EML_NWM/clsEmailQ.h"
#include "EML_NWM/windows/EMLWindowFlags.h"
#include "EML_NWM/windows/frmEMLRoutingEditor.h"
#include "EML_NWM/windows/frmEMLTestMessage.h"
#include "common/ErrorHandling.h"
#include "common/windows/FormRoutines.h"
#include "platform/runtime/Clock.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPointer>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
frmEMLRoutingList* loaded = nullptr;
// Column indexes of vsfRouting, in header order.
enum Column { NumberCol, NameCol, EnabledCol, DescriptionCol };
} // namespace

frmEMLRoutingList::frmEMLRoutingList(QWidget* parent) : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("frmEMLRoutingList");
    setWindowTitle("Email Lists");
    setStyleSheet("QDialog { background: #C0C0FF; } QPushButton { background: #8080FF; font-weight: bold; }");
    SetFormBrandIcon(this);
    resize(Twips(7800), Twips(4704));
    vsfRouting = new QTableWidget(EmailGroupCount, 4, this);
    vsfRouting->setHorizontalHeaderLabels({"  ", "Name", "Enabled", "Description"});
    vsfRouting->verticalHeader()->hide();
    vsfRouting->setSelectionBehavior(QAbstractItemView::SelectRows);
    vsfRouting->setSelectionMode(QAbstractItemView::SingleSelection);
    vsfRouting->horizontalHeader()->setStretchLastSection(true);
    // Column widths are shares of Twips(7572): 6.5, 30 and 9 per cent, with Description stretching
    // to fill the rest.
    const int width = Twips(7572);
    vsfRouting->setColumnWidth(NumberCol, qRound(width * 0.065));
    vsfRouting->setColumnWidth(NameCol, qRound(width * 0.3));
    vsfRouting->setColumnWidth(EnabledCol, qRound(width * 0.09));
    cmdEdit = new QPushButton("Edit", this);
    cmdDelete = new QPushButton("Delete", this);
    cmdTestMessage = new QPushButton("Send a Test Message", this);
    cmdClose = new QPushButton("Close", this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* b : {cmdEdit, cmdDelete, cmdTestMessage})
        buttons->addWidget(b);
    buttons->addStretch();
    buttons->addWidget(cmdClose);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(vsfRouting);
    layout->addLayout(buttons);

    // Row group-1 is filled for each group, so rows and groups line up from the start.
    for (qint16 group = 1; group <= EmailGroupCount; ++group)
        LoadEmailListItem(group);
    // Row 0, group 1, starts current, so CurrentGroup points at a real row before any click.
    vsfRouting->setCurrentCell(0, NameCol);
    // Wide enough for its heading, which a share of the width may cut.
    vsfRouting->resizeColumnToContents(EnabledCol);

    // Setting cells also emits itemChanged; vsfRouting_AfterEdit filters those out through
    // loading_ and the column check.
    connect(vsfRouting, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { vsfRouting_AfterEdit(item); });
    // Queued: the editor's wait must not run inside the grid's own handling
    // of the click, which closing all windows could take away beneath it.
    connect(
        vsfRouting, &QTableWidget::cellDoubleClicked, this,
        [this](int row, int) {
            // The double-clicked row is made current first, so cmdEdit_Click edits that group.
            vsfRouting->setCurrentCell(row, NameCol);
            cmdEdit_Click();
        },
        Qt::QueuedConnection);
    connect(cmdEdit, &QPushButton::clicked, this, [this] { cmdEdit_Click(); });
    connect(cmdDelete, &QPushButton::clicked, this, [this] { cmdDelete_Click(); });
    connect(cmdTestMessage, &QPushButton::clicked, this, [this] { cmdTestMessage_Click(); });
    connect(cmdClose, &QPushButton::clicked, this, &QWidget::close);
    // finished, then the destructor, both reach unload; the check on loaded lets only the first
    // act.
    connect(this, &QDialog::finished, this, [this] { unload(); });
    MakeFormTopmost(this);
    loaded = this;
    EMLWindowFlags().RoutingListWindowOpen = true;
}

// After finished has already unloaded, this call does nothing.
frmEMLRoutingList::~frmEMLRoutingList() { unload(); }

frmEMLRoutingList* frmEMLRoutingList::Loaded() { return loaded; }

void frmEMLRoutingList::ShowModeless() { ShowSingleForm(loaded, [] { return new frmEMLRoutingList; }, FormFocus::Take); }

void frmEMLRoutingList::Unload() { UnloadForm(loaded); }

void frmEMLRoutingList::unload()
{
    if (loaded != this)
        return;
    loaded = nullptr;
    EMLWindowFlags().RoutingListWindowOpen = false;
}

// A current row of -1, meaning none, counts as row 0 and gives group 1; row 4 gives group 5.
qint16 frmEMLRoutingList::CurrentGroup() const { return qint16(std::max(vsfRouting->currentRow(), 0) + 1); }

void frmEMLRoutingList::LoadEmailListItem(qint16 group)
{
    const EmailListItem item = ::LoadEmailListItem(group);
    const int row = group - 1;
    // Set while the row is rebuilt, since setItem and setTextAlignment emit itemChanged for cells
    // already in the grid.
    loading_ = true;
    auto readOnly = [](const QByteArray& text) {
        auto* cell = new QTableWidgetItem(AnsiToDisplay(text));
        // Number, name and description can be selected but not edited in place; changes to them go
        // through the editor.
        cell->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled);
        return cell;
    };
    vsfRouting->setItem(row, NumberCol, readOnly(QByteArray::number(group)));
    vsfRouting->item(row, NumberCol)->setTextAlignment(Qt::AlignCenter);
    vsfRouting->setItem(row, NameCol, readOnly(item.Name));
    vsfRouting->setItem(row, DescriptionCol, readOnly(item.Description));
    auto* enabled = new QTableWidgetItem;
    // The Enabled cell is the only user-checkable one, and a click on its box is the only edit the
    // handler acts on.
    enabled->setFlags(Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
    enabled->setCheckState(IsTrueValue(item.Enabled) ? Qt::Checked : Qt::Unchecked);
    vsfRouting->setItem(row, EnabledCol, enabled);
    loading_ = false;
}

void frmEMLRoutingList::vsfRouting_AfterEdit(QTableWidgetItem* item)
{
    if (loading_ || item->column() != EnabledCol)
        return;
    const qint16 group = qint16(item->row() + 1);
    // Written at once, then the row is rebuilt from what was stored, so the box shows the stored
    // state.
    SetGroupEnabled(group, item->checkState() == Qt::Checked);
    LoadEmailListItem(group);
}

// The host may close all windows while a modal window of this one waits:
// this window goes, and the modal one with it as its child. So the modal
// windows are made with new, and after the wait nothing of either is
// touched unless this window is still there.
void frmEMLRoutingList::cmdEdit_Click()
{
    const qint16 group = CurrentGroup();
    const QPointer<frmEMLRoutingList> self(this);
    // Parented to this window, so closing this window deletes the editor too; the QPointer turns
    // null when that happens.
    const QPointer<frmEMLRoutingEditor> editor = new frmEMLRoutingEditor(group, this);
    editor->exec();
    if (!self)
        return;
    // Cancel, or the editor closed by the host, leaves the routing files as they were.
    const bool saved = editor && editor->Saved();
    // The editor has no delete-on-close, so it is deleted here rather than living as long as this
    // window; deleting a null pointer does nothing.
    delete editor;
    if (saved)
        GroupEdited(group);
    // Reloaded whether or not the editor saved, so the row always matches the routing files.
    LoadEmailListItem(group);
}

void frmEMLRoutingList::cmdDelete_Click()
{
    const QPointer<frmEMLRoutingList> self(this);
    const bool yes =
        SystemMessageBox("Are you sure that you wish to delete all data for this group?", 36, "EMAIL GROUP DELETION", this) == 6;
    if (!yes || !self)
        return;
    // DeleteGroup clears the group's data, and the row is then refilled from what the files now
    // hold.
    const qint16 group = CurrentGroup();
    DeleteGroup(group);
    LoadEmailListItem(group);
}

void frmEMLRoutingList::cmdTestMessage_Click()
{
    const QPointer<frmEMLRoutingList> self(this);
    // Same pattern as cmdEdit_Click, but it also returns when the test window itself is gone while
    // this window remains.
    const QPointer<frmEMLTestMessage> window = new frmEMLTestMessage(this);
    window->exec();
    if (!self || !window)
        return;
    // Both results are copied out before the window is deleted.
    const bool send = window->SendMessage;
    const QByteArray header = window->SendHeader;
    delete window;
    if (!send)
        return;
    // The test message is queued with the current time, inside a ReportingGuard named for this
    // handler and form.
    ReportingGuard("cmdTestMessage_Click", Container::Form, "frmEMLRoutingList", true)(
        [&] { EmailQ().Add(TestMessageRecord(header, rt::clock().Now())); });
}
