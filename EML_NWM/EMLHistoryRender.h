#pragma once
// The history cache reader: the host's \History\EmlCache\<day>.hix files
// (records of 276 bytes) turned into rows of the history grid, keeping the
// events that pass the report's routing group and counting those kept and
// those filtered out. The report builder clears the grid, loads each day
// and completes the grid with its summary rows.
#include "platform/grid/GridModel.h"

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QtGlobal>

inline constexpr int HistoryRecordSize = 276;
inline constexpr int HistoryColumns = 5;

// One record of a history cache file; texts are cleaned for display.
struct HistoryRecord {
    qint32 InputNumber = 0;
    qint32 TimeValue = 0;
    QByteArray EventText;
    QByteArray LocationText;
    quint32 TextColour = 0;
    quint32 BackColour = 0;
    QByteArray NodeText;
    QByteArray Location3;
    QByteArray Location2;
};
// The record in the first HistoryRecordSize bytes given.
HistoryRecord ReadHistoryRecord(const char* bytes);

// Events put into the grid and events the group's filter rejected since the
// report builder last set them to 0.
struct ReportCounters {
    qint32 ReportEventCount = 0;
    qint32 ReportFilteredCount = 0;
};
ReportCounters& ReportCounts();

// The hidden history grid: a header row "Date", "Time", "Event Type",
// "Location", "Reference" and one row per event.
GridModel& vsfHistoryRender();

// Only the header row stays; fonts and grid lines set for a new report.
void ClearHistoryRender();
// Appends the events of one cache file that pass the group's filter. A
// missing file adds nothing. A record whose time the host cannot have
// written (before 1970), or bytes at the end too few for a record, get a
// line in the error file naming the file and are skipped.
void LoadHistoryRender(const QString& path, qint16 group);

// Days from 1 January 1970 to the date (negative before).
qint32 GetDayNumber(const QDate& date);
// "<program folder>/History/EmlCache/<day>.hix".
QString HistoryCacheFile(qint32 day);
// The host time as text: format 1 dd/MM/yy, 2 hh:mm:ss, 3 dd/MM, 4 hh:mm,
// 5 dd/MM/yy hh:mm:ss, any other "Mmm dd hh:mm:ss yyyy". Empty below 1.
QByteArray CTime(qint32 timeValue, int format);

namespace EMLHistoryRender {
// Blanks at both ends removed, then the text up to its first character
// below code 31 or DEL (127); code 31 itself is kept.
// Letters of the host's code page above 127 stay: a location in another
// language ("CAF\xC9 FIRE") must reach the report, and the group's filter,
// as the host wrote it.
QByteArray MakeStringSafe(const QByteArray& text);
} // namespace EMLHistoryRender
