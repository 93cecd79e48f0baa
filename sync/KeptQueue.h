#pragma once
// The transfer queue's file, \Sync\Temp\queue.ctl, rewritten whole
// whenever entries come or go. A host's control file is deleted only once
// the entries taken from it are in that file: until then it is kept (and
// not taken again while it reads as it did), so a stop or a crash leaves
// it for the next start. A rewrite that fails is said once, naming what
// waits for it (the transfers taken, the control file kept) and why; it is
// made again from the queue as it is then, after a pause that doubles up
// to a minute, until it lands, and that is said too.
#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QTimer>

class TransferQueue;

class KeptQueue : public QObject {
public:
    static constexpr int FirstPauseMs = 1000;
    static constexpr int LongestPauseMs = 60000;

    // The queue's own, made at the first use; it ends with the queue.
    static KeptQueue& Of(TransferQueue& queue);

    // Writes the file from the present queue; true when it landed.
    // `added` names the transfers this change queued.
    bool Keep(const QByteArrayList& added = {});
    // The control file (named relative to the program folder), read as
    // `bytes`, is deleted once the file next lands (the next Keep, or a
    // try after it), if it still reads so.
    void Hold(const QByteArray& controlFile, const QByteArray& bytes);
    // It waits for the file and reads as it did when taken.
    bool Holds(const QByteArray& controlFile, const QByteArray& bytes) const;
    bool Unwritten() const { return unwritten_; }
    // The program ends: one last try, and what it leaves unwritten is said.
    void SayAtStop();

private:
    explicit KeptQueue(TransferQueue& queue);
    bool write(const QByteArrayList& added);
    void landed();
    void retry();
    void schedule();
    QByteArray waiting() const;

    struct Held {
        QByteArray controlFile;
        QByteArray bytes;
    };
    TransferQueue& queue_;
    QTimer retry_;
    bool unwritten_ = false;
    int failures_ = 0;
    QByteArrayList waiting_; // transfers taken since the file was last written
    QList<Held> held_;
    QByteArray reason_; // of the last failure
};
