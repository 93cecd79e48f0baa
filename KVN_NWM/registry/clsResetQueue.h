#pragma once
// Events held for panels that report their end only as a global reset of
// the whole panel: the panel's reset clears every event held for it.
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QtGlobal>

class clsResetData {
public:
    qint16 rdPanel = 0; // node + NodeBase, as in host input numbers
    qint16 rdLoop = 0;
    qint16 rdAddress = 0;
    qint16 rdInputType = 0;
    QByteArray rdMessageID; // sequence number in decimal, the entry's key
    QDateTime rdTime;
};

class clsResetQueue {
public:
    // Holds one event; True once it is queued.
    bool Add(qint16 iPanel, qint16 iLoop, qint16 iAddress, qint16 iInputType);
    // Writes a cleared record for every event held for the panel and drops
    // each one whose record was written; an event whose record could not
    // be written stays held for the next reset. Hands the transfer file
    // over when at least one record was written.
    void ResetEvents(qint16 iPanel);

    // The held events, oldest first.
    const QList<clsResetData>& Entries() const { return entries_; }

private:
    QList<clsResetData> entries_;
    qint32 sequence_ = 0;
};

// The program's one reset queue, created on first use.
clsResetQueue& ResetQueue();
