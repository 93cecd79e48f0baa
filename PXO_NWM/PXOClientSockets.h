#pragma once
// The eight client sockets that carry the command queue to the nodes: a
// socket connects to a node's port, sends the node's oldest frame, waits
// for the reply carrying its identifier, then sends the node's next frame
// on the same connection or closes. One socket serves a node at a time.
//
// Slot states: 0 free, 1 connecting, 2 frame sent and reply awaited, 3
// reply taken and socket closing. Every busy state has a deadline (the
// connect and reply time-outs of the set-up; the reply time-out again for
// closing), after which the slot's timer gives the socket up and frees the
// slot, so no slot stays busy for good. A socket given up raises no
// further events, so a late event never touches the slot's next use.
// Whenever a slot frees, a node whose frames have waited unsent (all
// slots were busy, or its socket was closing) is served next.
#include "PXO_NWM/PXOFrame.h"

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <array>

class ClientSocket;
class clsCommandQueue;
class PXONodeTable;
class QTimer;

class PXOClientSockets : public QObject {
    Q_OBJECT
public:
    static constexpr int SlotCount = 8;
    static constexpr int TickMs = 308;

    PXOClientSockets(clsCommandQueue& queue, PXONodeTable& table, QObject* parent = nullptr);

    // Slot table, indexed 1 to 8 (element 0 is never used).
    std::array<qint16, SlotCount + 1> SendSlotState{};
    std::array<QDateTime, SlotCount + 1> SendSlotDeadline{};
    std::array<QByteArray, SlotCount + 1> SendSlotData{};
    std::array<QByteArray, SlotCount + 1> SendSlotDestination{};

    ClientSocket& PXOTcpSend(int i) { return *sockets_[size_t(i)]; }
    QTimer& tmePXOSend(int i) { return *timers_[size_t(i)]; }

    // A frame was queued for the address: unless a socket already serves
    // the node, the lowest free slot starts delivering the node's oldest
    // frame. With every slot busy the frame waits for the next free slot.
    void StartDelivery(const QByteArray& destination);

    // Start-up: the timers run and each socket sends every text at once.
    void Start();
    // Main window unload: every socket given up, timers stopped.
    void CloseAll();

    // Handlers of socket and timer i (public so tests can drive them).
    void PXOtcpSend_State(int i);
    void PXOtcpSend_Receive(int i);
    void PXOtcpSend_Error(int i);
    void tmePXOSend_Timer(int i);

signals:
    // A node's reply to one of its own frames, as it came; `address` is
    // the node the socket serves (the reverse-inputs conversation listens).
    void ReplyReceived(const QByteArray& address, const QByteArray& reply);

private:
    int slotServing(const QByteArray& destination) const;
    void takeSlot(int j, const QByteArray& destination);
    void takeReply(int i, const QByteArray& reply);
    void sendOn(int i, const QByteArray& key);
    void freeSlot(int i);
    void serveWaiting();
    void countReply(const QByteArray& address);

    clsCommandQueue& queue_;
    PXONodeTable& table_;
    std::array<ClientSocket*, SlotCount + 1> sockets_{};
    std::array<QTimer*, SlotCount + 1> timers_{};
    std::array<pxo::FrameAssembler, SlotCount + 1> replies_{};
};
