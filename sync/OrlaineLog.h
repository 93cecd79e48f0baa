#pragma once
// Orlaine's event log: the newest entries in memory for the window's log
// grid, and \System\Orlaine.log for the forced lines (all lines with
// verbose logging on). The file is bounded: past LogFileLimit bytes it
// keeps its newer half. Texts from outside are written with their control
// bytes escaped.
#include "common/RepeatedLines.h"

#include <QByteArray>
#include <QList>
#include <QObject>

inline constexpr char EventLogFile[] = "\\System\\Orlaine.log";
inline constexpr char ErrorLogFile[] = "\\System\\Orlaine.err";

struct EventLogEntry {
    QByteArray date;   // "dd:mm:yy"
    QByteArray time;   // "hh:mm:ss"
    QByteArray source; // an address, or what the line is about
    QByteArray text;   // the first 100 characters
};

class OrlaineLog : public QObject {
    Q_OBJECT
public:
    // The log grid holds a heading row and at most this many entries.
    static constexpr int MaxEntries = 499;
    static constexpr int MaxShownText = 100;
    static constexpr qint64 LogFileLimit = 10'000'000;
    static constexpr qint64 ErrorFileLimit = 5'000'000;

    explicit OrlaineLog(QObject* parent = nullptr);
    // Writes the counts of the lines still held back.
    ~OrlaineLog() override;

    void SetVerbose(bool verbose) { verbose_ = verbose; }

    // Adds one entry; the whole text reaches the file when forced or verbose.
    // Never fails its caller.
    void LogEvent(const QByteArray& source, const QByteArray& text, bool force);
    // A forced line that a peer can cause without end (a client turned
    // away, a refused log-in): of each kind the first ten a minute reach
    // the file, then one line with the count of the rest; the grid shows
    // each. With verbose logging every line reaches the file.
    void LogFromOutside(const QByteArray& source, const QByteArray& text);

    // Newest first.
    const QList<EventLogEntry>& Entries() const { return entries_; }

signals:
    void eventLogged(const EventLogEntry& entry);

private:
    void logEvent(const QByteArray& source, const QByteArray& text, bool force, bool limited);

    QList<EventLogEntry> entries_;
    bool verbose_ = false;
    // Writes a held-back count once its minute is over, when no later line
    // comes to write it.
    HeldBackTimer heldBack_;
};
