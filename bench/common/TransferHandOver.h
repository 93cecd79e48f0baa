#pragma once
// The minimal server's hand-over of its records to the host, the least the
// host files allow: one write per record into the current transfer file in
// the program folder's Temp (ZEK1_HOME), which a poll of the host takes
// ("NTX:" and its path) when it holds records; the next record starts a new
// file, and the host's acknowledgement deletes the one it took. As the
// programs do, a sync makes the records safe before they are acknowledged:
// one fdatasync of the current file, of a file taken since the last sync
// before it is closed, and of Temp when it has a new file. It speaks
// the host link as the network managers do, on channel 0, but keeps no
// ring: one file is offered at a time, shown again until acknowledged.
#include "RecordSink.h"
#include "platform/hostlink/DdeClientLabel.h"

class TransferHandOver : public RecordSink {
public:
    // extension: the transfer files' ("KVN").
    explicit TransferHandOver(QByteArray extension);
    ~TransferHandOver() override;
    TransferHandOver(const TransferHandOver&) = delete;
    TransferHandOver& operator=(const TransferHandOver&) = delete;

    // Links to the host of the program folder.
    bool Open() override;
    bool Append(const QByteArray& line) override;
    bool Sync() override;

private:
    void onHostText();
    void poll(const QByteArray& text);
    void acknowledged(const QByteArray& entry);
    void answer(const QByteArray& text);
    void closeCurrent();
    bool syncCurrent();

    QByteArray extension_;
    QByteArray temp_; // the Temp folder, in the file system's bytes
    Label transmit_;
    DdeClientLabel receive_;
    int fd_ = -1;
    bool holdsRecords_ = false;
    bool unsynced_ = false;   // the current file took records since the last sync
    bool newName_ = false;    // Temp took a file since the last sync
    bool closeFailed_ = false; // a file closed since the last sync could not be synced
    QByteArray current_; // the file records go to
    QByteArray offered_; // "NTX:" and the file the host was shown; empty when none
    qint64 counter_ = 0;
};
