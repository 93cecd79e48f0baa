#include "PXO_NWM/PXOClientSockets.h"

#include "PXO_NWM/PXOFrame.h"
#include "PXO_NWM/PXONodeTable.h"
#include "PXO_NWM/PXOSettings.h"
#include "PXO_NWM/clsCommandQueue.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/NwmSubs.h"
#include "platform/runtime/Clock.h"
#include "platform/sockets/ClientSocket.h"

#include <QSet>
#include <QTimer>

namespace {
ReportingGuard formGuard(const char* procedure)
{
    return ReportingGuard(procedure, Container::Form, "frmTandrel");
}

QDateTime after(qint16 seconds) { return rt::clock().Now().addSecs(seconds); }
} // namespace

PXOClientSockets::PXOClientSockets(clsCommandQueue& queue, PXONodeTable& table, QObject* parent)
    : QObject(parent), queue_(queue), table_(table)
{
    for (int i = 1; i <= SlotCount; ++i) {
        auto* socket = new ClientSocket(i, this);
        auto* timer = new QTimer(this);
        timer->setInterval(TickMs);
        connect(socket, &ClientSocket::StateEvent, this, [this](int index) { PXOtcpSend_State(index); });
        connect(socket, &ClientSocket::ReceiveEvent, this, [this](int index) { PXOtcpSend_Receive(index); });
        connect(socket, &ClientSocket::ErrorEvent, this, [this](int index, int, const QByteArray&) {
            PXOtcpSend_Error(index);
        });
        connect(timer, &QTimer::timeout, this, [this, i] { tmePXOSend_Timer(i); });
        sockets_[size_t(i)] = socket;
        timers_[size_t(i)] = timer;
    }
}

void PXOClientSockets::Start()
{
    for (int i = 1; i <= SlotCount; ++i) {
        sockets_[size_t(i)]->Timeout = 0;
        sockets_[size_t(i)]->NoDelay = true;
        timers_[size_t(i)]->start();
    }
}

void PXOClientSockets::CloseAll()
{
    for (int i = 1; i <= SlotCount; ++i) {
        timers_[size_t(i)]->stop();
        SilentStep([&] { sockets_[size_t(i)]->Release(); });
        SendSlotState[size_t(i)] = 0;
        SendSlotDeadline[size_t(i)] = {};
    }
}

int PXOClientSockets::slotServing(const QByteArray& destination) const
{
    for (int i = 1; i <= SlotCount; ++i) {
        if (SendSlotState[size_t(i)] != 0 && SendSlotDestination[size_t(i)] == destination)
            return i;
    }
    return 0;
}

void PXOClientSockets::StartDelivery(const QByteArray& destination)
{
    if (destination.isEmpty() || slotServing(destination) != 0)
        return;
    for (int j = 1; j <= SlotCount; ++j) {
        if (SendSlotState[size_t(j)] == 0 && sockets_[size_t(j)]->State() == 0) {
            takeSlot(j, destination);
            return;
        }
    }
}

// The slot is filled completely before the connection starts: its events
// read the slot.
void PXOClientSockets::takeSlot(int j, const QByteArray& destination)
{
    const ReportingGuard guard = ReportingGuard("Add", Container::ClassModule, "clsCommandQueue");
    const QByteArray key = queue_.GetNextMsgForDestination(destination);
    if (key.isEmpty())
        return;
    SendSlotData[size_t(j)] = queue_.GetQueueData(key);
    queue_.SetQueueSendTime(key);
    SendSlotState[size_t(j)] = 1;
    SendSlotDestination[size_t(j)] = destination;
    SendSlotDeadline[size_t(j)] = after(PxoSettings().ConnectTimeOut);
    replies_[size_t(j)] = {}; // nothing of an earlier connection's bytes
    // A connect that fails at once leaves the frame for the node's next
    // delivery, like any other failed one.
    if (!guard([&] { sockets_[size_t(j)]->Connect(destination, PxoSettings().NodePort); }))
        freeSlot(j);
}

void PXOClientSockets::PXOtcpSend_State(int i)
{
    formGuard("PXOtcpSend_State")([&] {
        ClientSocket& socket = *sockets_[size_t(i)];
        const int state = socket.State();
        if (state == 0) {
            if (SendSlotState[size_t(i)] != 0) {
                freeSlot(i);
                serveWaiting();
            }
        } else if (state == 2 && SendSlotState[size_t(i)] == 1) {
            socket.Send(SendSlotData[size_t(i)]);
            SendSlotDeadline[size_t(i)] = after(PxoSettings().ReplyTimeOut);
            SendSlotState[size_t(i)] = 2;
        }
    });
}

void PXOClientSockets::PXOtcpSend_Receive(int i)
{
    const ReportingGuard guard = formGuard("PXOtcpSend_Receive");
    QByteArray text;
    guard([&] { text = sockets_[size_t(i)]->Receive(); });
    // A reply is a whole frame: one that comes in pieces is taken once it
    // is complete, and one cut off before its end is no reply at all, so
    // its command stays queued.
    for (const QByteArray& reply : replies_[size_t(i)].Feed(text)) {
        // Only a slot that sent a frame waits for a reply.
        if (SendSlotState[size_t(i)] == 2 || SendSlotState[size_t(i)] == 3)
            takeReply(i, reply);
    }
}

void PXOClientSockets::takeReply(int i, const QByteArray& reply)
{
    const ReportingGuard guard = formGuard("PXOtcpSend_Receive");
    ClientSocket& socket = *sockets_[size_t(i)];
    const QByteArray own = SendSlotDestination[size_t(i)];
    const QByteArray key = reply.mid(6, 5);
    QByteArray destination;
    guard([&] { destination = queue_.GetQueueDestination(key); });
    if (!destination.isEmpty() && destination != own) {
        // A node answers only for its own frames: another node's entry stays.
        LogMessageToErrorFile("PXOtcpSend_Receive: reply \"" + MakeStringSafe(reply) + "\" from " + own
                              + " names frame " + key + " of " + destination + "; not taken");
        destination.clear();
    }
    if (!destination.isEmpty()) {
        emit ReplyReceived(own, reply);
        guard([&] { queue_.RemoveAckedMessage(key); });
        guard([&] { countReply(own); });
    }
    SendSlotState[size_t(i)] = 3;
    SendSlotDeadline[size_t(i)] = after(PxoSettings().ReplyTimeOut);
    QByteArray next;
    if (!destination.isEmpty())
        guard([&] { next = queue_.GetNextMsgForDestination(own); });
    if (!next.isEmpty() && socket.State() == 2)
        guard([&] { sendOn(i, next); });
    else
        guard([&] { socket.Close(); });
    // Closed already (the node hung up with its reply): the closed event
    // has come and gone, so the slot is freed here.
    if (SendSlotState[size_t(i)] == 3 && socket.State() == 0) {
        freeSlot(i);
        serveWaiting();
    }
}

void PXOClientSockets::sendOn(int i, const QByteArray& key)
{
    queue_.SetQueueSendTime(key);
    SendSlotData[size_t(i)] = queue_.GetQueueData(key);
    sockets_[size_t(i)]->Send(SendSlotData[size_t(i)]);
    SendSlotDeadline[size_t(i)] = after(PxoSettings().ReplyTimeOut);
    SendSlotState[size_t(i)] = 2;
}

void PXOClientSockets::PXOtcpSend_Error(int i)
{
    formGuard("PXOtcpSend_Error")([&] { sockets_[size_t(i)]->Abort(); });
}

void PXOClientSockets::tmePXOSend_Timer(int i)
{
    if (SendSlotState[size_t(i)] == 0 || !SendSlotDeadline[size_t(i)].isValid()
        || rt::clock().Now() <= SendSlotDeadline[size_t(i)])
        return;
    // Given up, the socket raises no further event: its next use is safe.
    formGuard("tmePXOSend_Timer")([&] { sockets_[size_t(i)]->Release(); });
    freeSlot(i);
    serveWaiting();
}

void PXOClientSockets::freeSlot(int i)
{
    SendSlotState[size_t(i)] = 0;
    SendSlotDeadline[size_t(i)] = {};
}

void PXOClientSockets::serveWaiting()
{
    for (;;) {
        QSet<QByteArray> busy;
        bool free = false;
        for (int i = 1; i <= SlotCount; ++i) {
            if (SendSlotState[size_t(i)] != 0)
                busy.insert(SendSlotDestination[size_t(i)]);
            else
                free = free || sockets_[size_t(i)]->State() == 0;
        }
        if (!free)
            return;
        const QByteArray destination = queue_.NextWaitingDestination(busy);
        if (destination.isEmpty())
            return;
        StartDelivery(destination);
        if (slotServing(destination) == 0)
            return; // its connect failed at once; try again at the next free slot
    }
}

void PXOClientSockets::countReply(const QByteArray& address)
{
    const int row = table_.FindRowByIpAddress(address);
    if (row > 0)
        ++table_.NodeRowForUpdate(row).rxCount;
}
