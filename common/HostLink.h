#pragma once
// The network manager's end of the host link: its channel, the ring of
// texts the host collects by polling, and the transfer files the host takes
// over through that ring. One set of this state per program.
#include "common/HostReachLog.h"

#include <QByteArray>
#include <QList>
#include <array>

class DdeClientLabel;
class Label;
class QWidget;

inline constexpr int HostRingSize = 64;
// Transfer files are handed over only while this many entries or fewer wait.
inline constexpr int TransferHoldBackLimit = 56;

struct HostLinkState {
    qint16 NwmChannel = -1;

    std::array<QByteArray, HostRingSize> HostRing;
    qint16 HostRingWriteIndex = 0;
    qint16 HostRingReadIndex = 0;
    // Texts queued while 63 entries wait; they enter the ring in order as
    // acknowledgements free slots, so a full ring never loses or hides one.
    QList<QByteArray> HostRingOverflow;

    QByteArray TransferFile;
    qint32 TransferFileCounter = 0;

    qint16 HostSilenceCount = 0;
    // The same silence, never capped: the count above stops at 10,000, and
    // the restarts must come at every period any time-out and channel give.
    qint64 HostSilenceSeconds = 0;
    qint16 HostTimeout = 60;
    bool HostContactLost = false;
    // Lines on whether the host's socket can be reached.
    HostReachLog Reach;

    qint32 OperatorHandle = 0;
    qint16 OemHandle = 0;
    // Node base last handed to the host library; the demo echo adds it.
    qint16 AppliedNodeBase = 0;
    // Status pairs written to \Temp\Current.Nwm during this run.
    qint32 StatusPairCounter = 0;

    // The hidden main window and its two labels (owned by that window).
    QWidget* MainWindow = nullptr;
    DdeClientLabel* labDDERX = nullptr;
    Label* labDDETX = nullptr;
};

HostLinkState& HostLink();

// Start-up: empty ring, random transfer-file counter (0 to 560000),
// operator handle 0, no current transfer file; a transfer file that grew
// by bytes the program did not write is renewed through GetTransferFile.
void ResetHostLinkState();

// Reads this program's channel from \Temp\Current.Nwm [DDEChannel] into
// NwmChannel; -1 when the host has assigned none (HostChannelWait then
// waits for it).
void GetDDEChannel(qint16 typeCode);
// The channel the file gives the type code now; -1 for none (no value, or
// one that is not wholly a number).
qint16 ReadDDEChannel(qint16 typeCode);
// Links the receive label to the host item of the channel (nothing while
// the channel is -1) and tells the host library the channel.
void OpenHostDDELink();
// Names the host item of the channel on the receive label without linking
// (nothing while the channel is -1), so that the host can find a program
// that links only when asked and write "NWM:INIT" into its transmit label.
void AnnounceHostDDELink();
// Up to five tries to set up an automatic link; one beep when none works.
void LinkDDELabel(const QByteArray& application, const QByteArray& topic, const QByteArray& item,
                  DdeClientLabel& label);

void QueueHostMessage(const QByteArray& text);
// Queues "NTX:" + the transfer file at that full path: the one way a file
// enters the ring, so that the ring holds one entry per file. A file
// already waiting (in the ring or its overflow) is not queued again, nor
// one the host acknowledged that is gone; false then.
bool QueueTransferFile(const QByteArray& path);
// The host acknowledged the file at that path, which is deleted.
void TransferFileAcknowledged(const QByteArray& path);
// "VQ7:NWMOFFSET": the host reads the program's offset again.
void QueueOffsetNotice();
// The node base in force: kept as AppliedNodeBase and handed to the host
// library, which numbers the program's inputs from it.
void ApplyNodeBase(qint16 nodeBase);
qint16 HostRingCount();
// Entries waiting for the host: in the ring and in its overflow.
qsizetype HostEntriesWaiting();
// All that waits for the host, as the lines about its contact name it.
HostReachLog::Waiting WhatWaitsForTheHost();
// Moves waiting overflow texts into slots that acknowledgements freed.
void FillHostRingFromOverflow();

// The next transfer file name from the counter, passing over names whose
// file is still in \Temp (and naming, once, what is no regular file).
QByteArray MakeTransferFileName();
// The file collecting records; a new one when something that is no
// regular file (a FIFO, a folder) took its name, which a line names.
QByteArray GetTransferFile();
// Queues "NTX:" + the current transfer file when it holds records and the
// ring has room; otherwise the file keeps collecting records. A FIFO or a
// folder at its name is named, and the records go to a new file.
void SendTransferFile();
// Start-up: every transfer file an earlier run left in \Temp goes back to
// the host, oldest first; a FIFO or a folder named like one is named in a
// line and left alone.
void RequeueLeftoverTransferFiles();

// One host log line (kind 9) with the program's prefix into the current
// transfer file.
void LogToHost(const QByteArray& text);
