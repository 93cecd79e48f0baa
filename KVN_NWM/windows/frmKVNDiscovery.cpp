/*
 * Runs one KVNDiscovery session behind a dialog that first shows a module picture with
 * instructions and, once the session emits Announced, swaps to a two-column grid of the module's
 * values in the same place. Grid edits pass through the session's BeginEdit, EndEdit and
 * CommitEdit, with message boxes for refusals and questions. Add Module, Close and Restore
 * Defaults each call into the session, and the first two also tell an open node list to refresh.
 * The session is not a child of the window: closing the window only calls Finish, and the session
 * deletes itself later, on its own Finished signal.
 */
#include "KVN_NWM/windows/frmKVNDiscovery.h"

#include "KVN_NWM/KVNDiscovery.h"
#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/windows/ModulePicture.h"
#include "KVN_NWM/windows/OpenWindows.h"
#include "KVN_NWM/windows/WindowRefreshHooks.h"
#include "KVN_NWM/windows/frmKVNNodes.h"
#include "common/Program.h"
#include "common/windows/FormLook.h"
#include "common/windows/FormRoutines.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>

namespace {

// Background paints the caption column. White, pink and yellow mark the state of the value cells.
const QColor White(255, 255, 255), Pink(255, 192, 192), Yellow(255, 255, 0), Background(FormBackColour);
constexpr int ValueCol = 1;
// The picture panel and the grid take this same rectangle, and only one of them is visible at a
// time.
constexpr int GridWidth = 4272, GridHeight = 5052; // twips
// Line widths handed to WrapText: questions wrap at 48 characters and warnings at 50.
constexpr int WrapQuestion = 48, WrapWarning = 50;
constexpr int StyleError = 16, StyleErrorCancel = 17, StyleQuestion = 36, StyleExclamation = 52;
constexpr qint16 AnswerYes = 6;
constexpr char Instructions[] =
    "This feature be used only with Quillet modules of the type shown above. Connect the Quillet module via the "
    "local network and hold in the button (shown bottom left of the picture) for 15 seconds - until both LEDS (top "
    "right) illuminate continuously. You can cancel discovery mode by momentarily pressing the button again, or by "
    "closing this window.";

// Set once the constructor has finished. unload clears it only when it still points at this
// window.
frmKVNDiscovery* loaded = nullptr;

// Value cells painted white when the window opens; the others pink.
bool whiteAtLoad(int row)
{
    // The five rows listed here start white. Every other value cell starts pink.
    return row == KVNDiscovery::ModuleType || row == KVNDiscovery::SerialNumber || row == KVNDiscovery::MacAddress
        || row == KVNDiscovery::DhcpName || row == KVNDiscovery::SwVersion;
}

} // namespace

// The session's parent is the application object, not this window, so deleting the window does not
// delete the session; the connection to Finished below frees it.
frmKVNDiscovery::frmKVNDiscovery(QWidget* parent)
    : QDialog(parent), session_(new KVNDiscovery(Program().developerMode, QCoreApplication::instance()))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Module Discovery");
    // Tall enough for all eleven rows of the module's settings at once.
    setFixedSize(Twips(4644), Twips(5844));
    SetFormBrandIcon(this);

    // The instructions: the module's picture above the text that points at it.
    picDiscover = new QWidget(this);
    PlaceControl(picDiscover, 180, 180, GridWidth, GridHeight);
    imgDiscovery = new ModulePicture(picDiscover);
    PlaceControl(imgDiscovery, 240, 180, 3780, 3012);
    labDiscovery = new QLabel(QString::fromLatin1(Instructions), picDiscover);
    PlaceControl(labDiscovery, 240, 3360, 3792, 1572);
    labDiscovery->setWordWrap(true);
    labDiscovery->setAlignment(Qt::AlignCenter);
    vsfDiscover = new Grid(this);
    vsfDiscover->SetRows(KVNDiscovery::RowCount);
    vsfDiscover->SetCols(2);
    vsfDiscover->SetFixedRows(0);
    vsfDiscover->SetFixedCols(1);
    vsfDiscover->SetColAlignment(0, Grid::AlignRightCenter);
    vsfDiscover->SetColAlignment(ValueCol, Grid::AlignLeftCenter);
    for (int row = 0; row < KVNDiscovery::RowCount; ++row) {
        vsfDiscover->SetTextMatrix(row, 0, KVNDiscovery::RowCaptions[row]);
        vsfDiscover->SetCellBackColor(row, 0, Background);
        // Paints row's value cell white or pink according to whiteAtLoad.
        GreyLineOut(*vsfDiscover, row, whiteAtLoad(row));
    }
    // Only the caption of the DHCP row is drawn grey.
    vsfDiscover->SetCellForeColor(KVNDiscovery::DhcpName, 0, QColor(128, 128, 128));
    vsfDiscover->SetEditable(true);
    vsfDiscover->SetColWidth(0, GridWidth / 2);
    vsfDiscover->horizontalHeader()->setStretchLastSection(true);
    PlaceControl(vsfDiscover, 180, 180, GridWidth, GridHeight);
    // The grid stays hidden until the module announces itself; until then picDiscover fills the
    // same place.
    vsfDiscover->hide();

    cmdRestore = new QPushButton("Restore Defaults", this);
    PlaceControl(cmdRestore, 180, 5340, 1632, 372);
    cmdAdd = new QPushButton("Add Module", this);
    PlaceControl(cmdAdd, 1920, 5340, 1212, 372);
    cmdClose = new QPushButton("Close", this);
    PlaceControl(cmdClose, 3240, 5340, 1212, 372);
    // Both buttons act on a module, so they appear only in paintAfterAnnouncement.
    cmdRestore->hide();
    cmdAdd->hide();
    ApplyFormLook(this);

    connect(cmdAdd, &QPushButton::clicked, this, &frmKVNDiscovery::cmdAdd_Click);
    connect(cmdRestore, &QPushButton::clicked, this, &frmKVNDiscovery::cmdRestore_Click);
    connect(cmdClose, &QPushButton::clicked, this, &frmKVNDiscovery::cmdClose_Click);
    connect(vsfDiscover, &Grid::BeforeEdit, this, &frmKVNDiscovery::beforeEdit);
    connect(vsfDiscover, &Grid::AfterEdit, this, &frmKVNDiscovery::afterEdit);
    connect(session_, &KVNDiscovery::Announced, this, &frmKVNDiscovery::paintAfterAnnouncement);
    connect(session_, &KVNDiscovery::RowsCleared, this, &frmKVNDiscovery::showRows);
    connect(session_, &KVNDiscovery::Finished, session_, &QObject::deleteLater);

    CentreForm(this);
    MakeFormTopmost(this);
    // Set before Open, so Loaded() already returns this window while the session opens.
    loaded = this;
    session_->Open();
}

frmKVNDiscovery::~frmKVNDiscovery() { unload(); }

frmKVNDiscovery* frmKVNDiscovery::Loaded() { return loaded; }

void frmKVNDiscovery::ShowModal(QWidget* owner)
{
    auto* window = new frmKVNDiscovery(owner);
    // exec returns once the window has closed. With WA_DeleteOnClose set, the window is not
    // touched afterwards.
    window->exec();
}

void frmKVNDiscovery::Unload() { UnloadForm(loaded); }

// Copies each of the session's values into the value column. This also runs on RowsCleared, so
// cleared values show up at once.
void frmKVNDiscovery::showRows()
{
    for (int row = 0; row < KVNDiscovery::RowCount; ++row)
        vsfDiscover->SetTextMatrix(row, ValueCol, session_->Value(row));
}

void frmKVNDiscovery::paintAfterAnnouncement()
{
    showRows();
    picDiscover->hide();
    vsfDiscover->show();
    // The module number turns yellow when the session reports it as taken; otherwise it is white.
    vsfDiscover->SetCellBackColor(KVNDiscovery::ModuleNumber, ValueCol, session_->ModuleNumberTaken() ? Yellow : White);
    const bool missing = session_->AddressMissing();
    // A missing address turns both the DHCP name and the IP address yellow. Otherwise the DHCP
    // name is white and the IP address is pink.
    vsfDiscover->SetCellBackColor(KVNDiscovery::DhcpName, ValueCol, missing ? Yellow : White);
    vsfDiscover->SetCellBackColor(KVNDiscovery::IpAddress, ValueCol, missing ? Yellow : Pink);
    cmdAdd->show();
    cmdRestore->show();
}

void frmKVNDiscovery::beforeEdit(int row, int col, bool& cancel)
{
    // Captions are never editable. A value cell opens for editing only when the session's
    // BeginEdit accepts that row.
    cancel = col == 0 || !session_->BeginEdit(row);
}

void frmKVNDiscovery::afterEdit(int row, int col)
{
    if (col != ValueCol)
        return;
    const QByteArray value = vsfDiscover->TextMatrix(row, col);
    const KVNDiscovery::EditCheck check = session_->EndEdit(row, value);
    bool refused = false;
    // A refusal always rejects the edit. A question keeps the edit only on Yes (6): if the
    // operator answers No, the cell goes back to the session's OldValue and CommitEdit is not
    // called.
    if (!check.refusal.isEmpty()) {
        SystemMessageBox(check.refusal, StyleErrorCancel, check.caption);
        refused = true;
    } else if (!check.question.isEmpty()) {
        refused = SystemMessageBox(WrapText(check.question, WrapWarning), StyleExclamation, check.caption) != AnswerYes;
    }
    if (refused)
        vsfDiscover->SetTextMatrix(row, col, session_->OldValue());
    else
        session_->CommitEdit(row, value);
}

void frmKVNDiscovery::cmdAdd_Click()
{
    QByteArray caption;
    // AddRefusal fills caption through its reference, and that caption titles the error box.
    const QByteArray refusal = session_->AddRefusal(caption);
    if (!refusal.isEmpty()) {
        SystemMessageBox(WrapText(refusal, WrapQuestion), StyleError, caption);
        return;
    }
    const QByteArray question = session_->AddQuestion();
    if (!question.isEmpty()
        && SystemMessageBox(WrapText(question, WrapQuestion), StyleQuestion, "EXISTING MODULE NUMBER") != AnswerYes)
        return;
    // Once the module is added, an open node list reads its rows again through its labAction
    // caption.
    session_->AddModule();
    if (frmKVNNodes* nodes = OpenNodesWindow())
        nodes->labAction.SetCaption("REFRESH");
    close();
}

void frmKVNDiscovery::cmdClose_Click()
{
    // The node list refreshes on Close as well, so whatever the session did before closing appears
    // there too.
    session_->CloseWithoutAdding();
    if (frmKVNNodes* nodes = OpenNodesWindow())
        nodes->labAction.SetCaption("REFRESH");
    close();
}

void frmKVNDiscovery::cmdRestore_Click()
{
    const QByteArray question = "This will attempt to reset the module back to its default settings. Are you sure "
                                "that you wish to do this?";
    if (SystemMessageBox(WrapText(question, WrapQuestion), StyleQuestion, "RESET DEFAULTS") == AnswerYes)
        session_->RestoreDefaults();
}

// Esc is Restore Defaults once a module shows, as the window's cancel button.
void frmKVNDiscovery::reject()
{
    // Before a module has announced itself, Restore Defaults is hidden and Esc does nothing.
    // QDialog::reject is never called, so Esc never closes this window.
    if (cmdRestore->isVisible())
        cmdRestore_Click();
}

void frmKVNDiscovery::closeEvent(QCloseEvent* event)
{
    // The window hides before the session is finished, so it disappears straight away.
    hide();
    unload();
    event->accept();
}

void frmKVNDiscovery::unload()
{
    // Both closeEvent and the destructor reach this point; unloaded_ makes sure Finish runs only
    // once.
    if (unloaded_)
        return;
    unloaded_ = true;
    if (loaded == this)
        loaded = nullptr;
    session_->Finish();
}
