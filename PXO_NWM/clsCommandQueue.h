#pragma once
// Tandrel's command queue: every frame sent to a node that waits for the
// node's reply ("ONS" output commands, the reverse-input "IR?" and "IRS").
// Entries stay in the order they were queued, keyed by their five-digit
// message identifier, until the node's reply or the prune pass removes
// them. Which socket carries them is the client sockets' business
// (ClientSockets.h); the queue only answers what waits for whom.
//
// In the running program the queue is kept in \Temp\PXOCmdQ.dat after
// every change, so that commands still waiting when the program ends, or is
// killed, are delivered by the next run (or expire there with their trace).
// The file is written again until it lands (KeptFile.h): a reply that
// stands on a change (one made while a StakeCollector is open, Stake.h)
// waits until a file holding it is in place, and the frames that wait for
// it are named when a write fails and again when it lands.
#include "platform/durability/KeptFile.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QSet>

inline constexpr char CommandQueueFile[] = "\\Temp\\PXOCmdQ.dat";

struct clsCommandData {
    QByteArray Data;        // the whole frame
    QByteArray Destination; // the node's dotted address
    qint16 MessageID = 0;
    QDateTime Time;         // queued
    QDateTime SendTime;     // delivery last started; invalid until then
    bool Restored = false;  // read back from the file of an earlier run
};

class clsCommandQueue {
public:
    clsCommandQueue();

    // Queues the frame body for the node address under the next message
    // identifier; the key of the new entry, "" after an error (an
    // identifier still queued 32000 frames later).
    QByteArray Add(const QByteArray& cData, const QByteArray& cDestination);
    // False when no entry has the key (an error line says so).
    bool RemoveAckedMessage(const QByteArray& sKey);
    // The key of the oldest entry for the address; "" when none.
    QByteArray GetNextMsgForDestination(const QByteArray& sDestination) const;
    // Removes the entries queued iTimeout seconds ago or earlier; each
    // leaves a line in the error file, since the host cannot be told.
    void PruneCommandQueue(qint16 iTimeout);
    // An entry's address and frame, "" for a key that is not queued (an
    // error line says so); and its send time set to now.
    QByteArray GetQueueDestination(const QByteArray& sKey) const;
    QByteArray GetQueueData(const QByteArray& sKey) const;
    void SetQueueSendTime(const QByteArray& sKey);

    // A node whose oldest frame has never been sent, served by no socket
    // (not in `busy`), oldest such frame first; "" when there is none. A
    // frame once tried waits for the next delivery its node starts, so a
    // node that refuses or never answers is not called again and again.
    QByteArray NextWaitingDestination(const QSet<QByteArray>& busy) const;

    // Set: every change is written to CommandQueueFile.
    bool KeptInFile = false;
    // Appends the entries the file holds, each to be sent afresh; new
    // identifiers follow the newest of them. A damaged line gets a line in
    // the error file and is skipped.
    void LoadFromFile();

    qsizetype Count() const { return entries_.size(); }
    const QList<clsCommandData>& Entries() const { return entries_; }
    void Clear() { entries_.clear(); }

    // The five-digit key of an identifier.
    static QByteArray KeyOf(qint32 id);

private:
    qsizetype indexOf(const QByteArray& key) const;
    qsizetype requireIndex(const QByteArray& key) const;
    void changed(const clsCommandData* added = nullptr);
    QByteArray fileText() const;

    QList<clsCommandData> entries_;
    rt::KeptFile file_;
};

// The program's one command queue.
clsCommandQueue& CommandQueue();
