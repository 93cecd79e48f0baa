#include "platform/halvex/OwnRecords.h"

#include "platform/runtime/RuntimeError.h"

#include <QCoreApplication>
#include <algorithm>

namespace halvex {

OwnRecords::OwnRecords(Write write) : write_(std::move(write))
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &OwnRecords::Retry);
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &OwnRecords::SayWhatWaits);
}

void OwnRecords::Add(const QByteArray& file, const QByteArray& bytes, const QByteArray& what)
{
    waiting_.append(Entry{file, bytes, what});
    // Not while the oldest is being written: it leaves the list after.
    if (waiting_.size() > MostWaiting && !writing_)
        say(waiting_.takeFirst().what + " is given up and never reaches the host: more than "
            + QByteArray::number(MostWaiting) + " records of the program's own wait for the disk, and it is the oldest");
    // Behind one that waits for the timer it waits too, in its turn.
    if (waiting_.size() == 1 || writing_)
        writeWaiting();
    else
        sayWaiting(file, "behind " + QByteArray::number(waiting_.size() - 1) + " that wait");
}

void OwnRecords::writeWaiting()
{
    if (writing_)
        return;
    writing_ = true;
    QByteArrayList written;
    QByteArray into;
    bool failed = false;
    while (!waiting_.isEmpty()) {
        // A copy: a record made meanwhile joins the list.
        const Entry e = waiting_.first();
        QByteArray file = e.file;
        try {
            // One that waited goes where records go now.
            if (e.said && road_.currentFile)
                file = road_.currentFile();
            write_(file, e.bytes);
        } catch (const rt::RuntimeError& error) {
            failed = true;
            sayWaiting(file, QByteArray::number(error.number()) + " " + error.description());
            break;
        }
        if (e.said) {
            written << e.what;
            into = file;
        }
        waiting_.removeFirst();
    }
    writing_ = false;
    if (failed) {
        retryLater();
    } else {
        retry_.stop();
        pauseMs_ = 0;
    }
    if (written.isEmpty())
        return;
    say("Written for the host after waiting, into " + into + ": " + written.join("; "));
    if (road_.announce)
        road_.announce();
}

void OwnRecords::sayWaiting(const QByteArray& file, const QByteArray& reason)
{
    for (Entry& e : waiting_) {
        if (std::exchange(e.said, true))
            continue;
        say(e.what + " could not be written for the host (" + file + ": " + reason
            + "): it waits in the program and is written, in its order, once the disk takes it; a line says when");
    }
}

void OwnRecords::retryLater()
{
    if (retry_.isActive())
        return;
    pauseMs_ = pauseMs_ == 0 ? FirstPauseMs : std::min(pauseMs_ * 2, LongestPauseMs);
    retry_.start(pauseMs_);
}

void OwnRecords::SayWhatWaits()
{
    if (waiting_.isEmpty())
        return;
    writeWaiting();
    if (waiting_.isEmpty())
        return;
    QByteArrayList left;
    for (const Entry& e : waiting_)
        left << e.what;
    say("The program ends with " + QByteArray::number(left.size())
        + " records of its own never written for the host: " + left.join("; "));
}

namespace {
const OwnRecord*& current()
{
    static const OwnRecord* record = nullptr;
    return record;
}
} // namespace

OwnRecord::OwnRecord(QByteArray what) : what_(std::move(what)), outer_(std::exchange(current(), this)) {}

OwnRecord::~OwnRecord() { current() = outer_; }

const OwnRecord* OwnRecord::Current() { return current(); }

void SetOwnRecordRoad(OwnRecords::Road road) { WaitingOwnRecords().SetRoad(std::move(road)); }

void OwnRecords::say(const QByteArray& text) const
{
    if (road_.report)
        road_.report(text);
}

} // namespace halvex
