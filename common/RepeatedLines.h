#pragma once
// Lines that someone outside can cause without end (a stranger's
// connection, a bad frame, a client turned away) must not fill a file that
// only a weekly rotation trims. Of each kind of line the first few of a
// minute are written; the rest are counted, and when the minute is over one
// line gives their count and the last of them.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QObject>
#include <functional>

// The kind of a line: its error number and its words, less what varies from
// one line of the kind to the next (quoted texts such as frames, and words
// holding digits such as addresses, counts, node and line numbers).
QByteArray LineKind(int number, const QByteArray& text);

template <typename Sample>
class RepeatedLines {
public:
    static constexpr int FirstOfAKind = 10;
    static constexpr qint64 MinuteMs = 60'000;
    // Past this many kinds in one minute, the further kinds are counted as
    // one kind per error number.
    static constexpr int MaxKinds = 256;

    struct Held {
        Sample last;
        qint64 count = 0;
    };

    // Whether a line of the kind is written now; false: it is held back
    // and counted, with the sample kept for the summary.
    bool Admit(const QByteArray& kind, int number, const Sample& sample, const QDateTime& now)
    {
        QByteArray key = kind;
        if (!kinds_.contains(key) && kinds_.size() >= MaxKinds)
            key = "#" + QByteArray::number(number);
        Window& w = kinds_[key];
        if (w.lines == 0)
            w.start = now;
        if (++w.lines <= FirstOfAKind)
            return true;
        w.held.last = sample;
        ++w.held.count;
        return false;
    }

    // The lines held back in minutes that are over; those kinds start anew.
    QList<Held> TakeEnded(const QDateTime& now)
    {
        QList<Held> ended;
        for (auto it = kinds_.begin(); it != kinds_.end();) {
            if (it->start.msecsTo(now) < MinuteMs && it->start <= now) {
                ++it;
                continue;
            }
            if (it->held.count > 0)
                ended.append(it->held);
            it = kinds_.erase(it);
        }
        return ended;
    }

    // Every line held back, its minute over or not (the program ends).
    QList<Held> TakeAll()
    {
        QList<Held> held;
        for (const Window& w : kinds_)
            if (w.held.count > 0)
                held.append(w.held);
        kinds_.clear();
        return held;
    }

    bool AnyHeld() const
    {
        for (const Window& w : kinds_)
            if (w.held.count > 0)
                return true;
        return false;
    }

private:
    struct Window {
        QDateTime start;
        int lines = 0;
        Held held;
    };
    QHash<QByteArray, Window> kinds_;
};

// "(and 37 more like it in the minute, not written)", said of the last line
// held back.
QByteArray HeldBackNote(qint64 count);

// The count of a flood that has stopped must be written even when no later
// line comes to write it: once armed, `write` runs every second on the
// event loop (in the life of `context`) while it says lines are still held.
class HeldBackTimer {
public:
    static constexpr int CheckMs = 1000;
    // write: writes the lines held back whose minute is over; true while
    // some are still held.
    explicit HeldBackTimer(std::function<bool()> write) : write_(std::move(write)) {}
    // A line was held back. Without an event loop (no application) nothing
    // is armed.
    void Arm(QObject* context);

private:
    std::function<bool()> write_;
    bool armed_ = false;
};
