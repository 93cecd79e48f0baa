#pragma once
// The hidden layout grid of alarm e-mails (vsfEmail, 15 rows of two
// columns) and the layout of the oldest queue entry on it, written to
// \Temp\Html.tmp as an HTML table or to \Temp\Html.txt as tab-separated
// text for the send engine to put into the message.
#include "platform/grid/GridModel.h"

#include <QByteArray>

inline constexpr char HtmlBodyFile[] = "\\Temp\\Html.tmp";
inline constexpr char TextBodyFile[] = "\\Temp\\Html.txt";
inline constexpr int RenderRows = 15;
inline constexpr int RenderWidthTwips = 8652;

// The program's layout grid.
GridModel& vsfEmail();
// Sets the layout grid up as the program starts: 15 rows, a quarter of the
// width for the labels and the rest for the values, merging on, no lines.
void LoadEmailRender();

// Lays out an event record on the layout grid and writes the HTML or text
// body. Every layout starts from a grid whose cells are all back to their
// defaults, so nothing of an earlier message shows in the next one. A
// record without fields 0 to 8 fails the step and writes nothing.
void LayOutAlarmMessage(const QByteArray& eventRecord, bool html);

// The footer text with "<YEAR>" and "<DATE>" (any case) filled in.
QByteArray ExpandTheFooter(const QByteArray& text);
