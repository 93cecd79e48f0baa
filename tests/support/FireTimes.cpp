/*
 * Turns a host simulator's lines into per-event times and reports them: ReadHostSide fills
 * FireTimes from the time of each line, MedianTime summarises one step over many events, and
 * Timeline prints all steps.
 */
#include "FireTimes.h"

#include <algorithm>
#include <limits>

void ReadHostSide(TestProcess& zek1, LineTimes& hostTimes,
                  const std::function<QByteArray(const QByteArray& line)>& event, QMap<QByteArray, FireTimes>& fires)
{
    const QByteArray entry = "NTX:";
    const QByteArray mak = "MAK:NTX:";
    QMap<QByteArray, QByteArray> fileOf; // event -> the file it was read from
    QMap<QByteArray, qint64> makOf;      // file -> its first MAK
    // The transfer file of the latest ENTRY line; a RECORD is taken to belong to the file named
    // before it.
    QByteArray file;
    const QByteArrayList lines = zek1.lines();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        if (line.startsWith("ENTRY ") && line.contains(' ' + entry)) {
            file = line.mid(line.indexOf(entry) + entry.size());
        } else if (line.startsWith("ACK ") && line.contains(mak)) {
            const QByteArray acknowledged = line.mid(line.indexOf(mak) + mak.size());
            // Only a file's first MAK counts, wherever it falls among the lines, even before the
            // record.
            if (!makOf.contains(acknowledged))
                makOf[acknowledged] = hostTimes.At(i);
        } else if (line.startsWith("RECORD ")) {
            const QByteArray name = event(line);
            // Names not in fires are skipped, and only an event's first record is kept.
            if (fires.contains(name) && fires[name].recorded < 0) {
                fires[name].recorded = hostTimes.At(i);
                fileOf[name] = file;
            }
        }
    }
    for (auto fire = fires.begin(); fire != fires.end(); ++fire)
        fire->fileAcknowledged = makOf.value(fileOf.value(fire.key()), -1);
}

qint64 MedianTime(QList<qint64> times)
{
    if (times.isEmpty())
        return -1;
    // Missing times become the largest value so they sort last: {30, -1, 10} sorts to {10, 30,
    // max} and gives 30. With an even count the upper middle is taken, and when at least half are
    // missing the result is the largest value.
    for (qint64& t : times)
        if (t < 0)
            t = std::numeric_limits<qint64>::max();
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

std::string Timeline(const QMap<QByteArray, FireTimes>& fires)
{
    std::string text;
    for (auto fire = fires.cbegin(); fire != fires.cend(); ++fire) {
        // Each step is shown relative to the event's own sent time; a negative step prints as
        // never.
        const auto after = [&](qint64 t) { return t < 0 ? std::string("never") : std::to_string(t - fire->sent) + " ms"; };
        text += fire.key().toStdString() + ": record " + after(fire->recorded) + ", host's MAK " +
                after(fire->fileAcknowledged) + ", ACK " + after(fire->acknowledged) + "\n";
    }
    return text;
}
