#pragma once
// The four timers that keep Brennor running without any outside trigger:
// the command pump, the hand-over of the transfer file, supervision of the
// nodes (queue expiry, daily statistics, offline test, kick-start) and the
// save of changed node records. The main window owns the timers; these
// handlers take no window, so every rule runs under a test's clock.
#include <QByteArray>
#include <QtGlobal>
#include <array>

class QTimer;
class ServerSocket;

inline constexpr int CmdProcessIntervalMs = 200;
inline constexpr int TransferQIntervalMs = 780;
// At least three passes fall into every minute, 23:59 of the daily totals included.
inline constexpr int ProcessIntervalMs = 17245;
inline constexpr int NodeDataSaveIntervalMs = 28666;

// A node silent for more than its time-out less this is kick-started.
inline constexpr qint32 KickStartWindowSeconds = 45;
inline constexpr qint32 KickStartExpirySeconds = 120;

// The main window's two servers, whose connections from a module a
// kick-start closes together with the attention sockets calling it (an
// unset server is passed over).
struct SupervisedSockets {
    std::array<ServerSocket*, 2> KVNServer{};
};
SupervisedSockets& Supervised();

// The data of the kick-start command: module command 0 with 1, 0, 0, 0, 0, 0.
QByteArray KickStartData();

// Sends the first queued frame of every node that waits for no answer.
// Switches its timer off for the pass and on again at the end, whatever
// failed.
void tmrCmdProcess_Timer(QTimer& tmrCmdProcess);

// Hands the current transfer file to the host when it may.
void tmrTransferQ_Timer();

// Prunes the queue, writes the daily statistics at 23:59, reports nodes
// silent past OfflineTimeout OFFLINE and, with Kickstart on, kick-starts
// nodes silent for more than OfflineTimeout - 45 s.
void tmrProcess_Timer();

// Saves the node records that changed since the last save.
void tmrNodeDataSave_Timer();
