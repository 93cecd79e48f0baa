/*
 * Shows one node's settings in a dialog with three pages, Properties, Status and Module Options,
 * chosen with radio buttons and all drawn in one two-column Grid. setupWindow rebuilds the rows of
 * the chosen page, and UpdateProperties rewrites its values. UpdateProperties runs on each
 * tmrUpdate tick, from registry signals relayed through labUpdate's caption, and after each
 * rebuild. Session holds the node number, the dirty flag and the handling of edits: it opens last
 * in the constructor and closes in unload. Cell buttons on the Module Options page open
 * frmKVNSetOption for one option. ShowModal returns whether the session ended dirty.
 */
#include "KVN_NWM/windows/frmKVNProperties.h"

#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/protocol/KVNModuleOptions.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/windows/OpenWindows.h"
#include "KVN_NWM/windows/WindowRefreshHooks.h"
#include "KVN_NWM/windows/frmKVNSetOption.h"
#include "common/ErrorHandling.h"
#include "common/Program.h"
#include "common/windows/FormRoutines.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QHeaderView>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>

namespace {

const QColor BackColour(0xC0, 0xC0, 0xFF); // &H00FFC0C0&
const QColor ButtonColour(0x80, 0x80, 0xFF);
const QColor Grey(128, 128, 128);
// The fill colour of the DHCP name's value cell on the Module Options page.
const QColor DHCPBack(196, 196, 196);
constexpr int ValueCol = 1;

// Every step gets its own guard named after its procedure, so a failing step is reported without
// stopping the steps after it.
ReportingGuard formGuard(const char* procedure) { return ReportingGuard(procedure, Container::Form, "frmKVNProperties"); }

// One row of a page: its caption and whether the refresh rewrites it.
struct PageRow {
    // Rows that are not refreshed are written only when setupWindow builds the page.
    const char* caption;
    bool refreshed;
};

// There are ten rows, in the same order as propertiesValues. The Online Status value is left blank
// there and is drawn by ShowStatusInCell.
const QList<PageRow> PropertiesRows = {
    {"Node Number", false}, {"Site Name", false},           {"Node Name", false},     {"Node Type", false},
    {"Module Type", false}, {"Reported IP Address", true},  {"Online Status", true},  {"Serial Number", true},
    {"Software Version", true}, {"Last Known IP Address", true},
};
// There are seven rows, in the same order as statusValues. The Status row is likewise drawn by
// ShowStatusInCell.
const QList<PageRow> StatusRows = {
    {"Node Number", false},      {"Status", true},            {"Online at", true},
    {"Last message", true},      {"Received messages", true}, {"Transmitted messages", true},
    {"Last Recorded Restart", false},
};
// Captions and option numbers of the Module Options page; row 12 by type.
struct OptionPageRow {
    const char* caption;
    // The option number passed to frmKVNSetOption. A 0 marks the two name rows, which are edited
    // in their cells and have no button.
    qint16 option;
};
// There are twelve rows, in the same order as moduleOptionValues. A thirteenth row, the
// type-dependent setting, is added only when the module type has a caption for it.
const QList<OptionPageRow> ModuleOptionRows = {
    {"Node Number", 1},      {"DHCP Name", 2},         {"IP Address", 3},       {"Subnet Mask", 4},
    {"Gateway", 5},          {"Reporting To [1]", 6},  {"Reporting To [2]", 7}, {"TCP Port", 14},
    {"Listening Port", 15},  {"Master Panel ID", 19},  {"Site Name", 0},        {"Node Name", 0},
};

// Ticking a box from code is display only: no click handler runs.
void showChecked(QCheckBox* box, bool on)
{
    // Signals are blocked while the box is set, so no handler sees the change.
    const QSignalBlocker quiet(box);
    box->setChecked(on);
}

} // namespace

frmKVNProperties::frmKVNProperties(qint32 node, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      vsfProps(new Grid(this)), labEdit(new QLabel("Some Items on this page may be edited by clicking the cell", vsfProps)),
      chkEchoBack(new QCheckBox("Enable Isolation Echo Back", this)),
      chkApolloProtocal(new QCheckBox("Apollo Protocol", this)), cmdCancel(new QPushButton("Close", this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Node Properties");
    layOut();
    formGuard("Form_Load")([this] { SetFormBrandIcon(this); });
    formGuard("Form_Load")([this] { CentreForm(this); });
    formGuard("Form_Load")([this] { MakeFormTopmost(this); });
    // The node is stored before the registry signals are connected and the page is built.
    Session.NodeNumber = node;
    WindowFlags().PropertiesWindowOpen = true;
    OpenWindows().Properties = this;
    subscribe();
    // This half-width column holds only until setupWindow calls AutoSize.
    formGuard("Form_Load")([this] { vsfProps->SetColWidth(0, vsfProps->Width() / 2); });
    setupWindow();
    tmrUpdate.setInterval(UpdateMs);
    tmrUpdate.start();
    // The session opens last, after the page and the timer are running.
    Session.Open(node);
}

frmKVNProperties::~frmKVNProperties() { unload(); }

bool frmKVNProperties::ShowModal(qint32 node, QWidget* owner)
{
    QPointer<frmKVNProperties> window = new frmKVNProperties(node, owner);
    bool dirty = false;
    // The flag is read when finished is emitted, through a raw pointer captured at connect time.
    // After exec returns, the dialog is no longer used.
    connect(window, &QDialog::finished, window, [&dirty, w = window.data()] { dirty = w->Session.PropertiesDirty; });
    window->exec();
    return dirty;
}

void frmKVNProperties::layOut()
{
    setFixedSize(Twips(4800), Twips(6360));
    PaintBack(this, BackColour);
    auto* strip = new QWidget(this);
    PlaceControl(strip, 180, 60, 4392, 432);
    auto* pages = new QButtonGroup(this);
    const char* captions[] = {"Properties", "Status", "Module Options"};
    const int lefts[] = {0, 1300, 2500};
    // Each button's id in the group equals its page number, which is why optProps is indexed by
    // PageProperties, PageStatus and PageModuleOptions. Any click rebuilds the page.
    for (int i = 0; i < 3; ++i) {
        optProps[i] = new QRadioButton(captions[i], strip);
        optProps[i]->move(Twips(lefts[i]), Twips(90));
        optProps[i]->adjustSize();
        PaintBack(optProps[i], BackColour);
        pages->addButton(optProps[i], i);
    }
    optProps[PageProperties]->setChecked(true);
    connect(pages, &QButtonGroup::idClicked, this, [this](int) { setupWindow(); });

    PlaceControl(vsfProps, 240, 600, 4272, 5052);
    vsfProps->SetFontName("Arial");
    vsfProps->SetFontSize(8);
    vsfProps->verticalHeader()->setDefaultSectionSize(QFontMetrics(vsfProps->font()).height() + 4);
    vsfProps->SetCols(2);
    vsfProps->SetEditable(true);
    // In the grid's face and wrapped: the sentence is wider than the grid.
    labEdit->setGeometry(-10000, Twips(4560), Twips(4272), Twips(492));
    labEdit->setAlignment(Qt::AlignCenter);
    labEdit->setWordWrap(true);
    labEdit->setFont(vsfProps->font());
    PlaceControl(chkEchoBack, 2100, 4980, 2352, 192);
    PlaceControl(chkApolloProtocal, 240, 5640, 2352, 192);
    for (QCheckBox* box : {chkEchoBack, chkApolloProtocal}) {
        box->setLayoutDirection(Qt::RightToLeft); // caption left of the box
        PaintBack(box, BackColour);
        box->hide();
    }
    PlaceControl(cmdCancel, 3420, 5820, 1212, 372);
    PaintBack(cmdCancel, ButtonColour);
    QFont bold = cmdCancel->font();
    bold.setBold(true);
    cmdCancel->setFont(bold);

    // Close goes through reject, which emits finished and so reaches unload below.
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    // A single click starts editing, and beforeEdit then decides whether the edit may go ahead.
    connect(vsfProps, &QAbstractItemView::clicked, this, [this](const QModelIndex& cell) { vsfProps->edit(cell); });
    connect(vsfProps, &Grid::BeforeEdit, this, &frmKVNProperties::beforeEdit);
    connect(vsfProps, &Grid::AfterEdit, this, &frmKVNProperties::afterEdit);
    connect(vsfProps, &Grid::CellButtonClick, this, &frmKVNProperties::cellButtonClick);
    // Only the operator's clicks act; the page sets the boxes quietly.
    connect(chkApolloProtocal, &QCheckBox::clicked, this, [this](bool on) { Session.ApolloProtocolClicked(on); });
    connect(chkEchoBack, &QCheckBox::clicked, this, [this](bool on) { Session.EchoBackClicked(on); });
    connect(&tmrUpdate, &QTimer::timeout, this, &frmKVNProperties::tick);
    connect(&labUpdate, &Label::Change, this, [this] {
        // This follows the same caption pattern as the node list: "UPDATE" triggers one refresh,
        // and the handler's own reset to "" is ignored.
        if (labUpdate.Caption().isEmpty())
            return;
        UpdateProperties();
        labUpdate.SetCaption("");
    });
    // Runs on finished as well as in the destructor.
    connect(this, &QDialog::finished, this, [this] { unload(); });
}

void frmKVNProperties::unload()
{
    // OpenWindows().Properties is cleared below, so the session closes only once.
    if (OpenWindows().Properties != this)
        return;
    const ReportingGuard guard = formGuard("Form_Unload");
    guard([this] { Session.Close(); });
    tmrUpdate.stop();
    WindowFlags().PropertiesWindowOpen = false;
    OpenWindows().Properties = nullptr;
}

// The registry's news of the node shown, painted at once.
void frmKVNProperties::subscribe()
{
    clsKVN& kvn = KVN();
    auto reread = [this](qint32 node) {
        // Signals about other nodes are ignored.
        if (node == NodeNumber())
            labUpdate.SetCaption("UPDATE");
    };
    connect(&kvn, &clsKVN::nodeCountersChanged, this, reread);
    connect(&kvn, &clsKVN::nodeValuesChanged, this, reread);
    connect(&kvn, &clsKVN::nodeStatusChanged, this, [this](qint32 node, qint16 status) {
        if (node == NodeNumber())
            showStatus(status);
    });
    // The poll's type goes into a type cell that shows none yet ("" or the
    // "?" of an unknown type); its address replaces what the cell held.
    connect(&kvn, &clsKVN::nodeTypeReported, this, [this](qint32 node, const QByteArray& panelCode) {
        // The type cell is read only on the Properties page, and an empty value elsewhere makes
        // the test below fail anyway.
        const QByteArray shown = WindowMode == PageProperties ? vsfProps->TextMatrix(RowNodeType, ValueCol) : "";
        if (node == NodeNumber() && WindowMode == PageProperties && !panelCode.isEmpty()
            && (shown.isEmpty() || shown == GetPanelTypeName("")))
            showReported(RowNodeType, GetPanelTypeName(panelCode));
    });
    connect(&kvn, &clsKVN::nodeAddressReported, this, [this](qint32 node, const QByteArray& address) {
        if (node == NodeNumber() && WindowMode == PageProperties && !address.isEmpty())
            showReported(RowReportedAddress, address);
    });
}

void frmKVNProperties::showStatus(qint16 status)
{
    // On the Module Options page no status is shown, so status changes are dropped there.
    if (WindowMode == PageProperties)
        ShowStatusInCell(*vsfProps, RowOnlineStatus, ValueCol, status);
    else if (WindowMode == PageStatus)
        ShowStatusInCell(*vsfProps, StatusPageStatusRow, ValueCol, status);
}

void frmKVNProperties::showReported(Row row, const QByteArray& text)
{
    ReportingGuard("UpdateWindowNodeType", Container::Module, "KVNNetManagerSubs")([&] {
        vsfProps->SetTextMatrix(row, ValueCol, text);
    });
}

void frmKVNProperties::ShowPage(qint16 mode)
{
    // An out-of-range mode leaves the radio buttons as they are and rebuilds the current page.
    if (mode >= PageProperties && mode <= PageModuleOptions)
        optProps[mode]->setChecked(true);
    setupWindow();
}

// The page built from scratch: its rows with their captions and values.
void frmKVNProperties::setupWindow()
{
    const ReportingGuard guard = formGuard("SetupWindow");
    guard([this] {
        // Clearing the rows and hiding both boxes lets each page start from nothing.
        vsfProps->SetRows(0);
        chkEchoBack->hide();
        chkApolloProtocal->hide();
        // The page is taken from the radio buttons, and every other member reads WindowMode
        // afterwards.
        WindowMode = optProps[PageProperties]->isChecked() ? PageProperties
                     : optProps[PageStatus]->isChecked()   ? PageStatus
                                                           : PageModuleOptions;
    });
    const qint32 node = NodeNumber();
    clsKVN& kvn = KVN();
    guard([&] {
        if (WindowMode == PageProperties) {
            const QList<QByteArray> values = propertiesValues();
            for (int row = 0; row < PropertiesRows.size(); ++row)
                vsfProps->AddItem(QByteArray(PropertiesRows[row].caption) + '\t' + values[row]);
        } else if (WindowMode == PageStatus) {
            const QList<QByteArray> values = statusValues();
            for (int row = 0; row < StatusRows.size(); ++row)
                vsfProps->AddItem(QByteArray(StatusRows[row].caption) + '\t' + values[row]);
        } else {
            for (const OptionPageRow& r : ModuleOptionRows)
                vsfProps->AddItem(QByteArray(r.caption) + '\t');
            const QByteArray type = kvn.ModuleType(node);
            const QByteArray caption = KVNModuleOptions::ModuleTypeSettingCaption(type);
            // This extra row is the one that updateModuleOptions and cellButtonClick treat as the
            // module-type setting.
            if (!caption.isEmpty())
                vsfProps->AddItem(caption + '\t');
            if (type == "HV") {
                // The Apollo box takes the echo box's place and starts unticked.
                // updateModuleOptions sets its real state.
                chkApolloProtocal->move(chkEchoBack->pos());
                showChecked(chkApolloProtocal, false);
                chkApolloProtocal->show();
            }
            if (kvn.IsIsolationEchoAllowed(node))
                chkEchoBack->show();
            // Row 0, the node number, is grey because beforeEdit never lets it be edited.
            vsfProps->SetCellForeColor(0, ValueCol, Grey);
        }
    });
    guard([this] { labEdit->move(WindowMode == PageModuleOptions ? 0 : -10000, labEdit->y()); });
    guard([this] {
        for (int row = 0; row < vsfProps->Rows(); ++row)
            vsfProps->SetCellBackColor(row, 0, BackColour);
        // Each row's caption cell gets the page colour, and then the columns are sized to fit.
        vsfProps->AutoSize(0, 1, true, 96, Grid::AutoSizeMode::ColumnWidth);
    });
    UpdateProperties();
}

QList<QByteArray> frmKVNProperties::propertiesValues() const
{
    const clsKVN& kvn = KVN();
    const qint32 node = NodeNumber();
    // The Online Status slot is an empty array, which ShowStatusInCell fills.
    return {QByteArray::number(node), kvn.SiteName(node),        kvn.NodeName(node),
            GetPanelTypeName(kvn.ModuleType(node)), "Quillet",   kvn.ReportedAddress(node),
            QByteArray(),               kvn.SerialNumber(node),   kvn.SoftwareVersion(node),
            kvn.LastKnownIP(node)};
}

QList<QByteArray> frmKVNProperties::statusValues() const
{
    const clsKVN& kvn = KVN();
    const qint32 node = NodeNumber();
    // The online-at and last-message times stay blank until at least one message has been received
    // from the node.
    const bool heard = kvn.RXmessages(node) != 0;
    return {QByteArray::number(node),
            QByteArray(),
            heard ? kvn.OnlineAtString(node) : QByteArray(),
            heard ? kvn.LastRXTimeString(node) : QByteArray(),
            kvn.RXmessagesString(node),
            kvn.TXmessagesString(node),
            kvn.LastRestartTime(node)};
}

QList<QByteArray> frmKVNProperties::moduleOptionValues() const
{
    const clsKVN& kvn = KVN();
    const qint32 node = NodeNumber();
    // The TCP Port row shows a fixed text, not a value from the registry.
    return {QByteArray::number(node), kvn.DHCPName(node),   kvn.Address(node),
            kvn.SubnetMask(node),     kvn.Gateway(node),    kvn.ReportsTo1(node),
            kvn.ReportsTo2(node),     "1471",               kvn.RequestPortString(node),
            kvn.MasterPanelIDString(node), kvn.SiteName(node), kvn.NodeName(node)};
}

// The value cells the refresh rewrites; a cell that cannot be written is
// reported and the rest still written.
void frmKVNProperties::setRowValues(const QList<QByteArray>& values)
{
    // setRowValues is called only from the Properties and Status branches, so these are the only
    // two tables that need choosing.
    const QList<PageRow>& rows = WindowMode == PageProperties ? PropertiesRows : StatusRows;
    const ReportingGuard guard = formGuard("UpdateProperties");
    // The loop stops at the shorter of the two lists, so a short value list cannot index past its
    // end.
    for (int row = 0; row < rows.size() && row < values.size(); ++row) {
        if (rows[row].refreshed)
            guard([&] { vsfProps->SetTextMatrix(row, ValueCol, values[row]); });
    }
}

void frmKVNProperties::UpdateProperties()
{
    const ReportingGuard guard = formGuard("UpdateProperties");
    const qint32 node = NodeNumber();
    if (WindowMode == PageProperties) {
        setRowValues(propertiesValues());
        guard([&] { ShowStatusInCell(*vsfProps, RowOnlineStatus, ValueCol, KVN().NodeStatus(node)); });
    } else if (WindowMode == PageStatus) {
        setRowValues(statusValues());
        guard([&] { ShowStatusInCell(*vsfProps, StatusPageStatusRow, ValueCol, KVN().NodeStatus(node)); });
    } else {
        // On the Module Options page every value is rewritten, not just some rows.
        updateModuleOptions();
    }
}

void frmKVNProperties::updateModuleOptions()
{
    const ReportingGuard guard = formGuard("UpdateProperties");
    const clsKVN& kvn = KVN();
    const qint32 node = NodeNumber();
    const QList<QByteArray> values = moduleOptionValues();
    for (int row = 0; row < values.size(); ++row) {
        // The cell being edited keeps what the operator is typing.
        if (vsfProps->Editing() && vsfProps->Row() == row)
            continue;
        guard([&] { vsfProps->SetTextMatrix(row, ValueCol, values[row]); });
    }
    const QByteArray type = kvn.ModuleType(node);
    guard([&] {
        // The type-setting cell is written only when setupWindow added that extra row.
        if (vsfProps->Rows() > RowModuleTypeSetting)
            vsfProps->SetTextMatrix(RowModuleTypeSetting, ValueCol,
                                    KVNModuleOptions::ModuleTypeSettingShown(type, kvn.ReverseInputs(node)));
    });
    guard([&] {
        if (type == "HV")
            showChecked(chkApolloProtocal, Session.ApolloShownOn(chkApolloProtocal->isChecked()));
    });
    guard([&] {
        // The DHCP row's colours are painted again on every refresh.
        vsfProps->SetCellForeColor(RowDHCPName, 0, Grey);
        vsfProps->SetCellBackColor(RowDHCPName, ValueCol, DHCPBack);
    });
    guard([&] { showChecked(chkEchoBack, kvn.EnableEchoBack(node)); });
}

void frmKVNProperties::beforeEdit(int row, int col, bool& cancel)
{
    // On the Module Options page, the Site Name and Node Name rows are typed in place. Every other
    // value row there, except row 0, TCP Port and Listening Port, gets a "..." cell button.
    // Everything else is refused, including every cell on the other two pages and the whole
    // caption column.
    const bool plain = WindowMode == PageModuleOptions && (row == RowSiteName || row == RowNodeName);
    const bool button = WindowMode == PageModuleOptions && col == ValueCol && row != 0 && row != RowTCPPort
                        && row != RowListeningPort && !plain;
    cancel = col == 0 || !(plain || button);
    // The "..." combo list is set for button rows and cleared for every other row, so no row
    // inherits a button from the row edited before it.
    vsfProps->SetColComboList(ValueCol, button && !cancel ? "..." : "");
}

void frmKVNProperties::afterEdit(int row, int col)
{
    const ReportingGuard guard = formGuard("vsfProps_AfterEdit");
    guard([&] {
        // The two name edits go to the session. Any other edit only marks the properties dirty.
        if (WindowMode == PageModuleOptions && col == ValueCol && row == RowSiteName)
            Session.SiteNameEdited(vsfProps->TextMatrix(row, col));
        else if (WindowMode == PageModuleOptions && col == ValueCol && row == RowNodeName)
            Session.NodeNameEdited(vsfProps->TextMatrix(row, col));
        else
            Session.PropertiesDirty = true;
    });
}

void frmKVNProperties::cellButtonClick(int row, int col)
{
    const ReportingGuard guard = formGuard("vsfProps_CellButtonClick");
    guard([&] {
        const qint32 node = NodeNumber();
        // Outside developer mode, options can be set only on an online node.
        if (!Program().developerMode && KVN().NodeStatus(node) != StatusOnline) {
            SystemMessageBox("The node must be online before you can set its options!", 49, "NODE IS OFFLINE");
            return;
        }
        // Rows past the table, that is the extra type-setting row, take the ModuleTypeSetting
        // option.
        const qint16 option = row < ModuleOptionRows.size() ? ModuleOptionRows[row].option
                                                            : qint16(KVNModuleOptions::ModuleTypeSetting);
        // The dialog receives the row's caption, its current value, the option number and the
        // node.
        auto* dialog = new frmKVNSetOption(vsfProps->TextMatrix(row, 0), vsfProps->TextMatrix(row, col), option, node,
                                           this);
        dialog->exec();
    });
}

void frmKVNProperties::tick()
{
    // The session advances first, and then the page is refreshed, once every UpdateMs.
    Session.Tick();
    UpdateProperties();
}
