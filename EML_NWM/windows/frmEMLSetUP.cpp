/*
 * Edits the e-mail client settings in a non-modal dialog of four pages chosen by radio buttons:
 * mail servers and login, system, options, and live statistics with buttons that open the two log
 * files. LoadSetupData fills the boxes from stored values and clears MailboxSettingsChanged, which
 * edits of most boxes then set. cmdApply_Click gathers every box into SetupValues, applies them,
 * and passes the changed flag and the offset recorded at opening to ApplySetupNotices. Two timers
 * refresh the statistics and the log buttons; unload stops them, calls CloseSetupNotices and
 * clears the tracked pointer and SetupWindowOpen, acting only on the first call whether reached
 * from closeEvent, finished or the destructor.
 */
#include "EML_NWM/windows/frmEMLSetUP.h"

#include "EML_NWM/EMLSettings.h"
#include "EML_NWM/EMLSetupData.h"
#include "EML_NWM/Maivel.h"
#include "EML_NWM/windows/EMLWindowFlags.h"
#include "EML_NWM/windows/frmEMLLogViewer.h"
#include "common/HostLink.h"
#include "common/windows/FormRoutines.h"
#include "platform/runtime/Paths.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
frmEMLSetUP* loaded = nullptr;

// Paths passed through rt::ResolvePath before each use.
constexpr char DebugLogFile[] = "\\system\\EML.Log";
constexpr char TraceLogFile[] = "\\system\\EMLTrace.Log";
// Captions of the statistics grid: the grid has one row per entry, and UpdateStats writes value n
// of SetupStatistics beside caption n.
const char* const StatsLabels[] = {"Start up time : ",       "Emails sent : ",        "Emails filtered out : ",
                                   "Email errors : ",         "Last email sent : ",    "SMTP connect errors : ",
                                   "Multiple event suppression : ", "Last SMTP connect : ", "Email queue size : ",
                                   "Email queue over-runs : "};

// A maxLength of 0 or less keeps QLineEdit's default limit.
QLineEdit* box(QWidget* parent, int maxLength = 0)
{
    auto* edit = new QLineEdit(parent);
    if (maxLength > 0)
        edit->setMaxLength(maxLength);
    return edit;
}

// Conversions between the stored byte form and display text, shared by loading, Apply and the
// clamping.
QByteArray text(const QLineEdit* edit) { return DisplayToAnsi(edit->text()); }
void setText(QLineEdit* edit, const QByteArray& value) { edit->setText(AnsiToDisplay(value)); }

// Leaving a number box keeps its value within its range.
void clampOnLeaving(QLineEdit* edit, const SetupNumberBox& range)
{
    // editingFinished comes on Enter or on losing focus, and a programmatic setText does not emit
    // it, so the clamp runs once per leave.
    QObject::connect(edit, &QLineEdit::editingFinished, edit,
                     [edit, range] { setText(edit, ClampSetupNumber(range, text(edit))); });
}
} // namespace

frmEMLSetUP::frmEMLSetUP(const Maivel& program, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint), program_(program)
{
    // Deleted on close; unload has cleared the tracked pointer before that.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("frmEMLSetUP");
    setWindowTitle("Email Client Setup");
    setStyleSheet("QDialog, QWidget#page { background: #C0C0FF; } QPushButton { background: #8080FF; }");
    SetFormBrandIcon(this);

    auto* choice = new QHBoxLayout;
    const char* const pages[] = {"Email", "System", "Options", "Stats"};
    picSetupFrame = new QStackedWidget(this);
    // Radio button i and page i share an index, the mode ShowSetupMode takes: 0 Email, 1 System, 2
    // Options, 3 Stats.
    for (int i = 0; i < 4; ++i) {
        optSetup[i] = new QRadioButton(pages[i], this);
        choice->addWidget(optSetup[i]);
        connect(optSetup[i], &QRadioButton::clicked, this, [this, i] { ShowSetupMode(i); });
    }

    // Each call appends the next page to the stack, so the four calls below must come in the order
    // of the pages array.
    auto page = [this] {
        auto* w = new QWidget(picSetupFrame);
        w->setObjectName("page");
        picSetupFrame->addWidget(w);
        return new QFormLayout(w);
    };
    QFormLayout* mail = page();
    mail->addRow("POP3 Server :", txtPop3Server = box(this));
    mail->addRow("SMTP Server :", txtSMTPServer = box(this));
    mail->addRow("Login Name :", txtLoginName = box(this));
    mail->addRow("Password :", txtPassword = box(this));
    // Masked on screen only; Apply reads and saves the real text.
    txtPassword->setEchoMode(QLineEdit::Password);
    mail->addRow("From Address :", txtFrom = box(this));
    mail->addRow("POP3 Port", txtPOP3Port = box(this));
    mail->addRow("SMTP Port", txtSMTPPort = box(this));
    QFormLayout* system = page();
    // At most four characters, and ZekAddressBox clamps the value on leaving.
    system->addRow("Base Address in ZEK1 (offset) :", txtAddress = box(this, 4));
    system->addRow("Custom Email Footer Text", txtFooter = box(this));
    system->addRow(chkGridLines = new QCheckBox("Show Grid Lines in History Reports", this));
    QFormLayout* options = page();
    options->addRow(chkDebug = new QCheckBox("Additional Tech Support Logging", this));
    options->addRow("SMTP Timeout (in minutes)", txtSmtpTimeout = box(this, 4));
    options->addRow("POP3 Check Interval (in minutes)", txtPOPCheck = box(this, 4));
    options->addRow("Multiple Event Type Suppression", txtMultiple = box(this, 4));
    options->addRow("Maximum Email Queue Size", txtMaxQSize = box(this, 4));
    options->addRow(chkAuthorise = new QCheckBox("Use SMTP Authorisation", this));
    options->addRow(chkTLSPrivacy = new QCheckBox("Use Explicit TLS Privacy", this));
    options->addRow(chkAddClassification = new QCheckBox("Add Classification To Report", this));
    QFormLayout* stats = page();
    // Column 0 holds a caption and column 1 the figure that UpdateStats writes.
    vsfStats = new QTableWidget(std::size(StatsLabels), 2, this);
    vsfStats->horizontalHeader()->hide();
    vsfStats->verticalHeader()->hide();
    vsfStats->setEditTriggers(QAbstractItemView::NoEditTriggers);
    vsfStats->horizontalHeader()->setStretchLastSection(true);
    for (int row = 0; row < vsfStats->rowCount(); ++row) {
        auto* label = new QTableWidgetItem(StatsLabels[row]);
        label->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        vsfStats->setItem(row, 0, label);
        vsfStats->setItem(row, 1, new QTableWidgetItem);
    }
    // Every figure on one line beside its whole caption, all ten in view.
    vsfStats->setWordWrap(false);
    vsfStats->resizeColumnToContents(0);
    // Each row is the font height plus 6 pixels, and the minimum height is all rows plus the frame
    // top and bottom: with a 14-pixel font, rows are 20 pixels and ten rows need 200 plus twice
    // the frame width.
    vsfStats->verticalHeader()->setDefaultSectionSize(vsfStats->fontMetrics().height() + 6);
    vsfStats->setMinimumHeight(vsfStats->rowCount() * vsfStats->verticalHeader()->defaultSectionSize()
                               + 2 * vsfStats->frameWidth());
    stats->addRow(vsfStats);
    auto* logs = new QHBoxLayout;
    logs->addWidget(cmdEmailLog = new QPushButton("View Email Debug Log", this));
    logs->addWidget(cmdTraceLog = new QPushButton("View Email Trace Log", this));
    stats->addRow(logs);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(cmdApply = new QPushButton("Apply", this));
    buttons->addWidget(cmdClose = new QPushButton("Close", this));
    buttons->addWidget(cmdCancel = new QPushButton("Cancel", this));
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(choice);
    layout->addWidget(picSetupFrame);
    layout->addLayout(buttons);

    // Only these six boxes are clamped to a numeric range; txtPOP3Port and the text boxes are kept
    // as typed.
    clampOnLeaving(txtAddress, ZekAddressBox);
    clampOnLeaving(txtSMTPPort, SMTPPortBox);
    clampOnLeaving(txtSmtpTimeout, SmtpTimeoutBox);
    clampOnLeaving(txtPOPCheck, POPCheckBox);
    clampOnLeaving(txtMultiple, MultipleBox);
    clampOnLeaving(txtMaxQSize, MaxQSizeBox);
    // These ten boxes and chkGridLines mark the mailbox settings changed; txtAddress, txtPOPCheck,
    // txtMultiple and the other option boxes do not.
    for (QLineEdit* edit : {txtPop3Server, txtSMTPServer, txtLoginName, txtPassword, txtFrom, txtPOP3Port, txtSMTPPort,
                            txtFooter, txtSmtpTimeout, txtMaxQSize})
        connect(edit, &QLineEdit::textChanged, this, [this] { MailboxSettingsChanged = true; });
    connect(chkGridLines, &QCheckBox::clicked, this, [this] { MailboxSettingsChanged = true; });
    connect(cmdApply, &QPushButton::clicked, this, [this] { cmdApply_Click(); });
    connect(cmdClose, &QPushButton::clicked, this, [this] { cmdClose_Click(); });
    connect(cmdCancel, &QPushButton::clicked, this, [this] { cmdCancel_Click(); });
    connect(cmdEmailLog, &QPushButton::clicked, this, [this] { cmdEmailLog_Click(); });
    connect(cmdTraceLog, &QPushButton::clicked, this, [this] { cmdTraceLog_Click(); });
    // Both timers run from the end of the constructor until unload stops them.
    connect(&tmrStats, &QTimer::timeout, this, [this] { UpdateStats(); });
    connect(&tmrLogButtons, &QTimer::timeout, this, [this] { UpdateLogButtons(); });
    // finished, closeEvent and the destructor all reach unload; the check on loaded lets only the
    // first act.
    connect(this, &QDialog::finished, this, [this] { unload(); });

    // Opens on the Email page.
    ShowSetupMode(0);
    // Runs after the textChanged connections, so its own setText calls set MailboxSettingsChanged
    // until LoadSetupData clears it at its end.
    LoadSetupData();
    UpdateStats();
    // The offset at opening is kept for ApplySetupNotices and CloseSetupNotices.
    OffsetAtOpen = EmailSettings().NodeBase;
    MakeFormTopmost(this);
    CentreForm(this);
    loaded = this;
    EMLWindowFlags().SetupWindowOpen = true;
    // The log buttons are set once now and then every LogButtonsIntervalMs; the statistics, filled
    // above, refresh every StatsIntervalMs.
    UpdateLogButtons();
    tmrLogButtons.start(LogButtonsIntervalMs);
    tmrStats.start(StatsIntervalMs);
}

frmEMLSetUP::~frmEMLSetUP() { unload(); }

frmEMLSetUP* frmEMLSetUP::Loaded() { return loaded; }

void frmEMLSetUP::ShowModeless(const Maivel& program)
{
    ShowSingleForm(loaded, [&program] { return new frmEMLSetUP(program); }, FormFocus::Take);
}

void frmEMLSetUP::Unload() { UnloadForm(loaded); }

void frmEMLSetUP::LoadSetupData()
{
    const SetupValues v = ::LoadSetupData();
    setText(txtPop3Server, v.Pop3Server);
    setText(txtSMTPServer, v.SMTPServer);
    setText(txtLoginName, v.LoginName);
    setText(txtPassword, v.Password);
    setText(txtFrom, v.From);
    setText(txtPOP3Port, v.POP3Port);
    setText(txtSMTPPort, v.SMTPPort);
    setText(txtAddress, v.ZekAddress);
    setText(txtFooter, v.Footer);
    chkGridLines->setChecked(v.GridLines);
    chkDebug->setChecked(v.Debug);
    setText(txtSmtpTimeout, v.SmtpTimeout);
    setText(txtPOPCheck, v.POPCheck);
    setText(txtMultiple, v.Multiple);
    setText(txtMaxQSize, v.MaxQSize);
    chkAuthorise->setChecked(v.SMTPAuthorisation);
    chkTLSPrivacy->setChecked(v.TLSPrivacy);
    chkAddClassification->setChecked(v.AddClassification);
    // Cleared last, because the setText calls above emit textChanged and would leave it set.
    MailboxSettingsChanged = false;
}

void frmEMLSetUP::ShowSetupMode(int mode)
{
    // mode indexes optSetup and the page stack directly, so it must be 0 to 3.
    SetupMode = mode;
    optSetup[mode]->setChecked(true);
    picSetupFrame->setCurrentIndex(mode);
}

void frmEMLSetUP::UpdateStats()
{
    const QByteArrayList values = SetupStatistics(program_.StartUpTime);
    // Fills column 1 from row 0, one row per value returned.
    for (int row = 0; row < values.size(); ++row)
        vsfStats->item(row, 1)->setText(AnsiToDisplay(values[row]));
}

void frmEMLSetUP::UpdateLogButtons()
{
    // Each button is enabled only while its log file exists, checked again on every timer tick.
    cmdEmailLog->setEnabled(rt::FileExists(rt::ResolvePath(DebugLogFile)));
    cmdTraceLog->setEnabled(rt::FileExists(rt::ResolvePath(TraceLogFile)));
}

// Returns false when the user cancels at the SMTP warning or the window is gone after it; true
// once the notices are applied.
bool frmEMLSetUP::cmdApply_Click()
{
    SetupValues v;
    v.Pop3Server = text(txtPop3Server);
    v.SMTPServer = text(txtSMTPServer);
    v.LoginName = text(txtLoginName);
    v.Password = text(txtPassword);
    v.From = text(txtFrom);
    v.POP3Port = text(txtPOP3Port);
    v.SMTPPort = text(txtSMTPPort);
    v.ZekAddress = text(txtAddress);
    v.Footer = text(txtFooter);
    v.GridLines = chkGridLines->isChecked();
    v.Debug = chkDebug->isChecked();
    v.SmtpTimeout = text(txtSmtpTimeout);
    v.POPCheck = text(txtPOPCheck);
    v.Multiple = text(txtMultiple);
    v.MaxQSize = text(txtMaxQSize);
    v.SMTPAuthorisation = chkAuthorise->isChecked();
    v.TLSPrivacy = chkTLSPrivacy->isChecked();
    v.AddClassification = chkAddClassification->isChecked();
    // Applied before validation, so a cancelled warning still leaves the new values in effect.
    ApplySetupData(v);
    // The window may be closed by the host while the warning waits.
    const QPointer<frmEMLSetUP> self(this);
    // The warning appears only when ValidateSMTPSettings fails, and only a reply of 2 stops here;
    // any other reply goes on.
    if (!ValidateSMTPSettings()
        && SystemMessageBox("There appears to be a problem with the SMTP mail settings. Emails will not be sent until "
                            "these are rectified",
                            1 + 16, "MAIL SETTINGS ERROR", this)
            == 2)
        return false;
    // After the warning the window may be gone, and nothing of it is touched then.
    if (!self)
        return false;
    // MailboxSettingsChanged is reset only by LoadSetupData, so it tells whether any tracked box
    // changed since the window opened.
    ApplySetupNotices(MailboxSettingsChanged, OffsetAtOpen);
    return true;
}

void frmEMLSetUP::cmdClose_Click()
{
    const QPointer<frmEMLSetUP> self(this);
    // The window closes whatever cmdApply_Click returns, so cancelling the SMTP warning still
    // closes it.
    cmdApply_Click();
    if (self)
        close();
}

void frmEMLSetUP::cmdCancel_Click()
{
    // Cancel writes no settings: it queues the offset notice and closes, and unload then calls
    // CloseSetupNotices.
    QueueOffsetNotice();
    close();
}

void frmEMLSetUP::cmdEmailLog_Click() { viewLog(DebugLogFile); }
void frmEMLSetUP::cmdTraceLog_Click() { viewLog(TraceLogFile); }

// The host may close all windows while the viewer waits: this window goes,
// and the viewer with it as its child.
void frmEMLSetUP::viewLog(const QByteArray& file)
{
    const QPointer<frmEMLSetUP> self(this);
    // Parented to this window so it goes when this one does; the QPointer turns null then.
    const QPointer<frmEMLLogViewer> viewer = new frmEMLLogViewer(rt::ResolvePath(file), this);
    viewer->exec();
    if (!self)
        return;
    // The viewer has no delete-on-close, so it is deleted here; the buttons are refreshed at once
    // because the viewer may have deleted its log file.
    delete viewer;
    UpdateLogButtons();
}

void frmEMLSetUP::keyPressEvent(QKeyEvent* event)
{
    // F1 opens the help contents and is not passed on to the dialog's own key handling.
    if (event->key() == Qt::Key_F1) {
        ShowHelpContents();
        return;
    }
    QDialog::keyPressEvent(event);
}

void frmEMLSetUP::closeEvent(QCloseEvent* event)
{
    // Unloads before Qt closes the window and, through WA_DeleteOnClose, deletes it.
    unload();
    event->accept();
}

void frmEMLSetUP::unload()
{
    if (loaded != this)
        return;
    // Runs only for the window still tracked, before the timers stop and the pointer is cleared.
    CloseSetupNotices(OffsetAtOpen);
    tmrLogButtons.stop();
    tmrStats.stop();
    loaded = nullptr;
    EMLWindowFlags().SetupWindowOpen = false;
}
