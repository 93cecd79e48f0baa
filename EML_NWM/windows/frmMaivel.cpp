/*
 * Builds the main window as a fixed-size view of the Maivel program object. Two boxed labels
 * mirror the program's host link labels, one button forwards to the program's test send, and the
 * window shows itself only when the program emits DeveloperWindowsRequested. All sizes and
 * positions are given in twips and converted with Twips.
 */
#include "EML_NWM/windows/frmMaivel.h"

#include "EML_NWM/Maivel.h"
#include "common/Program.h"
#include "common/windows/FormRoutines.h"

#include <QCloseEvent>
#include <QLabel>
#include <QPushButton>
#include <QShowEvent>

namespace {
// Rectangle fields are twips, so {240, 240, 4200, 312} becomes a box 4200 twips wide.
QLabel* boxedLabel(QWidget* parent, const QRect& twips)
{
    auto* label = new QLabel(parent);
    label->setFrameStyle(QFrame::Box | QFrame::Plain);
    label->setGeometry(Twips(twips.x()), Twips(twips.y()), Twips(twips.width()), Twips(twips.height()));
    return label;
}
} // namespace

frmMaivel::frmMaivel(Maivel& program, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint), program_(program)
{
    setObjectName("frmMaivel");
    setFixedSize(Twips(4800), Twips(2400));
    labDDERX = boxedLabel(this, {240, 240, 4200, 312});
    labDDETX = boxedLabel(this, {240, 720, 4200, 312});
    cmdTest = new QPushButton("Send test message", this);
    cmdTest->setGeometry(Twips(240), Twips(1320), Twips(2400), Twips(492));
    Commandtest = new QPushButton(this);
    Commandtest->setGeometry(Twips(2880), Twips(1320), Twips(1560), Twips(492));

    // The view keeps no text of its own: on each Change signal it copies the program label's
    // caption, converted for display.
    connect(&program.labDDERX, &Label::Change, labDDERX,
            [this] { labDDERX->setText(AnsiToDisplay(program_.labDDERX.Caption())); });
    connect(&program.labDDETX, &Label::Change, labDDETX,
            [this] { labDDETX->setText(AnsiToDisplay(program_.labDDETX.Caption())); });
    connect(cmdTest, &QPushButton::clicked, this, [this] { program_.cmdTest_Click(); });
    connect(&program, &Maivel::DeveloperWindowsRequested, this, &QWidget::show);
}

// The main window has no close control: it lives as long as the program.
void frmMaivel::closeEvent(QCloseEvent* event) { event->ignore(); }

// The program's title is known once it has started, after this window was made.
void frmMaivel::showEvent(QShowEvent* event)
{
    setWindowTitle(AnsiToDisplay(Program().title));
    QWidget::showEvent(event);
}
