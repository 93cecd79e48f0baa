#pragma once
// The hidden layout grid of alarm e-mails (vsfEmail, 15 rows of two
// columns) and the layout of the oldest queue entry on it, as an HTML
// table or tab-separated text that the send engine puts into the message
// from memory. The body is kept in its scratch file too, \Temp\Html.tmp or
// \Temp\Html.txt, when the disk takes it: nothing outside the program reads
// that file, so a disk that refuses it holds back no alarm's e-mail.
#include "platform/grid/GridModel.h"
#include "platform/runtime/RuntimeError.h"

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

// An alarm's body as laid out, and why its scratch file did not take it.
struct AlarmBody {
    QByteArray bytes;
    bool html = false;
    rt::HandledError scratchFailure; // number 0: the scratch file holds the body
    QByteArray scratchFile() const { return html ? HtmlBodyFile : TextBodyFile; }
};

// Lays out an event record on the layout grid as the HTML or text body,
// and writes it to its scratch file when it can. Every layout starts from
// a grid whose cells are all back to their defaults, so nothing of an
// earlier message shows in the next one. A record without fields 0 to 8
// fails the step and writes nothing.
AlarmBody LayOutAlarmMessage(const QByteArray& eventRecord, bool html);

// The footer text with "<YEAR>" and "<DATE>" (any case) filled in.
QByteArray ExpandTheFooter(const QByteArray& text);
