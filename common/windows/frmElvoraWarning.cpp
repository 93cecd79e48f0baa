/*
 * A fixed-size warning dialog with a read-only text, a tick box to stop the warning, an OK button
 * and a hidden help button. Once made, it sizes its controls in twips and loads at once: brand
 * icon, centred, kept on top, a beep and a one-minute timer. OK stores the tick box's choice
 * before closing, and every way out stops the timer.
 */
#include "common/windows/frmElvoraWarning.h"

#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/Settings.h"
#include "common/windows/FormRoutines.h"
#include "platform/sound/Sound.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QPushButton>
#include <QTextEdit>

namespace {
// One minute, after which the dialog closes itself.
constexpr int CloseAfterMs = 60000;

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}
} // namespace

frmElvoraWarning::frmElvoraWarning(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                  | Qt::MSWindowsFixedSizeDialogHint),
      rtfWarning(new QTextEdit(this)),
      chkNoWarning(new QCheckBox("Do not show me this warning again", this)),
      cmdHelp(new QPushButton("More Information", this)),
      cmdOK(new QPushButton("&OK", this))
{
    setObjectName("frmElvoraWarning");
    setWindowTitle("Warning");
    setFixedSize(Twips(4884), Twips(2760));
    rtfWarning->setObjectName("rtfWarning");
    rtfWarning->setReadOnly(true);
    rtfWarning->setGeometry(twipsRect(120, 120, 4632, 1632));
    chkNoWarning->setObjectName("chkNoWarning");
    chkNoWarning->setGeometry(twipsRect(120, 1920, 4632, 192));
    cmdHelp->setObjectName("cmdHelp");
    cmdHelp->setGeometry(twipsRect(120, 2280, 1512, 372));
    cmdHelp->hide();
    cmdOK->setObjectName("cmdOK");
    cmdOK->setGeometry(twipsRect(3540, 2280, 1212, 372));
    cmdOK->setDefault(true);
    tmrClose.setObjectName("tmrClose");
    connect(cmdOK, &QPushButton::clicked, this, &frmElvoraWarning::cmdOK_Click);
    connect(&tmrClose, &QTimer::timeout, this, &frmElvoraWarning::tmrClose_Timer);
    Form_Load();
}

void frmElvoraWarning::Form_Load()
{
    SetFormBrandIcon(this);
    CentreForm(this);
    // Comes after centring, so MakeFormTopmost keeps the centred place.
    MakeFormTopmost(this);
    tmrClose.start(CloseAfterMs);
    sound::output().Beep();
}

void frmElvoraWarning::cmdOK_Click()
{
    SilentStep([&] {
        // Stored as 1 under the operator's section in Warn.ini; a failed write is ignored and the
        // dialog closes anyway.
        if (chkNoWarning->isChecked())
            WriteToIniFile(QByteArray::number(HostLink().OperatorHandle), WarningTag, "1", "\\Data\\Warn.ini");
    });
    close();
}

// Every way out (OK, the close box, Escape, the timer) passes here.
void frmElvoraWarning::Form_QueryUnload() { tmrClose.stop(); }

void frmElvoraWarning::closeEvent(QCloseEvent* event)
{
    Form_QueryUnload();
    QDialog::closeEvent(event);
}

void frmElvoraWarning::done(int result)
{
    // Escape and accept end here without a close event, so the timer is stopped here too.
    Form_QueryUnload();
    QDialog::done(result);
}

void frmElvoraWarning::tmrClose_Timer()
{
    // Stopped before closing, since the timer would otherwise keep repeating.
    tmrClose.stop();
    close();
}
