#pragma once
// A grid as an HTML file: one table whose rows, cells, spans, colours,
// fonts, styles, alignment and relative widths follow the grid, so what a
// layout puts into a hidden grid reaches the mail reader as it is. The
// file is Windows-1252 text with CR LF line ends, as its head declares.
#include "platform/grid/GridModel.h"

#include <QByteArray>
#include <QString>

// Writes the grid to the file at path (replaced when it exists); the
// table's width is scaled by scale. False, with a line in the error file,
// when the file cannot be written.
bool SaveFlexGridToHTML(const GridModel& grid, const QString& path, float scale);
// The whole document SaveFlexGridToHTML writes.
QByteArray FlexGridHTMLDocument(const GridModel& grid, float scale);

// "#RRGGBB" between double quotes; system colours as the display shows them.
QByteArray HTMLColor(quint32 colour);
// & < > as entities, CR LF as a line break; an empty text is a non-breaking space.
QByteArray HTMLText(const QByteArray& text);
// Digits, commas and points, with one point at most and a minus sign only
// in front; blanks at both ends do not count; an empty text is a number.
bool IsNumber(const QByteArray& text);
// Every occurrence of find replaced, left to right; an empty find changes nothing.
void StringReplace(QByteArray& text, const QByteArray& find, const QByteArray& replacement);
