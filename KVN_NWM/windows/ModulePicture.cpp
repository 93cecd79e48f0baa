#include "KVN_NWM/windows/ModulePicture.h"

#include <QPainter>

namespace {

// The drawing's own units; the painter stretches them to the widget.
constexpr qreal Width = 252, Height = 200;
const QRectF Body(16, 12, 220, 176);
const QColor Casing(236, 236, 228), Outline(70, 70, 80), Plate(60, 70, 110), Socket(40, 40, 40);

void drawCasing(QPainter& p)
{
    p.setPen(QPen(Outline, 2));
    p.setBrush(Casing);
    p.drawRoundedRect(Body, 10, 10);
    // Fixing screws in the corners.
    p.setBrush(QColor(190, 190, 185));
    p.setPen(QPen(Outline, 1));
    for (const QPointF& at : {Body.topLeft() + QPointF(14, 14), Body.topRight() + QPointF(-14, 14),
                              Body.bottomLeft() + QPointF(14, -14), Body.bottomRight() + QPointF(-14, -14)}) {
        p.drawEllipse(at, 5, 5);
        p.drawLine(at + QPointF(-3, 0), at + QPointF(3, 0));
    }
}

void drawNamePlate(QPainter& p)
{
    const QRectF plate(62, 70, 128, 46);
    p.setPen(Qt::NoPen);
    p.setBrush(Plate);
    p.drawRoundedRect(plate, 4, 4);
    p.setPen(Qt::white);
    QFont font("Arial");
    font.setPixelSize(15);
    font.setBold(true);
    p.setFont(font);
    p.drawText(plate.adjusted(0, 4, 0, -20), Qt::AlignCenter, "QUILLET");
    font.setPixelSize(11);
    font.setBold(false);
    p.setFont(font);
    p.drawText(plate.adjusted(0, 26, 0, -4), Qt::AlignCenter, "KVN module");
}

// A grey ring in an outline with a coloured disc inside: the LEDs and the
// button are drawn alike.
void drawRingedDisc(QPainter& p, const QPointF& centre, qreal outlineWidth, const QColor& ring, qreal ringRadius,
                    QRgb disc, qreal discRadius)
{
    p.setPen(QPen(Outline, outlineWidth));
    p.setBrush(ring);
    p.drawEllipse(centre, ringRadius, ringRadius);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(disc));
    p.drawEllipse(centre, discRadius, discRadius);
}

// Two LEDs, top right, lit.
void drawLeds(QPainter& p)
{
    for (qreal x : {178.0, 202.0})
        drawRingedDisc(p, QPointF(x, 44), 1.5, QColor(110, 110, 110), 8, ModulePicture::LedColour, 5.5);
}

// The discovery button, bottom left.
void drawButton(QPainter& p)
{
    drawRingedDisc(p, QPointF(58, 150), 2, QColor(150, 150, 150), 15, ModulePicture::ButtonColour, 10);
}

// The network socket on the bottom edge, right, its latch notch below.
void drawSocket(QPainter& p)
{
    p.setPen(QPen(Outline, 1.5));
    p.setBrush(Socket);
    p.drawRect(QRectF(168, 140, 40, 30));
    p.setPen(Qt::NoPen);
    p.setBrush(Casing);
    p.drawRect(QRectF(182, 162, 12, 8));
}

} // namespace

ModulePicture::ModulePicture(QWidget* parent) : QWidget(parent) {}

void ModulePicture::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(width() / Width, height() / Height);
    drawCasing(p);
    drawNamePlate(p);
    drawLeds(p);
    drawButton(p);
    drawSocket(p);
}
