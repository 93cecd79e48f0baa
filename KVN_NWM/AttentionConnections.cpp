/*
 * Runs the eight attention slots, each a client socket paired with a timer, created once and wired
 * to per-slot handlers. GetAttention claims a closed slot, records the address in AttentionSlots,
 * starts the timer and connects. The connected-state event sends two attention frames, the first
 * tick sends one more while the request is still pending, and later ticks close the socket
 * gracefully, then abort it, until it is closed. ModuleCalledIn ends pending requests early, and
 * LinkCommandQueue wires the command queue and the module answers to these slots.
 */
#include "KVN_NWM/AttentionConnections.h"

#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/ModuleAnswers.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/NwmSubs.h"
#include "platform/sockets/ClientSocket.h"

#include <QCoreApplication>
#include <QTimer>

#include <algorithm>

namespace {

// Index of the statistic counted once for each call that gets as far as a socket.
constexpr qint16 StatAttentionRequests = 28;

// Errors in the slot handlers are reported under the form frmBrennor.
ReportingGuard formGuard(const char* procedure)
{
    return ReportingGuard(procedure, Container::Form, "frmBrennor");
}

} // namespace

AttentionConnections::AttentionConnections(QObject* parent) : QObject(parent)
{
    for (int i = 0; i < SlotCount; ++i) {
        auto* socket = new ClientSocket(i, this);
        auto* timer = new QTimer(this);
        // This interval never takes effect: GetAttention sets TickMs before it starts the timer.
        timer->setInterval(780);
        // Each socket reports its own index, so one handler serves all eight slots.
        connect(socket, &ClientSocket::StateEvent, this, [this](int index) { KVNtcpSend_State(index); });
        connect(socket, &ClientSocket::ReceiveEvent, this, [this](int index) { KVNtcpSend_Receive(index); });
        connect(timer, &QTimer::timeout, this, [this, i] { tmrSend_Timer(i); });
        sockets_[size_t(i)] = socket;
        timers_[size_t(i)] = timer;
    }
}

AttentionConnections& Attention()
{
    // Never deleted: its sockets must outlive every event of the program.
    static auto* attention = new AttentionConnections;
    return *attention;
}

QByteArray AttentionConnections::attentionFrame() const
{
    // GetMessageID is called again for each frame, so the two frames sent on one connection carry
    // IDs of their own.
    return MakeNewMessage("???", GetMessageID(), 0, "", "???");
}

void AttentionConnections::GetAttention(const QByteArray& address, qint32 port)
{
    const ReportingGuard guard("GetAttention", Container::Module, "KVNNetManager", true);
    bool connected = false;
    guard([&] {
        // A module counts as reached only through a socket in state 2, to its address, that is not
        // busy.
        for (const ClientSocket* s : sockets_)
            connected = connected || (s->RemoteHost() == address && s->State() == 2 && !s->Busy());
    });
    // An address already pending on any slot gets no second socket, for example when the queue
    // asks twice before the module polls.
    if (connected || AttentionSlots.end() != std::find(AttentionSlots.begin(), AttentionSlots.end(), address))
        return;
    int slot = -1;
    guard([&] {
        // The first socket in state 0 is taken; with none, slot stays -1 and the request is
        // dropped.
        for (int i = 0; i < SlotCount && slot < 0; ++i) {
            if (sockets_[size_t(i)]->State() == 0)
                slot = i;
        }
    });
    if (slot < 0)
        return;
    ClientSocket& socket = *sockets_[size_t(slot)];
    QTimer& timer = *timers_[size_t(slot)];
    // The address is recorded before connecting, so a repeat request during the connect is stopped
    // by the check above. closeAsked_ is reset so this request's close starts gracefully.
    AttentionSlots[size_t(slot)] = address;
    closeAsked_[size_t(slot)] = false;
    // Restarting the timer puts the first tick TickMs after the connect, whatever the slot's timer
    // was doing.
    guard([&] {
        timer.stop();
        timer.setInterval(TickMs);
        timer.start();
    });
    guard([&] { socket.Timeout = 0; });
    guard([&] { socket.Connect(address, port); });
    guard([&] { Stats().IncreaseStat(StatAttentionRequests); });
}

// Acts on the socket's new state: state 0 frees the request, state 2 sends two attention frames,
// and the other states only set a progress mark.
void AttentionConnections::KVNtcpSend_State(int i)
{
    ClientSocket& socket = *sockets_[size_t(i)];
    QByteArray mark;
    // Each statement reports the progress mark it stands at.
    auto step = [&](const char* at, const std::function<void()>& statement) {
        mark = at;
        RunStep(statement, [&] { LogError(formGuard("KVNtcpSend_State").Text() + " Errno : " + mark); });
    };
    int state = -1;
    step("1", [&] { state = socket.State(); });
    switch (state) {
    case 0:
        // The connection closed or failed before a poll. With the address cleared, the next tick
        // sends nothing, finds state 0 and stops the timer.
        step("3", [&] { AttentionSlots[size_t(i)].clear(); });
        return;
    case 1:
        mark = "4";
        return;
    case 2: {
        mark = "5";
        QByteArray host, frame;
        step("5.1", [&] { host = socket.RemoteHost(); });
        step("5.2", [&] { frame = attentionFrame(); });
        step("5.3", [&] { socket.Send(frame); });
        step("5.5", [&] { LogTraffic("TX:", host, frame); });
        // The module must have the first attention frame whole before the
        // second follows: events run until the socket has sent it.
        step("5.7", [&] {
            // Bounded by SendWaitRounds, so a peer that never drains the socket cannot hold this
            // handler; the second frame then goes anyway.
            for (int round = 0; round < SendWaitRounds && socket.BytesToSend() > 0; ++round)
                QCoreApplication::processEvents();
        });
        step("5.8", [&] { frame = attentionFrame(); });
        step("5.9", [&] { socket.Send(frame); });
        mark = "5.10";
        return;
    }
    case 3:
        mark = "6";
        return;
    default:
        mark = "7";
        return;
    }
}

// Data on an attention socket is only logged: nothing received here reaches the command queue.
void AttentionConnections::KVNtcpSend_Receive(int i)
{
    ClientSocket& socket = *sockets_[size_t(i)];
    const ReportingGuard guard = formGuard("KVNtcpSend_Receive");
    QByteArray data;
    guard([&] { data = socket.Receive(); });
    guard([&] { LogTraffic("--", socket.RemoteHost(), DecodeFramedText(data)); });
    guard([&] {
        socket.Receive();
        socket.Receive();
    });
}

void AttentionConnections::tmrSend_Timer(int i)
{
    // An empty entry means the request has ended, whether by a poll, a closed socket or the extra
    // frame already sent, so the tick works on closing the slot.
    if (AttentionSlots[size_t(i)].isEmpty()) {
        closeSlot(i);
        return;
    }
    ClientSocket& socket = *sockets_[size_t(i)];
    formGuard("tmrSend_Timer")([&] {
        if (socket.State() == 2)
            socket.Send(attentionFrame());
    });
    // Cleared after the one extra frame, so the following tick begins the close.
    AttentionSlots[size_t(i)].clear();
}

// The timer stops only once the socket is closed: a graceful close first,
// so the frames queued still leave; at the next tick, if the socket has not
// closed by then (a peer that stops reading), it is dropped.
void AttentionConnections::closeSlot(int i)
{
    ClientSocket& socket = *sockets_[size_t(i)];
    QTimer& timer = *timers_[size_t(i)];
    formGuard("tmrSend_Timer")([&] {
        if (socket.State() == 0) {
            timer.stop();
        } else if (!closeAsked_[size_t(i)]) {
            closeAsked_[size_t(i)] = true;
            socket.Close();
        } else {
            socket.Abort();
            timer.stop();
        }
    });
}

void AttentionConnections::ModuleCalledIn(const QByteArray& address)
{
    // Every slot holding the address is cleared, not only the first; the sockets stay open until
    // their next tick closes them.
    for (QByteArray& pending : AttentionSlots) {
        if (pending == address)
            pending.clear();
    }
}

void AttentionConnections::SetStartupSwitches()
{
    for (ClientSocket* s : sockets_)
        s->NoDelay = true;
}

void AttentionConnections::ReleaseAll()
{
    for (int i = 0; i < SlotCount; ++i) {
        // Release runs in a silent step per socket, so one failure does not stop the rest.
        // Stopping the timer and clearing the address keep any tick from touching a released slot.
        SilentStep([&] { sockets_[size_t(i)]->Release(); });
        timers_[size_t(i)]->stop();
        AttentionSlots[size_t(i)].clear();
    }
}

// The queue's lambdas capture attention by reference, so the object must outlive the links;
// Attention() never deletes its object.
void LinkCommandQueue(ServerSocket* server0, ServerSocket* server1, AttentionConnections& attention)
{
    CommandQueueLinks links;
    links.KVNServer = {server0, server1};
    links.GetAttention = [&attention](const QByteArray& address, qint32 port) {
        attention.GetAttention(address, port);
    };
    CommandQueue().SetLinks(std::move(links));

    ModuleAnswerHandlers& answers = ModuleAnswers();
    // The handlers receive (node, messageId), while the queue's methods take the message ID first.
    answers.Remove = [](qint32 node, qint32 messageId) { CommandQueue().RemoveAnswered(messageId, node); };
    answers.Refused = [](qint32 node, qint32 messageId) { CommandQueue().Refused(messageId, node); };
    answers.SendNextCommand = [](qint32 node) { CommandQueue().SendNextCommand(node); };
    answers.ModuleCalledIn = [&attention](const QByteArray& address) { attention.ModuleCalledIn(address); };
}
