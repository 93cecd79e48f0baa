#pragma once
// The look the programs' windows share: a light-blue window, mid-blue
// buttons with bold captions, Arial 7.8 point.
#include <QRgb>

class QWidget;

constexpr QRgb FormBackColour = qRgb(192, 192, 255);
constexpr QRgb FormButtonColour = qRgb(128, 128, 255);

// Gives the window the shared font and background and paints the buttons
// it holds by then; a control painted afterwards keeps its own colour.
void ApplyFormLook(QWidget* form);
