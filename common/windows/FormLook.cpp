/*
 * Sets a window's shared font and background, then gives each push button it holds the button
 * colour and a bold copy of that font.
 */
#include "common/windows/FormLook.h"

#include "common/windows/FormRoutines.h"

#include <QColor>
#include <QFont>
#include <QPushButton>

void ApplyFormLook(QWidget* form)
{
    QFont font("Arial");
    font.setPointSizeF(7.8);
    form->setFont(font);
    PaintBack(form, QColor(FormBackColour));
    font.setBold(true);
    for (QPushButton* button : form->findChildren<QPushButton*>()) {
        PaintBack(button, QColor(FormButtonColour));
        button->setFont(font);
    }
}
