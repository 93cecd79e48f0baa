#pragma once
// The image lists of the programs' windows, keyed by brand word ("Tarvik",
// "Corvane", "Harwick", "Solmere"): window icons, About box logos and the
// small pictures of the grids. Never shown, so it holds images only; they
// are plain images so that the lists outlive any window.
#include <QByteArray>
#include <QImage>
#include <QMap>
#include <QtGlobal>

class frmElvoraImages {
public:
    frmElvoraImages();
    QMap<QByteArray, QImage> imgWindowIcon; // 32 x 32, by brand
    QMap<QByteArray, QImage> imgIcon32;     // 32 x 32, by brand
    QMap<QByteArray, QImage> imgTitleLogo;  // 160 x 40, by brand
    QMap<QByteArray, QImage> imgLogo2;      // 96 x 96, by brand
    QMap<QByteArray, QImage> imgMainLogo;   // 240 x 120, by brand
    QMap<QByteArray, QImage> imgYesNo;      // 16 x 16, "Yes" and "No"
    QMap<QByteArray, QImage> imgSort;       // 16 x 16, "Ascending" and "Descending"
};

const frmElvoraImages& ElvoraImages();

// Brand word of an OEM code: the maker's "Tarvik" unless the OEM has its own.
QByteArray BrandKey(qint16 oemHandle);
