/*
 * Shows the engine's CountdownDisplay in a borderless, always-on-top tool window and lets the user
 * drag it. Paint runs on each displayChanged signal and copies position, colours, texts and
 * visibility from the display, which holds twips. Mouse presses on the window or on any of its
 * four labels start a drag, which writes the new top and left back into the display, so the engine
 * keeps the position the user chose.
 */
#include "countdown/windows/frmElvoraCountdown.h"

#include "common/ErrorHandling.h"
#include "common/windows/FormRoutines.h"
#include "countdown/ElvoraCountdown.h"

#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScreen>

namespace {
constexpr int TwipsPerPixel = 15;

// Colours are packed with red in the low byte and blue in the third: 0x0000FF gives red and
// 0xFF0000 gives blue.
QColor colourOf(qint32 c) { return QColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF); }

void setTextColour(QLabel* label, qint32 colour)
{
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, colourOf(colour));
    label->setPalette(p);
}

// The geometry is given in twips and converted with Twips(); the font is bold Arial at the given
// point size, centred.
QLabel* makeLabel(QWidget* parent, const char* name, double points, QRect twips)
{
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    QFont font("Arial");
    font.setPointSizeF(points);
    font.setBold(true);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setGeometry(Twips(twips.x()), Twips(twips.y()), Twips(twips.width()), Twips(twips.height()));
    return label;
}
} // namespace

frmElvoraCountdown::frmElvoraCountdown(ElvoraCountdown& countdown, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint | Qt::Tool | Qt::WindowStaysOnTopHint), countdown_(countdown)
{
    setObjectName("frmElvoraCountdown");
    setAutoFillBackground(true);
    // The engine keeps the window on the screen; only the window side knows
    // how large the screen is.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        countdown_.SetScreenSize(screen->size() * TwipsPerPixel);
    resize(Twips(CountdownDisplay::Width), Twips(2064));

    linHeader = new QFrame(this);
    linHeader->setObjectName("linHeader");
    // The header line is 12 pixels high, not 12 twips.
    linHeader->setGeometry(0, 0, Twips(CountdownDisplay::Width), 12);
    linHeader->setStyleSheet("background: black");
    LabHeader = makeLabel(this, "LabHeader", 10.2, {0, 60, 3420, 276});
    LabHeader->setText("COUNTDOWN TIMER");
    LabHeader->setStyleSheet("color: white; background: black");
    labTime = makeLabel(this, "labTime", 72, {120, 0, 3180, 1548});
    labEvent = makeLabel(this, "labEvent", 7.8, {60, 1500, 3252, 252});
    labLocation = makeLabel(this, "labLocation", 7.8, {60, 1740, 3252, 252});
    shpTickvane1 = new QFrame(this);
    shpTickvane1->setObjectName("shpTickvane1");
    shpTickvane1->setStyleSheet("QFrame#shpTickvane1 { border: 2px solid black; background: transparent }");
    // Mouse events go to the window or label beneath the frame, which covers them once Paint
    // raises it.
    shpTickvane1->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The filter lets a press on a label drag the window too.
    for (QLabel* label : {LabHeader, labTime, labEvent, labLocation})
        label->installEventFilter(this);

    connect(&countdown_, &ElvoraCountdown::displayChanged, this, &frmElvoraCountdown::Paint);
    connect(&countdown_, &ElvoraCountdown::raiseRequested, this, [this] {
        // A hidden window is not brought forward.
        if (isVisible())
            MakeFormTopmost(this);
    });
}

void frmElvoraCountdown::Paint()
{
    const CountdownDisplay& d = countdown_.Display();
    setGeometry(Twips(d.left), Twips(d.top), Twips(CountdownDisplay::Width), Twips(d.height));
    QPalette p = palette();
    p.setColor(QPalette::Window, colourOf(d.backColour));
    setPalette(p);

    labTime->setText(AnsiToDisplay(d.timeText));
    setTextColour(labTime, d.timeColour);
    // Only the vertical positions of the time and text lines follow the display; their x stays as
    // it was made.
    labTime->move(labTime->x(), Twips(d.timeTop()));
    const std::pair<QLabel*, const QByteArray*> lines[] = {{labEvent, &d.eventText}, {labLocation, &d.locationText}};
    for (const auto& [label, text] : lines) {
        // Event and location text are shown upper-cased.
        label->setText(AnsiToDisplay(*text).toUpper());
        setTextColour(label, d.lineColour);
        label->setVisible(d.showLines);
    }
    labEvent->move(labEvent->x(), Twips(d.eventTop()));
    labLocation->move(labLocation->x(), Twips(d.locationTop()));
    LabHeader->setText(AnsiToDisplay(d.headerText));
    LabHeader->setVisible(d.showHeader);
    linHeader->setVisible(d.showHeader);
    // The frame sits just inside the window's edge, in front of the labels.
    shpTickvane1->setGeometry(Twips(12), Twips(12), Twips(CountdownDisplay::Width - 12), Twips(d.height - 12));
    shpTickvane1->raise();
    // Visibility changes only when it differs, avoiding a show or hide on every paint.
    if (d.visible != isVisible())
        setVisible(d.visible);
}

void frmElvoraCountdown::Form_MouseDown(QPointF within)
{
    // The press position within the pressed widget, in pixels, times 15 gives twips.
    grab_ = (within * TwipsPerPixel).toPoint();
    countdown_.Display().dragging = true;
}

void frmElvoraCountdown::Form_MouseMove(QPointF screen)
{
    static const ReportingGuard guard("Form_MouseMove", Container::Form, "frmElvoraCountdown");
    CountdownDisplay& d = countdown_.Display();
    if (!d.dragging)
        return;
    guard([&] {
        // Example: a pointer at (100, 50) pixels is (1500, 750) twips; with grab_ at (300, 150),
        // the window's left becomes 1200 and its top 600.
        const QPoint pointer = (screen * TwipsPerPixel).toPoint();
        d.top = pointer.y() - grab_.y();
        d.left = pointer.x() - grab_.x();
        move(Twips(d.left), Twips(d.top));
    });
}

void frmElvoraCountdown::Form_MouseUp() { countdown_.Display().dragging = false; }

void frmElvoraCountdown::mousePressEvent(QMouseEvent* event) { Form_MouseDown(event->position()); }
void frmElvoraCountdown::mouseMoveEvent(QMouseEvent* event) { Form_MouseMove(event->globalPosition()); }
void frmElvoraCountdown::mouseReleaseEvent(QMouseEvent*) { Form_MouseUp(); }

// A press on a label grabs the window by the point within that label.
bool frmElvoraCountdown::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        Form_MouseDown(static_cast<QMouseEvent*>(event)->position());
        // Returning true keeps the label from handling the mouse event itself.
        return true;
    case QEvent::MouseMove:
        Form_MouseMove(static_cast<QMouseEvent*>(event)->globalPosition());
        return true;
    case QEvent::MouseButtonRelease:
        Form_MouseUp();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}
