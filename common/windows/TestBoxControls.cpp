/*
 * Builds the test boxes' number box with a spinner kept in step with its text, and the coloured
 * switch buttons.
 */
#include "common/windows/TestBoxControls.h"

#include "common/windows/FormRoutines.h"
#include "platform/runtime/Numeric.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <algorithm>

namespace {

constexpr int SpinnerWidth = 18; // the arrows only

// The spinner's value for the box's text: its leading number within range.
int spinnerValue(const QLineEdit* box, const QSpinBox* spinner)
{
    // Val reads the leading number and the clamp holds it in range: "12abc" with a maximum of 10
    // gives 10, and "abc" gives 0.
    return rt::CInt(std::clamp(rt::Val(DisplayToAnsi(box->text())), 0.0, double(spinner->maximum())));
}

} // namespace

QLineEdit* SpinnerBox(const QByteArray& text, int maximum, QSpinBox*& spinner, QWidget* parent)
{
    auto* box = new QLineEdit(AnsiToDisplay(text), parent);
    box->setAlignment(Qt::AlignCenter);
    spinner = new QSpinBox(parent);
    spinner->setRange(0, maximum);
    spinner->setFixedWidth(SpinnerWidth);
    spinner->setValue(spinnerValue(box, spinner));
    // A copy of the pointer, since the caller may reuse the spinner reference after this returns.
    QSpinBox* const bound = spinner;
    QObject::connect(bound, &QSpinBox::valueChanged, box, [box](int value) {
        // The text is rewritten only when its number differs, so stepping up from "03" gives "4".
        if (rt::Val(DisplayToAnsi(box->text())) != value)
            box->setText(QString::number(value));
    });
    // Typed or set, the text moves the spinner without being rewritten.
    QObject::connect(box, &QLineEdit::textChanged, bound, [box, bound] {
        // Blocked so the value set here does not come back through valueChanged and rewrite the
        // text.
        const QSignalBlocker quiet(bound);
        bound->setValue(spinnerValue(box, bound));
    });
    return box;
}

QPushButton* SwitchButton(bool on, QWidget* parent)
{
    auto* button = new QPushButton(on ? "ON" : "OFF", parent);
    // ApplyFormLook run after this button exists would repaint it in the shared button colour.
    PaintBack(button, on ? QColor(255, 0, 0) : QColor(0, 192, 0));
    QFont font("Arial");
    font.setPointSizeF(7.8);
    font.setBold(true);
    button->setFont(font);
    return button;
}
