/*
 * Builds history cache files: HixBytes lays one HixRecord into a zeroed record of
 * HistoryRecordSize bytes, with numbers as little-endian 32-bit words and texts in fixed fields at
 * set offsets. WriteHix joins a day's records, plus any trailing bytes, into the file named by
 * that day's number.
 */
#pragma once
// History cache files for the report tests: records of 276 bytes written
// as the host writes them, into History/EmlCache/<day>.hix.
#include "EML_NWM/EMLHistoryRender.h"
#include "platform/halvex/Halvex.h"
#include "support/TempProgramFolder.h"

#include <QDateTime>
#include <QtEndian>

struct HixRecord {
    qint32 input = halvex::MakeInputNumber(1, 3, 6, 0);
    QTime time{10, 0, 0};
    QByteArray event = "FIRE ALARM";
    QByteArray location = "Main Hall";
    QByteArray node = "North";
    QByteArray location2, location3;
    quint32 fore = 0xFFFFFF, back = 0x0000FF;
    qint32 rawTime = 0; // used instead of time when not 0
};

inline QByteArray HixBytes(const HixRecord& r, const QDate& day)
{
    QByteArray out(HistoryRecordSize, '\0');
    auto number = [&](int at, quint32 v) { qToLittleEndian<quint32>(v, out.data() + at); };
    // Text is cut to its field and the rest of the field stays zero; location3 lies before
    // location2 in the record.
    auto text = [&](int at, int size, const QByteArray& t) { out.replace(at, std::min<int>(size, t.size()), t.left(size)); };
    number(0, quint32(r.input));
    // QDateTime(day, time) is taken in local time.
    number(40, quint32(r.rawTime != 0 ? r.rawTime : qint32(QDateTime(day, r.time).toSecsSinceEpoch())));
    text(56, 32, r.event);
    text(88, 40, r.location);
    number(128, r.fore);
    number(132, r.back);
    text(148, 32, r.node);
    text(188, 40, r.location3);
    text(228, 40, r.location2);
    return out;
}

inline void WriteHix(const TempProgramFolder& folder, const QDate& day, const QList<HixRecord>& records,
                     const QByteArray& tail = {})
{
    QByteArray bytes;
    for (const HixRecord& r : records)
        bytes += HixBytes(r, day);
    folder.write("History/EmlCache/" + QString::number(GetDayNumber(day)) + ".hix", bytes + tail);
}
