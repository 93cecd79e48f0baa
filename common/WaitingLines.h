#pragma once
// The lines a log file of the program's (its error file, Orlaine's event
// log) cannot take now (a full disk, a read-only folder): each goes to
// standard error at once and waits in the program, in order, to be
// appended before the next line or at a try on the kept file's timer
// (KeptFile.h), as many as the file takes then; the rest keeps waiting.
// Past MostWaiting the newer ones are given up (standard error had them)
// and the file says how many. Lines that wait when the file's path changes
// go to the new file, under a line naming the one they were meant for.
// The first line a file gets from this process follows its last whole
// one: a tail of NUL bytes a power cut left is dropped first, and a line
// says so (rt::DropNulTailOnce).
#include <QByteArray>
#include <QByteArrayList>
#include <QPointer>
#include <QString>
#include <functional>

namespace rt {
class RetryTimer;
}

class WaitingLines {
public:
    static constexpr qsizetype MostWaiting = 1000;

    // `note` makes a line of the file from a text of this piece's own.
    explicit WaitingLines(std::function<QByteArray(const QByteArray& text)> note);
    ~WaitingLines();
    WaitingLines(const WaitingLines&) = delete;
    WaitingLines& operator=(const WaitingLines&) = delete;

    // Appends `line` (its end included) to the file at path behind those
    // that wait; `before` runs first in the same step (the file's folder
    // made, the file cut to its limit). False when the line waits.
    // `said`: the caller said the line on standard error already, so a
    // line that waits is not said there a second time.
    bool Append(const QString& path, const QByteArray& line, const std::function<void()>& before = {},
                bool said = false);
    // Those that wait go in now, as far as the file takes them.
    void TryAgain();
    bool Waiting() const { return !lines_.isEmpty() || givenUp_ > 0; }

private:
    void dropNulTail();
    bool writeInOrder(const QByteArray& next, const std::function<void()>& before);
    void moveTo(const QString& path);
    void retryLater();
    void landed();

    std::function<QByteArray(const QByteArray&)> note_;
    QString file_;         // the file they wait for
    QByteArrayList lines_; // oldest first
    qint64 givenUp_ = 0;
    QPointer<rt::RetryTimer> retry_;
};
