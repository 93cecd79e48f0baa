#pragma once
// Attention connections: a module is only ever sent frames on a connection
// it opened to us, so a module without one is called on its listening port
// by one of eight client sockets and sent "???" attention frames until it
// connects and polls.
//
// A slot is busy while its socket is not closed, and every request ends
// with the socket closed again: the slot's timer keeps ticking until then,
// whatever the module does (answers, never answers, hangs up or stops
// reading), so all eight slots cannot be used up for good.
#include <QByteArray>
#include <QObject>
#include <array>

class ClientSocket;
class QTimer;
class ServerSocket;

class AttentionConnections : public QObject {
    Q_OBJECT
public:
    static constexpr int SlotCount = 8;
    static constexpr int TickMs = 2000;
    static constexpr int SendWaitRounds = 20000;

    explicit AttentionConnections(QObject* parent = nullptr);

    // Address whose request is pending on slot i; "" when none is.
    std::array<QByteArray, SlotCount> AttentionSlots;

    ClientSocket& KVNTcpSend(int i) { return *sockets_[size_t(i)]; }
    QTimer& tmrSend(int i) { return *timers_[size_t(i)]; }

    // Calls the module at the address unless it is already connected on an
    // attention socket or a request for it is pending. With all eight
    // sockets busy the request is dropped: the queue asks again next time.
    void GetAttention(const QByteArray& address, qint32 port);

    // A poll arrived from the address: its pending requests end, no further
    // attention frame goes, and the slot's next tick closes the socket.
    void ModuleCalledIn(const QByteArray& address);

    // Start-up: every socket sends each frame at once.
    void SetStartupSwitches();
    // Main window unload: every socket given up, no further events.
    void ReleaseAll();

    // Event handlers of slot i (public so tests can drive the timer).
    void KVNtcpSend_State(int i);
    void KVNtcpSend_Receive(int i);
    void tmrSend_Timer(int i);

private:
    QByteArray attentionFrame() const;
    void closeSlot(int i);

    std::array<ClientSocket*, SlotCount> sockets_{};
    std::array<QTimer*, SlotCount> timers_{};
    std::array<bool, SlotCount> closeAsked_{};
};

// The program's attention sockets, created on first use.
AttentionConnections& Attention();

// Start-up, before the node files load: the queue sends on the two
// servers' connections and calls modules in through these attention
// sockets, and the module message handler's answers reach both.
void LinkCommandQueue(ServerSocket* server0, ServerSocket* server1, AttentionConnections& attention);
