#pragma once
// Brennor's traffic statistics: numbered counters with descriptors, written
// as blocks to a log in \System (daily at 23:59, at shutdown and on request).
#include <QByteArray>
#include <array>

class clsStats {
public:
    static constexpr int Count = 257; // counters 0 to 256; other numbers are ignored

    // Names a counter and sets it to 0.
    void InitiateStat(qint16 StatNumber, const QByteArray& StatDescriptor);
    QByteArray Descriptor(qint16 StatNumber) const;
    void Descriptor(qint16 StatNumber, const QByteArray& text);
    qint32 StatCount(qint16 StatNumber) const;
    void StatCount(qint16 StatNumber, qint32 lNewValue);

    // Appends one block to \System\<FileNameNoPath>; with ClearStats the
    // described counters start again from 0. A block that cannot be written
    // is reported and the counters keep their counts, so the next block
    // still shows them. True when the block was written.
    bool WriteStatsLog(const QByteArray& FileNameNoPath, const QByteArray& Header, bool ClearStats);

    // Adds 1; a counter at 2,147,483,647 stays there and the overflow is reported.
    void IncreaseStat(qint16 StatNumber);

    // The daily block: once per day, in the minute 23:59, "Daily Stats
    // Totals" with the counters cleared. A failed write is tried again by
    // the next check of the same minute.
    void CheckDailyStatsTotalWrite(const QByteArray& FileNameNoPath);

private:
    static bool inRange(qint16 n) { return n >= 0 && n < Count; }

    std::array<qint32, Count> counters_{};
    std::array<QByteArray, Count> descriptors_{};
    qint16 lastDayWritten_ = -1;
    bool reportingOverflow_ = false; // an overflow report counts an error itself
};

// The program's one instance, created on first use.
clsStats& Stats();

// The counters Brennor names at start-up.
void InitiateBrennorStats(clsStats& stats);

constexpr char StatsLogFile[] = "KvnStats.log";
