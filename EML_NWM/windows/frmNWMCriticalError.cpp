/*
 * Builds the red critical-error window for an NWMCriticalError alarm and ties it to that alarm's
 * signals. ShowRequested shows it on top and centred, HideRequested hides it, and DISMISS goes to
 * the alarm's Command1_Click, so the alarm object decides when the window appears and goes. Labels
 * are white bold Arial on the red background, placed in twips. Closing the window stops the
 * alarm's check timer.
 */
#include "EML_NWM/windows/frmNWMCriticalError.h"

#include "EML_NWM/NWMCriticalError.h"
#include "common/windows/FormRoutines.h"
#include "common/Program.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>

namespace {
// Each label is transparent, so the dialog's red background shows through, and it is centred and
// word-wrapped inside its twips rectangle.
QLabel* whiteLabel(const QString& text, double points, const QRect& twips, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("color: white; background: transparent;");
    QFont font("Arial");
    font.setPointSizeF(points);
    font.setBold(true);
    label->setFont(font);
    label->setWordWrap(true);
    label->setGeometry(Twips(twips.x()), Twips(twips.y()), Twips(twips.width()), Twips(twips.height()));
    return label;
}
} // namespace

// The customize hint with only the title hint gives a title bar without minimise, maximise or
// close buttons.
frmNWMCriticalError::frmNWMCriticalError(NWMCriticalError& alarm, QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint),
      alarm_(alarm)
{
    setObjectName("frmNWMCriticalError");
    // The title carries the program's title in upper case.
    setWindowTitle(AnsiToDisplay("CRITICAL ERROR : " + Program().title.toUpper()));
    setFixedSize(Twips(9000), Twips(3600));
    setStyleSheet("QDialog { background: #C00000; }");
    labBang = whiteLabel("!", 127.2, {120, 120, 1800, 3000}, this);
    labCallEngineer = whiteLabel("CALL ENGINEER", 28.2, {2040, 360, 6720, 840}, this);
    labStopped = whiteLabel("The Network Manager has stopped communicating with its Nodes", 12, {2040, 1320, 6720, 840},
                            this);
    Command1 = new QPushButton("DISMISS", this);
    Command1->setGeometry(Twips(4680), Twips(2520), Twips(1800), Twips(600));
    QFont buttonFont("Arial");
    buttonFont.setPointSizeF(10.2);
    buttonFont.setBold(true);
    Command1->setFont(buttonFont);
    Command1->setStyleSheet("background: #FFFF80;");

    connect(Command1, &QPushButton::clicked, &alarm_, &NWMCriticalError::Command1_Click);
    connect(&alarm_, &NWMCriticalError::ShowRequested, this, &frmNWMCriticalError::showOnTop);
    connect(&alarm_, &NWMCriticalError::HideRequested, this, &QWidget::hide);
}

void frmNWMCriticalError::showOnTop()
{
    show();
    MakeFormTopmost(this);
    CentreForm(this);
}

// Closing the window ends the alarm's checks; its flags go with it.
void frmNWMCriticalError::closeEvent(QCloseEvent* event)
{
    alarm_.tmrNCECheck.stop();
    QDialog::closeEvent(event);
}
