/*
 * Supervises node liveness from the shared node table. StoreRXTime counts each frame from a known
 * address and stamps its row's last-receive time. A repeating timer calls tmrNodes_Timer, which
 * refreshes the shown Messages counts on every tick; on every ninth tick it has SetNodeStatus
 * judge each entry against the set-up's node time-out. Each status change goes to the host through
 * report, as an input numbered from the node base, and the transfer file is then sent.
 */
#include "PXO_NWM/PXONodeStatus.h"

#include "PXO_NWM/PXONodeTable.h"
#include "PXO_NWM/PXOSettings.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/halvex/Halvex.h"
#include "platform/halvex/OwnRecords.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/RuntimeError.h"

#include <limits>

namespace {
const QByteArray Online = "ONLINE";
const QByteArray Offline = "OFFLINE";

ReportingGuard guardOf(const char* procedure)
{
    return ReportingGuard(procedure, Container::ClassModule, "PXONodeStatus");
}
} // namespace

PXONodeStatus::PXONodeStatus(PXONodeTable& table, QObject* parent) : QObject(parent), table_(table)
{
    connect(&tmrNodes, &QTimer::timeout, this, &PXONodeStatus::tmrNodes_Timer);
}

void PXONodeStatus::StoreRXTime(const QByteArray& RemoteIP)
{
    const ReportingGuard guard = guardOf("StoreRXTime");
    // Row 0 is the header and never an entry, so 0 means the address is in no entry.
    const int row = table_.FindRowByIpAddress(RemoteIP);
    if (row == 0)
        return;
    PXONodeTable::Row& r = table_.NodeRowForUpdate(row);
    // At the largest qint32 the counter stays put and the overflow is raised inside the guard; the
    // receive time below is still stored.
    guard([&] {
        if (r.rxCount == std::numeric_limits<qint32>::max())
            rt::Raise(rt::ErrOverflow);
        ++r.rxCount;
    });
    r.lastReceive = rt::clock().Now();
    // Only an OFFLINE entry is re-evaluated at once; its time was just set, so it turns ONLINE and
    // the clearing is reported.
    if (table_.Cell(row, PXONodeTable::Status) == Offline)
        SetNodeStatus(row);
}

void PXONodeStatus::SetNodeStatus(int NodeRow)
{
    const ReportingGuard guard = guardOf("SetNodeStatus");
    guard([&] {
        const PXONodeTable::Row& r = table_.NodeRow(NodeRow);
        const qint32 node = table_.NodeNumber(NodeRow);
        const QByteArray status = r.cells[PXONodeTable::Status];
        // Example: with NodeTimeOut 60, a last frame 61 s ago times out and one 60 s ago does not.
        const bool timedOut = !r.lastReceive.isValid()
            || r.lastReceive.secsTo(rt::clock().Now()) > PxoSettings().NodeTimeOut;
        if (timedOut) {
            if (status != Offline)
                report(node, true);
            table_.SetCell(NodeRow, PXONodeTable::Status, Offline);
        } else if (r.lastReceive != table_.NodeTableLoadTime) {
            if (status != Online)
                report(node, false);
            table_.SetCell(NodeRow, PXONodeTable::Status, Online);
        }
        // Not heard from since the read and not yet timed out: left blank,
        // and nothing is reported until its first frame or its time-out.
    });
}

void PXONodeStatus::report(qint32 node, bool raised)
{
    const ReportingGuard guard = guardOf("SetNodeStatus");
    guard([&] {
        // The host input is numbered from the node base plus the node number; the active bit is
        // set for a raised loss and left clear for a cleared one.
        quint32 input = quint32(halvex::MakeInputNumber(PxoSettings().NodeBase + node, 0, 0, 0));
        if (raised)
            input |= halvex::ActiveBit;
        // No node sends this record again: it waits for the disk if need be.
        const halvex::OwnRecord own("node " + QByteArray::number(node) + " \"" + QByteArray(CommsLostText).mid(1)
                                    + "\" record, " + (raised ? "raised" : "cleared"));
        halvex::LogMessageToZEK1(1, qint32(input), CommsLostText, GetTransferFile(), 0);
    });
    // This is a step of its own, so the transfer file is sent even when the logging step failed.
    guard([] { SendTransferFile(); });
}

void PXONodeStatus::tmrNodes_Timer()
{
    if (MessagesShown)
        guardOf("tmrNodes_Timer")([this] { refreshMessages(); });
    // ticks_ runs from 1 to 9: the first eight ticks return here, and the ninth resets it and runs
    // the pass, so one pass runs every 9 × 585 ms.
    if (++ticks_ <= TicksPerPass - 1)
        return;
    ticks_ = 0;
    for (int row = 1; row <= PXONodeTable::Rows; ++row)
        if (table_.IsEntry(row))
            SetNodeStatus(row);
}

void PXONodeStatus::refreshMessages()
{
    for (int row = 1; row <= PXONodeTable::Rows; ++row) {
        if (!table_.IsEntry(row))
            continue;
        const qint32 count = table_.NodeRow(row).rxCount;
        // The cell's number is compared with its thousands commas removed, so a cell is rewritten
        // only when the count moved; 1234567 shows as 1,234,567.
        if (rt::Val(QByteArray(table_.Cell(row, PXONodeTable::Messages)).replace(',', "")) != count)
            table_.SetCell(row, PXONodeTable::Messages, rt::Format(count, "#,###,###,##0"));
    }
}
