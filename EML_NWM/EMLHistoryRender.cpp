/*
 * Reads fixed-size records from one history cache day file and appends those that pass a routing
 * group's filter as rows of a shared five-column grid, counting kept and rejected events.
 * LoadHistoryRender reads the file one HistoryRecordSize block at a time. ReadHistoryRecord
 * decodes each block at fixed little-endian offsets, and renderRecord filters the record and hands
 * it to appendRow. The grid and the counters are function-local statics shared with the report
 * builder, which clears the grid and zeroes the counters before loading days. CTime turns a host
 * time into the date and time cells, and MakeStringSafe cleans every text field.
 */
#include "EML_NWM/EMLHistoryRender.h"

#include "EML_NWM/EMLSettings.h"
#include "EML_NWM/clsEmailGroup.h"
#include "common/ErrorHandling.h"
#include "common/NwmSubs.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QFile>
#include <QtEndian>

namespace {
// Offsets of the fields read; the other bytes are the host's own.
enum Offset { InputAt = 0, TimeAt = 40, EventAt = 56, LocationAt = 88, TextColourAt = 128, BackColourAt = 132,
              NodeAt = 148, Location3At = 188, Location2At = 228 };

const char* const Headers[HistoryColumns] = {"Date", "Time", "Event Type", "Location", "Reference"};
// Starting column widths. The report builder later replaces them with widths fitted to the texts
// before the report is written.
const int DesignWidths[HistoryColumns] = {876, 864, 1164, 948, 1500};

const ReportingGuard& loadGuard()
{
    // Built once on first use and reused for every record. LoadHistoryRender ignores its result
    // and goes on with the next record.
    static const ReportingGuard guard("LoadHistoryRender", Container::Module, "EMLHistoryRender", true);
    return guard;
}

// Reads a signed 32-bit little-endian value at byte offset at, so the caller must supply at least
// at + 4 bytes.
qint32 number(const char* bytes, int at) { return qFromLittleEndian<qint32>(bytes + at); }

QByteArray text(const char* bytes, int at, int size)
{
    // Copies exactly size bytes, padding included, before cleaning. A field that fills its whole
    // width has no terminator and still ends at its width.
    return EMLHistoryRender::MakeStringSafe(QByteArray(bytes + at, size));
}

void skipped(const QString& path, const QByteArray& why)
{
    // Raises ErrBadRecord inside a guard that carries the path and the reason. The error becomes a
    // logged line and control returns to the caller, which then skips the record.
    ReportingGuard::WithText("LoadHistoryRender: " + QFile::encodeName(path) + ": " + why)(
        [] { rt::Raise(rt::ErrBadRecord); });
}

QByteArray locationOf(const HistoryRecord& r)
{
    // Joins the location lines with CR LF and leaves out empty extra lines, e.g. "HALL", "" and
    // "FLOOR 2" give "HALL\r\nFLOOR 2". Location2 comes before Location3, although Location3 sits
    // earlier in the record.
    QByteArray location = r.LocationText;
    if (!r.Location2.isEmpty())
        location += "\r\n" + r.Location2;
    if (!r.Location3.isEmpty())
        location += "\r\n" + r.Location3;
    return location;
}

void appendRow(GridModel& g, const HistoryRecord& r, const QByteArray& location)
{
    // NodeText is never empty here, because ReadHistoryRecord puts "Unknown" in its place.
    QByteArray reference = FormatInputNumber(r.InputNumber, false);
    if (EmailSettings().AddClassification == 1)
        reference += '-' + r.NodeText;
    // The new row index is the old row count, since row 0 is the header.
    const int row = g.Rows();
    g.SetRows(row + 1);
    // The cells follow Headers: date (CTime format 1, dd/MM/yy), time (format 2, hh:mm:ss), event,
    // joined location, reference.
    const QByteArray cells[HistoryColumns] = {CTime(r.TimeValue, 1), CTime(r.TimeValue, 2), r.EventText, location,
                                              reference};
    for (int col = 0; col < HistoryColumns; ++col)
        g.SetTextMatrix(row, col, cells[col]);
    // Only the event-type cell takes the record's own colours.
    g.SetCellBackColor(row, 2, r.BackColour);
    g.SetCellForeColor(row, 2, r.TextColour);
    for (int col : {0, 1, 4})
        g.SetCellAlignment(row, col, GridModel::AlignCenterTop);
    for (int col : {2, 3})
        g.SetCellAlignment(row, col, GridModel::AlignLeftTop);
}

// One record into the grid, or counted as filtered out.
void renderRecord(const QString& path, qint64 offset, const HistoryRecord& r, qint16 group)
{
    // A record with input number 0 or time 0 is passed over silently. It is neither counted nor
    // reported.
    if (r.InputNumber == 0 || r.TimeValue == 0)
        return;
    // A negative time is reported through skipped() with the record's byte offset, then left out
    // of both counts.
    if (r.TimeValue < 0) {
        skipped(path, "record at byte " + QByteArray::number(offset) + " skipped: its time "
                          + QByteArray::number(r.TimeValue) + " is before 1970");
        return;
    }
    const QByteArray location = locationOf(r);
    QByteArray filterText = r.EventText;
    // When the group's LocText is set, the filter sees the event text, a space and the joined
    // location, so a filter can match on the location too.
    if (EmailGroups().LocText(group))
        filterText += ' ' + location;
    // A rejected record counts as filtered. An accepted one counts as an event before its row is
    // appended.
    if (!ValidateAgainstFilter(filterText, group)) {
        ++ReportCounts().ReportFilteredCount;
        return;
    }
    ++ReportCounts().ReportEventCount;
    appendRow(vsfHistoryRender(), r, location);
}
} // namespace

// Decodes the fields at fixed offsets within a HistoryRecordSize-byte block and ignores the bytes
// between them. Every text goes through MakeStringSafe, so a node field that is blank, or starts
// with a control byte, becomes "Unknown".
HistoryRecord ReadHistoryRecord(const char* bytes)
{
    HistoryRecord r;
    r.InputNumber = number(bytes, InputAt);
    r.TimeValue = number(bytes, TimeAt);
    r.EventText = text(bytes, EventAt, 32);
    r.LocationText = text(bytes, LocationAt, 40);
    // Colours are the raw 32-bit value reinterpreted as unsigned.
    r.TextColour = quint32(number(bytes, TextColourAt));
    r.BackColour = quint32(number(bytes, BackColourAt));
    r.NodeText = text(bytes, NodeAt, 32);
    if (r.NodeText.isEmpty())
        r.NodeText = "Unknown";
    r.Location3 = text(bytes, Location3At, 40);
    r.Location2 = text(bytes, Location2At, 40);
    return r;
}

ReportCounters& ReportCounts()
{
    // Nothing here resets the counters. The report builder assigns {} to them before each report.
    static ReportCounters counters;
    return counters;
}

GridModel& vsfHistoryRender()
{
    // Built on the first call with five columns, one fixed header row holding Headers and no fixed
    // columns. Later calls return the same grid, whose rows build up until ClearHistoryRender.
    static GridModel grid = [] {
        GridModel g;
        g.SetCols(HistoryColumns);
        g.SetRows(1);
        g.SetFixedRows(1);
        g.SetFixedCols(0);
        for (int col = 0; col < HistoryColumns; ++col) {
            g.SetTextMatrix(0, col, Headers[col]);
            g.SetColWidth(col, DesignWidths[col]);
        }
        return g;
    }();
    return grid;
}

void ClearHistoryRender()
{
    // Each setting is its own guarded call, so one that fails does not stop the others.
    const ReportingGuard step("ClearHistoryRender", Container::Module, "EMLHistoryRender", true);
    GridModel& g = vsfHistoryRender();
    // Dropping to one row keeps only the header row.
    step([&] { g.SetRows(1); });
    step([&] {
        g.SetFontName("Arial");
        g.SetFontSize(8);
    });
    step([&] {
        // The header row gets Arial 9 over the body's Arial 8.
        g.SetCellFontName({0, 0, 0, HistoryColumns - 1}, "Arial");
        g.SetCellFontSize({0, 0, 0, HistoryColumns - 1}, 9);
    });
    step([&] { g.SetGridLines(EmailSettings().GridLines != 0 ? 1 : 0); });
}

void LoadHistoryRender(const QString& path, qint16 group)
{
    // A missing day file is expected. It adds nothing and writes no error line.
    if (!rt::FileExists(path))
        return;
    QFile file;
    // An open failure is reported with the path and ends the load.
    if (!ReportingGuard::WithText("LoadHistoryRender: " + QFile::encodeName(path) + " cannot be opened")(
            [&] { rt::OpenToRead(file, path); }))
        return;
    qint64 offset = 0;
    for (;;) {
        const QByteArray record = file.read(HistoryRecordSize);
        // A short read ends the loop. A read error and a partial trailing record are each reported
        // once, and an empty read is a clean end of file. For example, a 600-byte file gives
        // records at bytes 0 and 276, then 48 leftover bytes that are reported.
        if (record.size() < HistoryRecordSize) {
            if (file.error() != QFileDevice::NoError)
                skipped(path, "read failed at byte " + QByteArray::number(offset) + ": "
                                  + file.errorString().toLocal8Bit());
            else if (!record.isEmpty())
                skipped(path, "the last " + QByteArray::number(record.size())
                                  + " byte(s) are no whole record and were skipped");
            return;
        }
        // Each record runs under loadGuard, so one bad record is reported and the next is still
        // read.
        loadGuard()([&] { renderRecord(path, offset, ReadHistoryRecord(record.constData()), group); });
        // The offset is the byte position of the next record and is used only in messages.
        offset += HistoryRecordSize;
    }
}

// For example, 2 January 1970 gives 1, and earlier dates give negative numbers.
qint32 GetDayNumber(const QDate& date) { return qint32(QDate(1970, 1, 1).daysTo(date)); }

QString HistoryCacheFile(qint32 day)
{
    // The day number names the file, e.g. day 19000 gives "\History\EmlCache\19000.hix" under the
    // program folder.
    return rt::ResolvePath("\\History\\EmlCache\\" + QByteArray::number(day) + ".hix");
}

QByteArray CTime(qint32 timeValue, int format)
{
    // Zero and negative times give empty text.
    if (timeValue < 1)
        return {};
    QByteArray buffer;
    // Fills buffer in the asctime layout described below. The returned length is used by the
    // default format.
    const qint32 length = halvex::GetTimeString(timeValue, buffer);
    // Positions of the asctime layout "Www Mmm dd hh:mm:ss yyyy", from 0.
    static const QByteArray months = "JANFEBMARAPRMAYJUNJULAUGSEPOCTNOVDEC";
    const QByteArray month = buffer.mid(4, 3).toUpper();
    // The month name's offset in months gives its number: "MAR" is at offset 6, so 6 / 3 + 1 = 3.
    // A name that is not found, or a match that straddles two names (offset not a multiple of 3),
    // gives 99.
    const qsizetype at = month.size() == 3 ? months.indexOf(month) : -1;
    const int monthNumber = at >= 0 && at % 3 == 0 ? int(at / 3) + 1 : 99;
    const QByteArray mm = QByteArray::number(monthNumber).rightJustified(2, '0');
    const QByteArray day = buffer.mid(8, 2);
    switch (format) {
    // Day, zero-padded month number, then the two year digits at positions 22 and 23.
    case 1: return day + '/' + mm + '/' + buffer.mid(22, 2);
    case 2: return buffer.mid(11, 8);
    case 3: return day + '/' + mm;
    case 4: return buffer.mid(11, 5);
    // Format 5 builds on formats 1 and 2 by calling itself.
    case 5: return CTime(timeValue, 1) + ' ' + CTime(timeValue, 2);
    // Any other format drops the weekday and keeps the text from position 4 to the returned
    // length.
    default: return buffer.mid(4, length - 4);
    }
}

QByteArray EMLHistoryRender::MakeStringSafe(const QByteArray& text)
{
    // Only spaces are trimmed at the ends. A tab stays at this step and then cuts the text at the
    // control-character step.
    qsizetype from = 0, to = text.size();
    while (from < to && text[from] == ' ')
        ++from;
    while (to > from && text[to - 1] == ' ')
        --to;
    const QByteArray trimmed = text.mid(from, to - from);
    qsizetype end = 0;
    while (end < trimmed.size()) {
        const auto c = static_cast<unsigned char>(trimmed[end]);
        // Stops at the first byte below 31 or at DEL, so a NUL-padded field ends at its first NUL
        // and bytes above 127 pass. Trimming comes first, so spaces just before the padding stay:
        // "AB  \0\0" gives "AB  ".
        if (c < 31 || c == 127)
            break;
        ++end;
    }
    return trimmed.left(end);
}
