/*
 * Edits one routing group's file in a modal dialog: the constructor loads the group into three
 * text boxes, five option boxes and a two-column address grid, and cmdSave_Click gathers them back
 * into a RoutingGroupFile and writes it. The loading_ flag keeps the grid's itemChanged handler
 * from acting on changes the code makes itself, both while cells are filled and while rows are
 * recoloured. A file-level pointer and RoutingEditorWindowOpen mark the open editor, so the static
 * Unload can cancel it.
 */
#include "EML_NWM/windows/frmEMLRoutingEditor.h"

#include "EML_NWM/EMLRoutingData.h"
#include "EML_NWM/windows/EMLWindowFlags.h"
#include "common/windows/FormRoutines.h"

#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
frmEMLRoutingEditor* loaded = nullptr;

// Unpacks a colour stored with red in the low byte: InvalidColour 255 gives QColor(255, 0, 0), and
// ValidColour 16777215 gives (255, 255, 255), white.
QColor windowsColour(quint32 bgr) { return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF)); }

// A cell without an item reads as empty text in the file's byte form.
QByteArray cellText(const QTableWidget* grid, int row, int col)
{
    const QTableWidgetItem* item = grid->item(row, col);
    return item ? DisplayToAnsi(item->text()) : QByteArray();
}
} // namespace

frmEMLRoutingEditor::frmEMLRoutingEditor(qint16 EditGroupNumber, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), group_(EditGroupNumber)
{
    setObjectName("frmEMLRoutingEditor");
    setWindowTitle("Email List Editor");
    setStyleSheet("QDialog { background: #C0C0FF; } QPushButton { background: #8080FF; font-weight: bold; }");
    SetFormBrandIcon(this);
    txtName = new QLineEdit(this);
    txtDescription = new QLineEdit(this);
    txtFilter = new QPlainTextEdit(this);
    chkLocText = new QCheckBox("Include Location Text in Filtering", this);
    chkNodeText = new QCheckBox("Include NodeText in Filtering", this);
    chkHTML = new QCheckBox("Use HTML Email", this);
    chkBCC = new QCheckBox("Use BCC", this);
    chkReports = new QCheckBox("Send Reports Only", this);
    // GroupAddressRows rows of address and PIN; the PIN column is hidden yet still loaded, fixed
    // on edit and saved.
    vsfAddresses = new QTableWidget(GroupAddressRows, 2, this);
    vsfAddresses->setHorizontalHeaderLabels({"Email Address", "PIN"});
    vsfAddresses->setColumnHidden(1, true);
    vsfAddresses->horizontalHeader()->setStretchLastSection(true);
    cmdSave = new QPushButton("Save", this);
    cmdCancel = new QPushButton("Cancel", this);

    auto* form = new QFormLayout;
    form->addRow("Name :", txtName);
    form->addRow("Description :", txtDescription);
    form->addRow("Filter Words :", txtFilter);
    for (QCheckBox* box : {chkLocText, chkNodeText, chkHTML, chkBCC, chkReports})
        form->addRow(box);
    auto* top = new QHBoxLayout;
    top->addLayout(form);
    top->addWidget(vsfAddresses);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(cmdSave);
    buttons->addWidget(cmdCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(buttons);

    // A group number of 0 or less loads nothing and shows a blank file; Save then writes nothing.
    const RoutingGroupFile file = group_ >= 1 ? LoadRoutingGroup(group_) : RoutingGroupFile{};
    txtName->setText(AnsiToDisplay(file.Name));
    txtDescription->setText(AnsiToDisplay(file.Description));
    txtFilter->setPlainText(AnsiToDisplay(file.Filter));
    chkLocText->setChecked(file.LocText);
    chkNodeText->setChecked(file.NodeText);
    chkHTML->setChecked(file.HTML);
    chkBCC->setChecked(file.BCC);
    chkReports->setChecked(file.Reports);
    // Both cells of a row get items before ShowValidEmailAddress runs, because it sets the
    // background of both.
    for (int row = 0; row < GroupAddressRows; ++row) {
        vsfAddresses->setItem(row, 0, new QTableWidgetItem(AnsiToDisplay(file.Addresses[size_t(row)])));
        vsfAddresses->setItem(row, 1, new QTableWidgetItem(AnsiToDisplay(file.Pins[size_t(row)])));
        ShowValidEmailAddress(row);
    }
    // Cleared before the itemChanged connection below, so from then on only the code's own changes
    // are skipped; ShowValidEmailAddress restores the flag rather than clearing it.
    loading_ = false;

    // Only these three boxes get the focus-out tidying in eventFilter; the grid cells are not
    // tidied.
    for (QWidget* box : {static_cast<QWidget*>(txtName), static_cast<QWidget*>(txtDescription),
                         static_cast<QWidget*>(txtFilter)})
        box->installEventFilter(this);
    // itemChanged fires for any change of an item's data, background included, hence the loading_
    // guards in both grid routines.
    connect(vsfAddresses, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) { vsfAddresses_AfterEdit(item); });
    connect(cmdSave, &QPushButton::clicked, this, [this] { cmdSave_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    MakeFormTopmost(this);
    loaded = this;
    EMLWindowFlags().RoutingEditorWindowOpen = true;
}

frmEMLRoutingEditor::~frmEMLRoutingEditor()
{
    // An editor that is no longer the tracked one leaves the pointer and the flag to the newer
    // one.
    if (loaded != this)
        return;
    loaded = nullptr;
    EMLWindowFlags().RoutingEditorWindowOpen = false;
}

void frmEMLRoutingEditor::Unload()
{
    // reject ends the editor's exec as Cancel does, so Saved stays false.
    if (loaded)
        loaded->reject();
}

// Leaving a text box tidies it, so what is stored stays one line of the file.
bool frmEMLRoutingEditor::eventFilter(QObject* watched, QEvent* event)
{
    // The filter box is a QPlainTextEdit, so it is matched by identity before the QLineEdit cast
    // handles the name and description.
    if (event->type() == QEvent::FocusOut) {
        if (watched == txtFilter)
            txtFilter->setPlainText(AnsiToDisplay(TidyText(DisplayToAnsi(txtFilter->toPlainText()))));
        else if (auto* edit = qobject_cast<QLineEdit*>(watched))
            edit->setText(AnsiToDisplay(TidyText(DisplayToAnsi(edit->text()))));
    }
    return QDialog::eventFilter(watched, event);
}

void frmEMLRoutingEditor::vsfAddresses_AfterEdit(QTableWidgetItem* item)
{
    // Set while this handler rewrites the cell and recolours the row, whose own itemChanged
    // signals would otherwise re-enter it.
    if (loading_)
        return;
    loading_ = true;
    // Column 1 is the hidden PIN column; its text is replaced by what FixPin returns.
    if (item->column() == 1)
        item->setText(AnsiToDisplay(FixPin(DisplayToAnsi(item->text()))));
    ShowValidEmailAddress(item->row());
    loading_ = false;
}

void frmEMLRoutingEditor::ShowValidEmailAddress(int row)
{
    // The address in column 0 alone decides the colour of both cells of the row.
    const bool valid = AddressLooksValid(cellText(vsfAddresses, row, 0));
    const QColor colour = windowsColour(valid ? ValidColour : InvalidColour);
    // Restored rather than cleared, so a call made while loading leaves loading_ set for its
    // caller.
    const bool wasLoading = loading_;
    loading_ = true;
    for (int col = 0; col < 2; ++col)
        vsfAddresses->item(row, col)->setBackground(colour);
    loading_ = wasLoading;
}

void frmEMLRoutingEditor::cmdSave_Click()
{
    // With no group to write to, Save acts as Cancel and Saved stays false.
    if (group_ <= 0) {
        reject();
        return;
    }
    RoutingGroupFile file;
    // The boxes are tidied here too: Save may be pressed with the focus
    // still in a box.
    file.Name = TidyText(DisplayToAnsi(txtName->text()));
    file.Description = TidyText(DisplayToAnsi(txtDescription->text()));
    file.Filter = TidyText(DisplayToAnsi(txtFilter->toPlainText()));
    file.LocText = chkLocText->isChecked();
    file.NodeText = chkNodeText->isChecked();
    file.HTML = chkHTML->isChecked();
    file.BCC = chkBCC->isChecked();
    file.Reports = chkReports->isChecked();
    // Every row is read back, empty ones included, so cleared rows are written as empty.
    for (int row = 0; row < GroupAddressRows; ++row) {
        file.Addresses[size_t(row)] = cellText(vsfAddresses, row, 0);
        file.Pins[size_t(row)] = cellText(vsfAddresses, row, 1);
    }
    // A false return is met only with the request for a name, and the dialog stays open with its
    // contents.
    if (!SaveRoutingGroup(group_, file)) {
        SystemMessageBox("You must enter a name for this group", 16, "NAME REQUIRED", this);
        return;
    }
    // Read through Saved after exec returns; the routing list calls GroupEdited only when this is
    // set.
    saved_ = true;
    accept();
}
