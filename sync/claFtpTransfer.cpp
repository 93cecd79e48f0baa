/*
 * Keeps the transfer queue as a list of keyed entries in the order of adding. AddTransfer renews a
 * matching entry or appends a new one with a fresh key, and LimitQueueSize then evicts entries
 * past MaxEntries. changed is emitted for a new entry, a removal or a clear.
 */
#include "sync/claFtpTransfer.h"

#include "common/ErrorHandling.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Paths.h"
#include "sync/OrlaineLog.h"

void TransferQueue::AddTransfer(const QByteArray& destination, const QByteArray& file)
{
    if (destination.isEmpty() || file.isEmpty())
        return;
    if (!rt::FileExists(rt::MapHostPath(file)))
        return;
    for (Entry& entry : entries_) {
        claFtpTransfer& t = entry.transfer;
        if (t.TransferFilename == file && t.DestinationIp == destination) {
            // A renewal keeps the entry's key and place and emits no changed.
            t.Tries = 0;
            t.TimeAdded = rt::clock().Now();
            t.TimeLastTried = 0;
            return;
        }
    }
    claFtpTransfer t;
    t.DestinationIp = destination;
    t.TransferFilename = file;
    t.TimeAdded = rt::clock().Now();
    entries_.append({QByteArray::number(NextTransferKey()), t});
    log_.LogEvent(destination, file + " queued", false);
    LimitQueueSize();
    emit changed();
}

void TransferQueue::LimitQueueSize()
{
    ReportingGuard("LimitQueueSize", Container::ClassModule, "claFtpTransfer")([&] {
        while (entries_.size() > MaxEntries) {
            int chosen = 0;
            // Only a strictly higher count moves chosen, so the earliest of the most-tried entries
            // goes. With tries 3, 5, 5 the entry at position 1 goes. The new entry has 0 tries and
            // sits last, so it is never the one chosen.
            qint16 most = 0;
            for (int i = 0; i < entries_.size(); ++i) {
                if (entries_[i].transfer.Tries > most) {
                    most = entries_[i].transfer.Tries;
                    chosen = i;
                }
            }
            const claFtpTransfer gone = entries_.takeAt(chosen).transfer;
            // An evicted file is not sent: the operator must be able to see that.
            log_.LogEvent(gone.DestinationIp,
                          gone.TransferFilename + " dropped from the full queue after "
                              + QByteArray::number(gone.Tries) + " tries",
                          true);
        }
    });
}

int TransferQueue::PositionOf(const QByteArray& key) const
{
    for (int i = 0; i < entries_.size(); ++i) {
        if (entries_[i].key == key)
            return i;
    }
    return -1;
}

void TransferQueue::Remove(const QByteArray& key)
{
    const int position = PositionOf(key);
    // An unknown key changes nothing and emits nothing.
    if (position < 0)
        return;
    entries_.removeAt(position);
    emit changed();
}

void TransferQueue::Clear()
{
    entries_.clear();
    emit changed();
}

qint32 TransferQueue::NextTransferKey()
{
    do {
        // After 9,999,999 the counter wraps to 1. The queue holds at most 100 entries here, so a
        // free key is always found.
        keyCounter_ = keyCounter_ >= LastKey ? 1 : keyCounter_ + 1;
    } while (PositionOf(QByteArray::number(keyCounter_)) >= 0);
    return keyCounter_;
}
