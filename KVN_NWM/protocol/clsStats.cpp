/*
 * Keeps numbered counters, each with a descriptor, and appends the described ones as a dated text
 * block to a file under \System. WriteStatsLog builds the whole block in memory before one append,
 * and clears counters only after that append succeeds. IncreaseStat stops at the qint32 maximum
 * and raises one overflow through the reporting guard, with reportingOverflow_ blocking a report
 * inside a report. CheckDailyStatsTotalWrite drives WriteStatsLog with clearing and remembers the
 * day of the month of its last success. Stats() returns a single function-local instance, and
 * InitiateBrennorStats names its counters.
 */
#include "KVN_NWM/protocol/clsStats.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <limits>

namespace {

// The width pass and the row pass both format with this pattern, so the measured column width
// matches the printed numbers.
const char* const countPattern = "#,###,###,##0";

ReportingGuard guardOf(const char* member) { return ReportingGuard(member, Container::ClassModule, "clsStats", true); }

} // namespace

void clsStats::InitiateStat(qint16 StatNumber, const QByteArray& StatDescriptor)
{
    if (!inRange(StatNumber))
        return;
    descriptors_[StatNumber] = StatDescriptor;
    counters_[StatNumber] = 0;
}

QByteArray clsStats::Descriptor(qint16 StatNumber) const
{
    return inRange(StatNumber) ? descriptors_[StatNumber] : QByteArray();
}

void clsStats::Descriptor(qint16 StatNumber, const QByteArray& text)
{
    if (inRange(StatNumber))
        descriptors_[StatNumber] = text;
}

qint32 clsStats::StatCount(qint16 StatNumber) const { return inRange(StatNumber) ? counters_[StatNumber] : 0; }

void clsStats::StatCount(qint16 StatNumber, qint32 lNewValue)
{
    if (inRange(StatNumber))
        counters_[StatNumber] = lNewValue;
}

bool clsStats::WriteStatsLog(const QByteArray& FileNameNoPath, const QByteArray& Header, bool ClearStats)
{
    // The numbers stand right-aligned, one column wider than the longest non-zero count.
    qsizetype width = 2;
    // Every counter counts here, described or not, but a zero never widens the column. A largest
    // count of 1,234 is 5 characters, so the width is 6 and a count of 0 gets 5 leading spaces.
    for (qint32 count : counters_) {
        if (count != 0)
            width = std::max(width, rt::Format(count, countPattern).size() + 1);
    }
    QByteArray block = "\r\n===== " + Header.toUpper() + " " + rt::Format(rt::clock().Now(), "dd/mm/yy hh:mm:ss")
        + " =====\r\n";
    for (int n = 0; n < Count; ++n) {
        // A counter without a descriptor is neither printed nor, below, cleared, so it keeps
        // counting across blocks.
        if (descriptors_[n].isEmpty())
            continue;
        const QByteArray number = rt::Format(counters_[n], countPattern);
        block += QByteArray(std::max<qsizetype>(width - number.size(), 0), ' ') + number + "  " + descriptors_[n]
            + "\r\n";
    }
    // One append for the whole block: it lands whole or not at all, and
    // counters are only cleared once their block is safely in the file.
    const bool written = guardOf("WriteStatsLog")([&] {
        const QString path = rt::ResolvePath("\\System\\" + FileNameNoPath);
        rt::EnsureParentFolder(path);
        rt::AppendToFile(path, block);
    });
    // On a failed append nothing is cleared, whatever ClearStats says.
    if (written && ClearStats) {
        for (int n = 0; n < Count; ++n) {
            if (!descriptors_[n].isEmpty())
                counters_[n] = 0;
        }
    }
    return written;
}

void clsStats::IncreaseStat(qint16 StatNumber)
{
    if (!inRange(StatNumber))
        return;
    qint32& count = counters_[StatNumber];
    // At the maximum the count stays where it is rather than wrapping.
    if (count < std::numeric_limits<qint32>::max()) {
        ++count;
        return;
    }
    // Reporting counts an error (statistic 29), which may be full too: one report at a time.
    if (reportingOverflow_)
        return;
    // If reporting the overflow itself reaches a full counter, that inner IncreaseStat returns
    // here without a second report. The flag is then reset for later overflows.
    reportingOverflow_ = true;
    guardOf("IncreaseStat")([] { rt::Raise(rt::ErrOverflow); });
    reportingOverflow_ = false;
}

void clsStats::CheckDailyStatsTotalWrite(const QByteArray& FileNameNoPath)
{
    const QDateTime now = rt::clock().Now();
    // Only a check that runs during 23:59 can write, so checks spaced more than a minute apart can
    // miss a day.
    if (now.time().hour() != 23 || now.time().minute() != 59)
        return;
    const qint16 today = static_cast<qint16>(now.date().day());
    // lastDayWritten_ starts at -1, so the first qualifying check after start-up always writes. It
    // changes only on success.
    if (today == lastDayWritten_)
        return;
    if (WriteStatsLog(FileNameNoPath, "Daily Stats Totals", true))
        lastDayWritten_ = today;
}

clsStats& Stats()
{
    static clsStats stats;
    return stats;
}

void InitiateBrennorStats(clsStats& stats)
{
    // Number 14 has no entry, so it stays undescribed and never appears in a block.
    static const struct {
        qint16 number;
        const char* descriptor;
    } named[] = {
        {0, "Polls Received"},
        {1, "Total Messages from Modules"},
        {2, "Events from Modules"},
        {3, "Events sent to Isolation List"},
        {4, "Option Set Acks from Modules"},
        {5, "Option Get Acks from Modules"},
        {6, "Zone Texts from Module"},
        {7, "Analogue Values from Module"},
        {8, "SPXevxRST1TO14 from Module"},
        {9, "SPXevxRST0TO14 from Module"},
        {10, "SPXevxRST0TO14NOT4 from Module"},
        {11, "SPXevxRST0TO15 from Module"},
        {12, "SPXOther from Module"},
        {13, "Acknowledgements from Module"},
        {15, "Events from Nodes Not In Use"},
        {16, "Module Restarts"},
        {17, "Unknown Messages from Module"},
        {18, "Node Offline Faults"},
        {19, "NAKs Sent to Modules"},
        {20, "Isolations Echo-ed Back"},
        {21, "Commands sent to Modules"},
        {22, "Added to Reset Queue"},
        {23, "Resets From Reset Queue"},
        {24, "Module Kick Starts"},
        {25, "Commands Acknowledged from Modules"},
        {26, "Commands from ZEK"},
        {27, "Unknown Commands from ZEK"},
        {28, "Attention Requests to Module"},
        {29, "Errors Logged"},
        {30, "Debug Loggings"},
    };
    // InitiateStat also zeroes each named counter, so a later call resets any counts already
    // gathered.
    for (const auto& stat : named)
        stats.InitiateStat(stat.number, stat.descriptor);
}
