/*
 * Builds the red host-contact fault window and keeps a single instance through a static guarded
 * pointer. The constructor lays out the labels and MUTE button, wires the button and the beep
 * timer, then runs Form_Load. Form_Load sets the title and failure time, places the window by
 * channel, makes it topmost, beeps once and starts the timer. Each tick beeps unless muted and
 * toggles the heading, so it flashes. Close requests are ignored, so only UnloadFaultWindow ends
 * the window and its timer, by deleting it.
 */
#include "common/windows/frmNWMZEK1Fault.h"

#include "common/ErrorHandling.h"
#include "common/HostDispatcher.h"
#include "common/HostLink.h"
#include "common/Program.h"
#include "common/windows/FormRoutines.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/sound/Sound.h"

#include <QCloseEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <cmath>

namespace {
// The period of tmrBeep. The heading shows for one second and hides for the next.
constexpr int BeepIntervalMs = 1000;

QRect twipsRect(int left, int top, int width, int height)
{
    return QRect(Twips(left), Twips(top), Twips(width), Twips(height));
}

QLabel* whiteLabel(const QString& text, double points, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setAlignment(Qt::AlignCenter);
    label->setStyleSheet("color: white; background: transparent;");
    QFont font = label->font();
    font.setPointSizeF(points);
    label->setFont(font);
    return label;
}

// QPointer clears itself when the window is deleted, so after UnloadFaultWindow the next
// ShowFaultWindow builds a new window.
QPointer<frmNWMZEK1Fault>& openWindow()
{
    static QPointer<frmNWMZEK1Fault> window;
    return window;
}
} // namespace

frmNWMZEK1Fault::frmNWMZEK1Fault(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowStaysOnTopHint
                  | Qt::MSWindowsFixedSizeDialogHint),
      labError(whiteLabel("!!! ERROR !!!", 23.4, this)),
      Label1(whiteLabel("The Network Manager is not able to communicate with the main Alarm Manager program", 9.6, this)),
      labFailed(whiteLabel(QString(), 9.6, this)),
      cmdMute(new QPushButton("MUTE", this))
{
    setObjectName("frmNWMZEK1Fault");
    setFixedSize(Twips(4488), Twips(2652));
    setStyleSheet("QDialog { background: red; }");
    labError->setObjectName("labError");
    // Across the whole window, centred: a bold face wider than the one the
    // window was drawn for would otherwise cut the heading's ends.
    labError->setGeometry(twipsRect(120, 240, 4248, 552));
    QFont heading("MS Sans Serif");
    heading.setPointSizeF(23.4);
    heading.setBold(true);
    labError->setFont(heading);
    Label1->setObjectName("Label1");
    Label1->setWordWrap(true);
    Label1->setGeometry(twipsRect(240, 900, 3972, 852));
    labFailed->setObjectName("labFailed");
    labFailed->setWordWrap(true);
    labFailed->setGeometry(twipsRect(120, 1680, 4212, 312));
    cmdMute->setObjectName("cmdMute");
    cmdMute->setGeometry(twipsRect(1500, 2040, 1332, 492));
    QFont buttonFont = cmdMute->font();
    buttonFont.setPointSizeF(10.8);
    cmdMute->setFont(buttonFont);
    tmrBeep.setObjectName("tmrBeep");
    tmrBeep.setInterval(BeepIntervalMs);
    connect(cmdMute, &QPushButton::clicked, this, &frmNWMZEK1Fault::cmdMute_Click);
    connect(&tmrBeep, &QTimer::timeout, this, &frmNWMZEK1Fault::tmrBeep_Timer);
    Form_Load();
}

void frmNWMZEK1Fault::Form_Load()
{
    SetFormBrandIcon(this);
    SilentStep([&] { setWindowTitle(AnsiToDisplay(caption())); });
    SilentStep([&] {
        labFailed->setText(AnsiToDisplay("Failed : " + rt::Format(rt::clock().Now(), "hh:mm:ss  dd/mm/yy")));
    });
    SilentStep([&] { placeForChannel(); });
    SilentStep([&] { MakeFormTopmost(this); });
    // A new window starts unmuted. The first beep sounds now rather than at the first timeout a
    // second later.
    mute_ = false;
    SilentStep([] { sound::output().Beep(); });
    tmrBeep.start();
}

QByteArray frmNWMZEK1Fault::caption() const
{
    // Without FaultCaptionHasVersion the caption is the bare program title. Otherwise " V: " and
    // the version text built with '.' are appended.
    if (!HostProfile().FaultCaptionHasVersion)
        return Program().title;
    return Program().title + " V: " + VersionText('.');
}

// The windows of the network managers on several channels cascade.
void frmNWMZEK1Fault::placeForChannel()
{
    const QScreen* screen = QGuiApplication::primaryScreen();
    // With no primary screen the window stays where Qt placed it.
    if (!screen)
        return;
    const QRect area = screen->geometry();
    const double channel = HostLink().NwmChannel;
    // Each channel shifts the window by an eighth of the screen, starting a quarter in. On a
    // 1920×1080 screen, channel 0 puts the top-left at 480,270 and channel 1 at 720,405.
    const double left = area.width() / 4.0 + area.width() / 8.0 * channel;
    const double top = area.height() / 4.0 + area.height() / 8.0 * channel;
    move(area.left() + static_cast<int>(std::lround(left)), area.top() + static_cast<int>(std::lround(top)));
}

void frmNWMZEK1Fault::tmrBeep_Timer()
{
    if (!mute_)
        sound::output().Beep();
    // This toggles on every tick, even when muted, so the heading keeps flashing after MUTE.
    labError->setHidden(!labError->isHidden());
}

// MUTE toggles, so a second press brings the beep back.
void frmNWMZEK1Fault::cmdMute_Click() { mute_ = !mute_; }

void frmNWMZEK1Fault::closeEvent(QCloseEvent* event) { event->ignore(); }

void ShowFaultWindow()
{
    QPointer<frmNWMZEK1Fault>& window = openWindow();
    // Only a missing window is created. An open one is shown again with its original failure time
    // and mute state.
    if (!window)
        window = new frmNWMZEK1Fault;
    window->show();
}

void UnloadFaultWindow()
{
    // Deleting it stops its beep timer with it.
    delete openWindow().data();
}

frmNWMZEK1Fault* FaultWindow() { return openWindow().data(); }
