/*
 * Runs the dialog in which the operator enters a new value for one module option and watches for
 * the module's answer. The constructor builds a three-row grid (option, current setting, new
 * setting), registers the dialog in WindowFlags and OpenWindows, and wires up the
 * OptionSetConversation. cmdSet_Click passes the trimmed new text to Conversation.Send,
 * waitingTick adds dots to labSet, and labPass_Change turns the conversation's SUCCESS or FAILED
 * caption into a coloured result. After a success the open Properties window is told, and tmrClose
 * accepts the dialog after CloseAfterSuccessMs. Both finishing and destruction go through unload,
 * which stops both timers and drops the registration.
 */
#include "KVN_NWM/windows/frmKVNSetOption.h"

#include "KVN_NWM/windows/OpenWindows.h"
#include "KVN_NWM/windows/frmKVNProperties.h"
#include "common/ErrorHandling.h"
#include "common/windows/FormRoutines.h"

#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>

namespace {

const QColor BackColour(0xC0, 0xC0, 0xFF); // &H00FFC0C0&
const QColor ButtonColour(0x80, 0x80, 0xFF);
constexpr char Prompt[] = "Enter the new setting above and the press SET to transmit it to the remote module. "
                          "Success will be indicated if the remote module confirms the setting.";
constexpr char WaitingCaption[] = "      Waiting";

ReportingGuard formGuard(const char* procedure) { return ReportingGuard(procedure, Container::Form, "frmKVNSetOption"); }

QPushButton* button(const char* caption, QWidget* parent)
{
    auto* b = new QPushButton(caption, parent);
    PaintBack(b, ButtonColour);
    QFont font("Arial", 8);
    font.setBold(true);
    b->setFont(font);
    return b;
}

} // namespace

frmKVNSetOption::frmKVNSetOption(const QByteArray& optionString, const QByteArray& optionCurrent, qint16 optionNumber,
                                 qint32 optionNode, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      vsfOption(new Grid(this)), labPrompt(new QLabel(this)), labSet(new QLabel(this)),
      cmdSet(button("SET", this)), cmdCancel(button("Cancel", this))
{
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle("Set a Node Option");
    setFixedSize(Twips(4848), Twips(2508));
    PaintBack(this, BackColour);
    Conversation.OptionNumber = optionNumber;
    Conversation.OptionNode = optionNode;
    tmrClose.setSingleShot(true);
    tmrClose.setInterval(CloseAfterSuccessMs);

    PlaceControl(vsfOption, 180, 240, 4452, 912);
    // Three lines of the prompt, in the grid's face, fit above the buttons.
    PlaceControl(labPrompt, 180, 1200, 4452, 720);
    // labSet sits over the prompt's area: showWaiting hides the prompt and shows labSet in its
    // place, and an edit swaps them back.
    PlaceControl(labSet, 180, 1320, 4452, 372);
    PlaceControl(cmdSet, 2160, 1980, 1212, 372);
    PlaceControl(cmdCancel, 3480, 1980, 1212, 372);
    labPrompt->setAlignment(Qt::AlignCenter);
    labPrompt->setWordWrap(true);
    labPrompt->setFont(QFont("Arial", 8));
    QFont big("Arial", 14);
    big.setBold(true);
    labSet->setFont(big);
    labSet->setAutoFillBackground(true);
    labSet->hide();

    formGuard("Form_Load")([this] { SetFormBrandIcon(this); });
    formGuard("Form_Load")([this] { CentreForm(this); });
    formGuard("Form_Load")([this] { MakeFormTopmost(this); });
    // The dialog is registered only after the brand icon, centring and topmost steps, so a failure
    // in those steps still leaves it registered.
    WindowFlags().SetOptionWindowOpen = true;
    OpenWindows().SetOption = this;
    formGuard("Form_Load")([&] { buildGrid(optionString, optionCurrent); });
    labPrompt->setText(Prompt);

    // The conversation reports its answer by setting labPass's caption, which fires Change here.
    connect(&Conversation.labPass, &Label::Change, this, &frmKVNSetOption::labPass_Change);
    connect(&Conversation, &OptionSetConversation::waitingTick, this,
            [this] { labSet->setText(labSet->text() + "."); });
    connect(vsfOption, &Grid::BeforeEdit, this, [this](int row, int col, bool& cancel) {
        // Only column 1 of the New Setting row is editable, and only while no answer is awaited.
        // For example, row 1 col 1 is refused, and row 2 col 1 is refused while waiting. Starting
        // an allowed edit clears any earlier result and brings the prompt back.
        cancel = row != RowNew || col == 0 || Conversation.Waiting();
        if (!cancel) {
            labSet->hide();
            labPrompt->show();
        }
    });
    connect(cmdSet, &QPushButton::clicked, this, &frmKVNSetOption::cmdSet_Click);
    connect(cmdCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(&tmrClose, &QTimer::timeout, this, &QDialog::accept);
    connect(this, &QDialog::finished, this, [this] { unload(); });
}

frmKVNSetOption::~frmKVNSetOption() { unload(); }

void frmKVNSetOption::buildGrid(const QByteArray& optionString, const QByteArray& optionCurrent)
{
    vsfOption->SetFontName("Arial");
    vsfOption->SetFontSize(8);
    // Each row gets a third of the grid's 912-twip height, less one, so that all three rows fit
    // inside the grid.
    vsfOption->verticalHeader()->setDefaultSectionSize(Twips(912) / 3 - 1);
    vsfOption->SetCols(2);
    vsfOption->SetRows(0);
    vsfOption->AddItem("Option to Set\t" + optionString);
    vsfOption->AddItem("Current Setting\t" + optionCurrent);
    vsfOption->AddItem("New Setting\t");
    // Only the caption column is shaded; the value column keeps the grid's own colour.
    for (int row = RowOption; row <= RowNew; ++row)
        vsfOption->SetCellBackColor(row, 0, BackColour);
    vsfOption->SetEditable(true);
    vsfOption->SetColWidth(0, vsfOption->Width() / 2);
    vsfOption->AutoSize(0, 1, true, 96, Grid::AutoSizeMode::ColumnWidth);
}

void frmKVNSetOption::unload()
{
    // The timers are stopped before the ownership check, so even a dialog that is no longer
    // registered stops sending and closing.
    tmrClose.stop();
    Conversation.tmrSet.stop();
    // unload runs from both finished and the destructor. The check makes the second call a no-op,
    // and it leaves alone a registration that now points at another dialog.
    if (OpenWindows().SetOption != this)
        return;
    WindowFlags().SetOptionWindowOpen = false;
    OpenWindows().SetOption = nullptr;
}

void frmKVNSetOption::cmdSet_Click()
{
    const ReportingGuard guard = formGuard("cmdSet_Click");
    QByteArray typed;
    guard([&] {
        typed = vsfOption->TextMatrix(RowNew, 1).trimmed();
        // The trimmed text is written back so the cell shows exactly what is sent.
        vsfOption->SetTextMatrix(RowNew, 1, typed);
    });
    KVNModuleOptions::Value value;
    guard([&] { value = Conversation.Send(typed); });
    // Send decides what the cell should show, whether or not the value was accepted.
    guard([&] { vsfOption->SetTextMatrix(RowNew, 1, value.cell); });
    if (!value.accepted) {
        // A refused value is never sent, so no waiting caption appears and the operator can edit
        // again.
        SystemMessageBox(value.refusal, KVNModuleOptions::RefusalFlags, KVNModuleOptions::RefusalCaption);
        return;
    }
    showWaiting(WaitingCaption);
}

void frmKVNSetOption::labPass_Change()
{
    const QByteArray signal = Conversation.labPass.Caption();
    // Clearing the caption at the end fires Change again; this early return stops that second
    // pass.
    if (signal.isEmpty())
        return;
    const ReportingGuard guard = formGuard("labPass_Change");
    if (signal == "SUCCESS") {
        guard([&] { showResult("!!! SUCCESS !!!", QColor(0, 255, 0)); });
        guard([&] {
            if (frmKVNProperties* properties = OpenPropertiesWindow())
                properties->Session.OptionConfirmed();
        });
        cmdCancel->setText("Close");
        // After a success Cancel reads Close, and the dialog accepts itself after
        // CloseAfterSuccessMs unless the operator closes it first.
        tmrClose.start();
    } else if (signal == "FAILED") {
        guard([&] { showResult("FAILED", QColor(255, 0, 0)); });
    }
    // Any other caption is ignored but still cleared, so the next answer raises a fresh Change.
    Conversation.labPass.SetCaption("");
}

void frmKVNSetOption::keyPressEvent(QKeyEvent* event)
{
    // Escape is Cancel: the dialog closes and nothing is sent.
    if (event->key() == Qt::Key_Escape) {
        cmdCancel->click();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmKVNSetOption::showWaiting(const QByteArray& caption)
{
    labPrompt->hide();
    // Left alignment lets the waiting dots grow to the right of the caption.
    labSet->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    labSet->setText(QString::fromLatin1(caption));
    // The background is repainted because an earlier result may have left it green or red.
    PaintBack(labSet, BackColour);
    labSet->show();
}

// The answer is shown where the waiting was; it does not bring labSet back
// when the operator is editing again.
void frmKVNSetOption::showResult(const QByteArray& caption, const QColor& back)
{
    labSet->setAlignment(Qt::AlignCenter);
    labSet->setText(QString::fromLatin1(caption));
    PaintBack(labSet, back);
}
