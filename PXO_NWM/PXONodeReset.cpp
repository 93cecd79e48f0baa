#include "PXO_NWM/PXONodeReset.h"

#include "PXO_NWM/PXOFrame.h"
#include "PXO_NWM/PXONodeTable.h"
#include "PXO_NWM/PXOSettings.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/NwmSubs.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sockets/ClientSocket.h"
#include "platform/sockets/SocketErrors.h"

namespace {
// Four dotted parts, none of them empty: a row with an octet missing has
// no address to call.
bool completeAddress(const QByteArray& address)
{
    return IsItDotNotation(address) && !address.split('.').contains(QByteArray());
}
} // namespace

PXONodeReset::PXONodeReset(PXONodeTable& table, QObject* parent)
    : QObject(parent), table_(table), socket_(new ClientSocket(0, this))
{
    deadline_.setSingleShot(true);
    connect(&deadline_, &QTimer::timeout, this, &PXONodeReset::onDeadline);
    connect(socket_, &ClientSocket::StateEvent, this, &PXONodeReset::onState);
    connect(socket_, &ClientSocket::ErrorEvent, this,
            [this](int, int number, const QByteArray& description) { onError(number, description); });
}

void PXONodeReset::ResetAllNodes()
{
    for (int row = 1; row <= PXONodeTable::Rows; ++row) {
        const qint32 node = table_.NodeNumber(row);
        if (node == 0)
            continue;
        const QByteArray address = table_.GetAddressByNodeNumber(node);
        if (completeAddress(address))
            jobs_.enqueue({address, StartupConnectMs, true});
    }
    if (!busy_)
        startNext();
}

void PXONodeReset::ResetNode(const QByteArray& address)
{
    jobs_.enqueue({address, OperatorConnectMs, false});
    if (!busy_)
        startNext();
}

void PXONodeReset::AbortOperatorResets()
{
    jobs_.removeIf([](const Job& job) { return !job.startup; });
    if (active_ && !current_.startup)
        finish(false);
}

void PXONodeReset::startNext()
{
    if (jobs_.isEmpty()) {
        busy_ = false;
        emit Idle();
        return;
    }
    busy_ = true;
    active_ = true;
    sent_ = false;
    current_ = jobs_.dequeue();
    deadline_.start(current_.connectMs);
    const ReportingGuard guard("ResetAllNodes", Container::Module, "PXONetManagerSubs", true);
    if (!guard([&] { socket_->Connect(current_.address, PxoSettings().NodePort); }))
        finish(true);
}

void PXONodeReset::onState()
{
    if (!active_)
        return;
    const int state = socket_->State();
    if (state == 2 && !sent_) {
        sent_ = true;
        ReportingGuard("ResetAllNodes", Container::Module, "PXONetManagerSubs", true)([&] {
            socket_->Send(pxo::MakeNewMessage("!!R", ResetMessageID));
            socket_->Close(); // the frame leaves first, then the connection closes
        });
        deadline_.start(CloseMs);
        emit ResetSent(current_.address);
    } else if (state == 0 && sent_) {
        finish(false);
    } else if (state == 0) {
        // A connection that failed: its error event, which may still be on
        // its way, says why; it ends the reset, or this does.
        QTimer::singleShot(0, this, [this] {
            if (active_)
                finish(true);
        });
    }
}

void PXONodeReset::onError(int number, const QByteArray& description)
{
    if (!active_)
        return;
    // A node that does not answer in time needs no line; other failures do.
    if (number != sockets::ErrTimedOut) {
        rt::SetErr({number, description});
        LogError(ReportingGuard("ResetAllNodes", Container::Module, "PXONetManagerSubs", true).Text());
        rt::SetErr({});
    }
    finish(!sent_);
}

void PXONodeReset::onDeadline()
{
    if (active_)
        finish(!sent_);
}

void PXONodeReset::finish(bool failed)
{
    active_ = false;
    deadline_.stop();
    SilentStep([&] { socket_->Release(); });
    if (failed && !current_.startup)
        emit ResetFailed(current_.address);
    // The next reset starts from the event loop, not inside this event.
    QTimer::singleShot(0, this, &PXONodeReset::startNext);
}
