#pragma once
// Brennor's queue of frames to KVN modules: host commands, kick-starts,
// analogue requests and the option frames of the node windows. A frame
// leaves only on a connection the module itself opened to our servers, one
// frame per node at a time (the node's WaitingAck), and stays queued until
// the module answers it by its message identifier or it expires.
//
// No member lets other events run, so no handler changes the queue in the
// middle of a member; walks still go by identifier and hold no reference
// into the queue across a call that sends or logs.
#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QtGlobal>
#include <array>
#include <functional>
#include <optional>

#include "KVN_NWM/KVNIsolationEcho.h"

class ServerConnection;
class ServerSocket;

// One queued frame.
class clsCommandData {
public:
    QByteArray Data;           // the whole frame: STX, scrambled body, ETX
    qint32 DestinationNode = 0;
    qint32 MessageID = 0;      // 1 to 32000, also inside the frame
    QDateTime ExpiryTime;      // queued at plus the expiry seconds
    // A frame the host ordered: what it is, for the host's log line should
    // it never reach its module ("" for Brennor's own frames), and the
    // isolation echo written once the module has it.
    QByteArray What;
    std::optional<IsolationEcho> Echo;
    qint32 Sends = 0;          // times sent
    bool Refused = false;      // the module answered it "NAK"
};

// What the host is to hear of a frame it ordered (HostCommand).
struct HostOrder {
    QByteArray what; // names the command: "reset", "disable device (loop 19, device 7)"
    std::optional<IsolationEcho> echo;
};

// The program's sockets the queue sends through. Brennor's start-up fills
// them in (LinkCommandQueue); until then frames are queued but not sent.
struct CommandQueueLinks {
    // KVNServer(0) and KVNServer(1): the connections modules opened to us.
    std::array<ServerSocket*, 2> KVNServer{};
    // Asks the module at the address to connect to us.
    std::function<void(const QByteArray& address, qint32 port)> GetAttention;
};

class clsCommandQueue {
public:
    void SetLinks(CommandQueueLinks links) { links_ = std::move(links); }

    // Queues one frame of MessageType ("CMD", "SET", "GET") with the data
    // field cData for the node; a high-priority frame goes before every
    // queued one, any other after them. With SendNow the node's first frame
    // is offered at once (also when nothing was queued). True when queued.
    // A frame the host ordered carries `order`: its echo is written when the
    // module answers it, and the host's log says so when it is dropped.
    bool Add(const QByteArray& MessageType, const QByteArray& cData, qint32 Node, qint32 ExpirySeconds,
             bool HighPriority, bool SendNow, const HostOrder& order = {});

    // Removes every entry whose expiry has come. A node still waiting for
    // the answer to an expired frame it was sent waits no longer, so a
    // module that never answers holds up only that frame. Each dropped frame
    // gets an error line; those the host ordered also a line in the host's
    // log naming the node, the command and why it never arrived (one line
    // for the frames of one node dropped in one pass for one reason).
    void PruneCommandQueue();

    // Sends the node's first frame when the node is online, not waiting for
    // an answer and has a connection of its own to us; without one, asks the
    // module to connect and keeps the frame.
    void SendNextCommand(qint32 node);

    // Removes the entry with the identifier (an absent one is ignored).
    void Remove(qint32 MessageID);

    // A module's answer carrying an identifier: removes the entry only when
    // it is queued for the node that answered, so a module can never take
    // another node's frame off the queue. The module has the command now:
    // its isolation echo, if it carries one, goes to the host.
    void RemoveAnswered(qint32 MessageID, qint32 node);

    // The node's module refused the frame ("NAK"): it stays queued and goes
    // again; should it expire so, the host hears it was refused.
    void Refused(qint32 MessageID, qint32 node);

    // Identifier of the node's first entry in queue order; 0 when none.
    qint32 GetFirstMessageIDForNode(qint32 node) const;

    // Called by the message handler after each answered frame; nothing to do.
    void SendNextCommandDummy(qint32 node) {}

    // The entries in queue order.
    const QList<clsCommandData>& Entries() const { return entries_; }

private:
    qsizetype indexOf(qint32 MessageID) const;
    void sendNext(qint32 node);
    bool hasConnectionFrom(const QByteArray& address) const;
    ServerConnection* connectionOf(const QByteArray& address, qint32 node) const;
    std::optional<clsCommandData> removeFor(qint32 MessageID,
                                            const std::function<bool(const clsCommandData&)>& belongs);
    QByteArray undeliveredReason(const clsCommandData& entry) const;

    QList<clsCommandData> entries_;
    QHash<qint32, qint32> lastSent_; // node -> identifier of the frame sent to it last
    CommandQueueLinks links_;
};

// The program's one queue, created on first use.
clsCommandQueue& CommandQueue();
