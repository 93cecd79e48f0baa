/*
 * Tests the window that shows the head countdown: its layout, colours and flash, dragging by a
 * label, and hiding when the countdown ends. The form is built over the fixture's engine, so
 * SetupCountDownWindow and the ticks drive its widgets directly. Sizes are stated in twips and
 * compared through Twips(), while twips() turns a widget's pixel geometry back at 15 twips per
 * pixel. colour() reads a label's text colour from its palette.
 */
#include "CountdownFixture.h"
#include "common/windows/FormRoutines.h"
#include "countdown/windows/frmElvoraCountdown.h"
#include "support/QtApp.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QMouseEvent>

namespace {
struct Window : CountdownFixture {
    Window() : app(QtApp()), window(countdown) {}
    QRect twips(QWidget* w) const
    {
        const QRect r = w->geometry();
        return {r.x() * 15, r.y() * 15, r.width() * 15, r.height() * 15};
    }
    static QColor colour(QLabel* label) { return label->palette().color(QPalette::WindowText); }
    QApplication& app;
    frmElvoraCountdown window;
};
} // namespace

TEST_F(Window, TheLayoutFollowsTheTextAndHeaderSettings)
{
    struct Case {
        int alarmText, showHeader, height, timeTop, eventTop;
    };
    // The base height is 1668 twips. A header adds 336 and moves the time label down by the same
    // amount. Alarm text adds 396 and puts the event label at 1500, plus 336 with a header, with
    // the location label 240 below it.
    const Case cases[] = {{0, 0, 1668, 0, 0}, {0, 1, 2004, 336, 0}, {1, 0, 2064, 0, 1500}, {1, 1, 2400, 336, 1836}};
    qint32 event = 1;
    for (const Case& c : cases) {
        eventType(7, "TickvaneAlarmText=" + QByteArray::number(c.alarmText) + "\r\nTickvaneShowHeader="
                         + QByteArray::number(c.showHeader) + "\r\nTickvaneHeaderText=Fire alarm\r\n");
        // Resetting the previous event, with event 0 first, leaves the new alarm as the only entry
        // and so the head.
        load("[Alarm]\r\nEventNumber=" + QByteArray::number(event - 1) + "\r\nAlarm=False\r\n");
        alarm(event++, 7, "EventText=Zone 1\r\nLocationText=Hall\r\n");
        countdown.SetupCountDownWindow();
        SCOPED_TRACE(c.height);
        EXPECT_TRUE(window.isVisible());
        EXPECT_EQ(window.height(), Twips(c.height));
        EXPECT_EQ(window.width(), Twips(3420));
        EXPECT_EQ(window.labTime->y(), Twips(c.timeTop));
        EXPECT_EQ(window.labEvent->isVisibleTo(&window), c.alarmText == 1);
        EXPECT_EQ(window.LabHeader->isVisibleTo(&window), c.showHeader == 1);
        EXPECT_EQ(window.linHeader->isVisibleTo(&window), c.showHeader == 1);
        if (c.alarmText == 1) {
            EXPECT_EQ(window.labEvent->y(), Twips(c.eventTop));
            EXPECT_EQ(window.labLocation->y(), Twips(c.eventTop + 240));
        }
        // The border shape is inset 12 twips on the top and left.
        EXPECT_EQ(window.shpTickvane1->geometry(), QRect(Twips(12), Twips(12), Twips(3408), Twips(c.height - 12)));
    }
    // The event and location texts are shown in upper case, the header as given, and the time as
    // the 30 s default.
    EXPECT_EQ(window.labEvent->text(), "ZONE 1");
    EXPECT_EQ(window.labLocation->text(), "HALL");
    EXPECT_EQ(window.LabHeader->text(), "Fire alarm");
    EXPECT_EQ(window.labTime->text(), "30");
}

TEST_F(Window, ColoursAndFlashReachTheControls)
{
    eventType(7, "TickvaneTime=10\r\nTickvaneAlarmText=1\r\nTickvaneBackColour=255\r\nTickvaneTextColour=16711680\r\n");
    // The text bytes \xe9t\xe9 must show as "ÉTÉ", upper-cased.
    request("0.tickvane", alarmBody(5, 7, "EventText=\xe9t\xe9\r\n"));
    tick();
    EXPECT_EQ(window.labTime->text(), "10");
    // The colour values are 0x00BBGGRR, so 255 is red and 16711680 is blue.
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(0, 0, 255)); // swapped: the text colour, blue
    EXPECT_EQ(colour(window.labTime), QColor(255, 0, 0));
    EXPECT_EQ(colour(window.labEvent), QColor(255, 0, 0));
    EXPECT_EQ(window.labEvent->text(), QString::fromUtf8("\xc3\x89T\xc3\x89"));
    // One flash tick swaps the window's background colour and the labels' text colour.
    countdown.tmrFlash_Timer();
    EXPECT_EQ(window.palette().color(QPalette::Window), QColor(255, 0, 0));
    EXPECT_EQ(colour(window.labTime), QColor(0, 0, 255));
}

TEST_F(Window, DraggingByALabelKeepsTheGrabPoint)
{
    alarm(5, 1);
    countdown.SetupCountDownWindow();
    // The press is at 100 by 45 twips inside the label. Moved to the global point 400, 300 px, the
    // window's left edge goes to 6000 − 100 twips and its top to 4500 − 45.
    const QPointF within(100.0 / 15, 3);
    QMouseEvent press(QEvent::MouseButtonPress, within, window.labEvent->mapToGlobal(within), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.labEvent, &press);
    EXPECT_TRUE(shown().dragging);
    const QPointF pointer(400, 300);
    QMouseEvent move(QEvent::MouseMove, within, pointer, Qt::NoButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(window.labEvent, &move);
    EXPECT_EQ(shown().left, 400 * 15 - 100);
    EXPECT_EQ(shown().top, 300 * 15 - 45);
    EXPECT_EQ(window.x(), Twips(400 * 15 - 100));
    QMouseEvent release(QEvent::MouseButtonRelease, within, pointer, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &release);
    EXPECT_FALSE(shown().dragging);
    // After the release, a later move no longer shifts the window.
    QMouseEvent later(QEvent::MouseMove, within, QPointF(10, 10), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(&window, &later);
    EXPECT_EQ(shown().left, 400 * 15 - 100);
}

TEST_F(Window, AnExpiredCountdownHidesTheWindow)
{
    // A 10-second countdown is shown after the first tick and is hidden once fifteen more ticks
    // have passed.
    eventType(7, "TickvaneTime=10\r\n");
    request("0.tickvane", alarmBody(5, 7));
    tick();
    EXPECT_TRUE(window.isVisible());
    for (int i = 0; i < 15; ++i)
        tick();
    EXPECT_FALSE(window.isVisible());
}
