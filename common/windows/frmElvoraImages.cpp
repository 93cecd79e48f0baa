/*
 * Draws every picture of the image lists on first use, without files or fonts: one coloured
 * picture with a white flame per brand in five sizes, plus small tick, cross and sort pictures.
 * ElvoraImages keeps one shared set of them, and BrandKey turns an installation's OEM code into
 * the key those lists are read with.
 */
#include "common/windows/frmElvoraImages.h"

#include <QPainter>
#include <QPainterPath>
#include <QPen>

#include <algorithm>

namespace {
struct Brand {
    const char* key;
    // Opaque ARGB, with alpha in the top byte.
    QRgb colour;
};
// The brands of the installations; OEM code 150 is Solmere.
constexpr Brand Brands[] = {
    {"Tarvik", 0xffb01c1c},
    {"Corvane", 0xff1c4fb0},
    {"Harwick", 0xff1c8a3a},
    {"Solmere", 0xffc27a10},
};

// A brand picture: the brand's colour with a white flame mark, drawn
// without text so that no font is needed.
QImage brandPicture(QRgb colour, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(colour);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    // The flame is sized by the shorter side and centred: for 160 by 40, s is 40 and the flame
    // runs from y 4 to y 36 around x 80, reaching at most 14 pixels to either side.
    const double w = size.width(), h = size.height(), s = std::min(w, h);
    QPainterPath flame;
    flame.moveTo(w / 2, h / 2 - s * 0.4);
    flame.cubicTo(w / 2 + s * 0.35, h / 2 - s * 0.05, w / 2 + s * 0.25, h / 2 + s * 0.4, w / 2, h / 2 + s * 0.4);
    flame.cubicTo(w / 2 - s * 0.25, h / 2 + s * 0.4, w / 2 - s * 0.35, h / 2 - s * 0.05, w / 2, h / 2 - s * 0.4);
    painter.fillPath(flame, Qt::white);
    return image;
}

QImage smallPicture()
{
    QImage image(16, 16, QImage::Format_ARGB32_Premultiplied);
    // Transparent, so whatever lies behind shows around the mark.
    image.fill(Qt::transparent);
    return image;
}

// A green tick or a red cross.
QImage yesNoPicture(bool yes)
{
    QImage image = smallPicture();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor(yes ? 0xff1c8a3a : 0xffb01c1c), 2));
    if (yes) {
        const QPointF tick[] = {{3, 8}, {7, 12}, {13, 4}};
        painter.drawPolyline(tick, 3);
    } else {
        painter.drawLine(4, 4, 12, 12);
        painter.drawLine(12, 4, 4, 12);
    }
    return image;
}

QImage sortPicture(bool pointsUp)
{
    QImage image = smallPicture();
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath triangle;
    // Base and apex swap between the two: pointing up puts the base at y 12 and the apex at y 4.
    triangle.moveTo(2, pointsUp ? 12 : 4);
    triangle.lineTo(14, pointsUp ? 12 : 4);
    triangle.lineTo(8, pointsUp ? 4 : 12);
    triangle.closeSubpath();
    painter.fillPath(triangle, QColor(0xff404040));
    return image;
}
} // namespace

frmElvoraImages::frmElvoraImages()
{
    // Every brand gets all five sizes, so any brand key finds a picture in each list.
    for (const Brand& brand : Brands) {
        imgWindowIcon.insert(brand.key, brandPicture(brand.colour, {32, 32}));
        imgIcon32.insert(brand.key, brandPicture(brand.colour, {32, 32}));
        imgTitleLogo.insert(brand.key, brandPicture(brand.colour, {160, 40}));
        imgLogo2.insert(brand.key, brandPicture(brand.colour, {96, 96}));
        imgMainLogo.insert(brand.key, brandPicture(brand.colour, {240, 120}));
    }
    imgYesNo.insert("Yes", yesNoPicture(true));
    imgYesNo.insert("No", yesNoPicture(false));
    imgSort.insert("Ascending", sortPicture(true));
    imgSort.insert("Descending", sortPicture(false));
}

const frmElvoraImages& ElvoraImages()
{
    // Built once at the first call and shared by all windows from then on.
    static const frmElvoraImages images;
    return images;
}

QByteArray BrandKey(qint16 oemHandle)
{
    switch (oemHandle) {
    case 242: return "Corvane";
    case 601: return "Harwick";
    case 150: return "Solmere";
    // Any code not listed gets the default brand word.
    default: return "Tarvik";
    }
}
