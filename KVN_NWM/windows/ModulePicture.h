#pragma once
// The picture of a Quillet KVN module's face that the discovery window's
// instructions point at: the discovery button at the bottom left and the
// two LEDs at the top right. Drawn to whatever size the widget is given.
#include <QColor>
#include <QWidget>

class ModulePicture : public QWidget {
    Q_OBJECT
public:
    explicit ModulePicture(QWidget* parent = nullptr);

    // The LEDs lit as the instructions describe, and the button's face.
    static constexpr QRgb LedColour = qRgb(40, 220, 60);
    static constexpr QRgb ButtonColour = qRgb(200, 30, 30);

protected:
    void paintEvent(QPaintEvent* event) override;
};
