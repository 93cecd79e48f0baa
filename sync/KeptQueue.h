#pragma once
// The transfer queue's file, \Sync\Temp\queue.ctl, rewritten whole
// whenever entries come or go, and written again until it lands
// (KeptFile.h): in place, its folder synced after the rename. A host's
// control file is deleted only once the entries taken from it have landed
// in that file: until then it is kept (and not taken again while it reads
// as it did), so a stop, a crash or a power cut leaves it for the next
// start. What waits for the file (the transfers taken, the control files
// kept) is named when a write fails, and again when it lands.
#include "platform/durability/KeptFile.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QList>
#include <QObject>
#include <QPair>

#include <functional>

class TransferQueue;

class KeptQueue : public QObject {
public:
    // The queue's own, made at the first use; it ends with the queue.
    static KeptQueue& Of(TransferQueue& queue);

    // Writes the file from the present queue; `added` names the transfers
    // this change queued. False when the write failed at once (it is
    // written again, and said).
    bool Keep(const QByteArrayList& added = {});
    // The control file (named relative to the program folder), read as
    // `bytes`, is deleted once the next Keep has landed, if it still reads so.
    void Hold(const QByteArray& controlFile, const QByteArray& bytes);
    // It waits for the file and reads as it did when taken.
    bool Holds(const QByteArray& controlFile, const QByteArray& bytes) const;
    bool Unwritten() const { return file_.Unwritten(); }
    // Runs `then` on the loop once the file holds the queue as it is now:
    // at once when it does already.
    void WhenKept(std::function<void()> then);
    // The program ends: one last try, and what it leaves unwritten is said.
    void SayAtStop() { file_.SayAtStop(); }

private:
    explicit KeptQueue(TransferQueue& queue);
    void landed(quint64 change);

    struct Held {
        QByteArray controlFile;
        QByteArray bytes;
        quint64 change = 0; // the queue's change that holds its entries
    };
    TransferQueue& queue_;
    QList<Held> held_;
    QList<QPair<quint64, std::function<void()>>> whenKept_;
    rt::KeptFile file_;
};
