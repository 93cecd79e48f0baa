#pragma once
// The transfer queue: one entry per file waiting to go to another PC, at
// most 100, without two entries for the same file and destination.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

class OrlaineLog;

// One queued transfer. TransferFilename is the text the control file gave;
// the file it names is found by the host path rules (MapHostPath).
class claFtpTransfer {
public:
    QByteArray DestinationIp;
    QByteArray TransferFilename;
    qint16 Tries = 0;
    QDateTime TimeAdded;
    double TimeLastTried = 0;
};

class TransferQueue : public QObject {
    Q_OBJECT
public:
    static constexpr int MaxEntries = 100;
    static constexpr qint32 LastKey = 9'999'999;

    explicit TransferQueue(OrlaineLog& log) : log_(log) {}

    // Queues the file for the destination, or renews the entry that has
    // both (tries back to 0, key and place kept). Nothing happens for an
    // empty destination or name, or a file that does not exist. A new entry
    // past the hundredth evicts the most-tried one (the oldest among equals),
    // which is logged.
    void AddTransfer(const QByteArray& destination, const QByteArray& file);

    // Positions from 0 in the order of adding; keys are decimal texts.
    int Count() const { return int(entries_.size()); }
    claFtpTransfer& Item(int position) { return entries_[position].transfer; }
    const claFtpTransfer& Item(int position) const { return entries_[position].transfer; }
    QByteArray Key(int position) const { return entries_[position].key; }
    // The position of the entry with that key, -1 when it is gone.
    int PositionOf(const QByteArray& key) const;
    void Remove(const QByteArray& key);
    void Clear();

    // The last key issued (0 before the first).
    qint32 TransferKeyCounter() const { return keyCounter_; }
    // The next key, 1 to 9,999,999 and round again; a key still held by a
    // queued entry is passed over.
    qint32 NextTransferKey();

signals:
    // A new entry, an eviction, a removal or a clear.
    void changed();

private:
    struct Entry {
        QByteArray key;
        claFtpTransfer transfer;
    };
    void LimitQueueSize();

    OrlaineLog& log_;
    QList<Entry> entries_;
    qint32 keyCounter_ = 0;
};
