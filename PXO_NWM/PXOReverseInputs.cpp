/*
 * Runs one reverse-inputs conversation. Open fixes the node, and GetCurrentStatus starts the 15 s
 * single-shot timer and queues the query. ReplyReceived takes the node's flags only from the
 * address looked up for that query, and it stops the timer. tmrResponse_Timer reports a query that
 * was left unanswered.
 */
#include "PXO_NWM/PXOReverseInputs.h"

#include "PXO_NWM/PXOFrame.h"
#include "PXO_NWM/PXONetManager.h"
#include "PXO_NWM/PXONodeTable.h"
#include "common/ErrorHandling.h"

namespace {
ReportingGuard formGuard(const char* procedure)
{
    return ReportingGuard(procedure, Container::Form, "frmPXOReverse", true);
}
} // namespace

PXOReverseInputs::PXOReverseInputs(PXONodeTable& table, QObject* parent) : QObject(parent), table_(table)
{
    tmrResponse.setSingleShot(true);
    tmrResponse.setInterval(ResponseMs);
    connect(&tmrResponse, &QTimer::timeout, this, &PXOReverseInputs::tmrResponse_Timer);
}

bool PXOReverseInputs::Open(qint16 node)
{
    // Flags read from one node must never be sent to another.
    if (open_ && node != node_)
        return false;
    open_ = true;
    node_ = node;
    GetCurrentStatus();
    return true;
}

void PXOReverseInputs::Close()
{
    tmrResponse.stop();
    open_ = false;
    address_.clear();
}

void PXOReverseInputs::GetCurrentStatus()
{
    formGuard("GetCurrentStatus")([&] {
        tmrResponse.start();
        // Looked up on each query; a node that is in no entry gives an empty address, and then no
        // reply is ever taken.
        address_ = table_.GetAddressByNodeNumber(node_);
        AddCommandToQueue("IR?", node_, false);
    });
}

void PXOReverseInputs::Apply(const Flags& flags)
{
    if (!open_)
        return;
    formGuard("cmdApply_Click")([&] { AddCommandToQueue("IRS" + FlagsText(flags), node_, false); });
    // The query restarts the timer, so the wait also covers the new set of flags.
    GetCurrentStatus();
}

void PXOReverseInputs::ReplyReceived(const QByteArray& address, const QByteArray& reply)
{
    if (!open_ || address.isEmpty() || address != address_ || pxo::FrameType(reply) != "IRX")
        return;
    // The flags, then whatever the node sent after them.
    const QByteArray text = reply.mid(14);
    // A reply too short for 128 flags is ignored and the timer keeps running, so the wait can
    // still end in NoResponse.
    if (text.size() < Inputs)
        return;
    tmrResponse.stop();
    emit FlagsReceived(FlagsOf(text));
}

void PXOReverseInputs::tmrResponse_Timer()
{
    tmrResponse.stop();
    if (open_)
        emit NoResponse();
}

QByteArray PXOReverseInputs::FlagsText(const Flags& flags)
{
    // Example: with only flags[0] set, the text is 1 followed by 127 zeros.
    QByteArray text(Inputs, '0');
    for (int k = 0; k < Inputs; ++k) {
        if (flags[size_t(k)])
            text[k] = '1';
    }
    return text;
}

PXOReverseInputs::Flags PXOReverseInputs::FlagsOf(const QByteArray& text)
{
    Flags flags{};
    for (int k = 0; k < Inputs && k < text.size(); ++k)
        flags[size_t(k)] = text[k] == '1';
    return flags;
}
