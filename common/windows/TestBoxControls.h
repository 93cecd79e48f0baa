#pragma once
// The controls both test boxes have: number boxes stepped by a spinner, and
// the red ON and green OFF buttons.
#include <QByteArray>

class QLineEdit;
class QPushButton;
class QSpinBox;
class QWidget;

// A centred text box showing the text, with its spinner beside it (made
// here, for the caller to place) that steps the box's number by 1 from 0 up
// to the maximum. The box keeps whatever is typed; the spinner follows the
// number the text begins with, held within its range.
QLineEdit* SpinnerBox(const QByteArray& text, int maximum, QSpinBox*& spinner, QWidget* parent);

// The ON button (red) or the OFF button (green), with a bold caption.
QPushButton* SwitchButton(bool on, QWidget* parent);
