#pragma once
// What the countdown window shows: the engine sets it, the window paints
// it. Places and sizes are in twips; colours are 0x00BBGGRR.
#include <QByteArray>
#include <QtGlobal>

struct CountdownDisplay {
    static constexpr int Width = 3420;
    static constexpr int HeaderHeight = 336;

    bool visible = false;
    int top = 200;
    int left = 200;
    int height = 2064;
    qint32 backColour = 0;
    qint32 timeColour = 0;
    qint32 lineColour = 0; // event and location lines
    QByteArray timeText;
    QByteArray headerText = "COUNTDOWN TIMER";
    QByteArray eventText;
    QByteArray locationText;
    bool showLines = true;
    bool showHeader = true;
    // Set while the operator drags the window by a press on it.
    bool dragging = false;

    // Tops of the time, event and location lines below the header.
    int timeTop() const { return showHeader ? HeaderHeight : 0; }
    int eventTop() const { return 1500 + timeTop(); }
    int locationTop() const { return 1740 + timeTop(); }
};
