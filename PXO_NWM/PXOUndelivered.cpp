/*
 * Names undelivered commands for the operator and groups them by node and reason, so that Flush
 * writes one host-log line for each pair. FlushSoon posts at most one deferred Flush at a time,
 * and flushPosted_ keeps later calls from posting more.
 */
#include "PXO_NWM/PXOUndelivered.h"

#include "common/UndeliveredCommands.h"

#include "PXO_NWM/PXONodeTable.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/NwmSubs.h"

#include <QCoreApplication>
#include <QTimer>

namespace {
// "ONS", p1 (3), p2 to p5 and the node (5 each).
constexpr qsizetype OnsBodyLength = 3 + 3 + 5 * 5;
constexpr qsizetype NameLimit = 24;

bool isOnsBody(const QByteArray& body)
{
    if (body.size() != OnsBodyLength || !body.startsWith("ONS"))
        return false;
    // Every character after "ONS" must be a digit, so toInt in onsField never meets a sign or a
    // space.
    for (qsizetype i = 3; i < body.size(); ++i) {
        if (body[i] < '0' || body[i] > '9')
            return false;
    }
    return true;
}

qint32 onsField(const QByteArray& body, int field) // 0 = p1 ... 5 = node
{
    // Field 0 is the three digits from offset 3. Field f, from 1 to 5, is the five digits from 6 +
    // 5(f-1), so the node, field 5, occupies offsets 26 to 30.
    return field == 0 ? body.mid(3, 3).toInt() : body.mid(6 + 5 * (field - 1), 5).toInt();
}
} // namespace

QByteArray CommandName(const QByteArray& body)
{
    if (isOnsBody(body)) {
        const qint32 p1 = onsField(body, 0);
        // p1 = 133 gives "ONS output 5 on", because 133 % 128 = 5 and 133 ≥ 128. p1 = 0 gives
        // "output 128 off".
        const qint32 output = p1 % 128 == 0 ? 128 : p1 % 128;
        QByteArray name = "ONS output " + QByteArray::number(output) + (p1 >= 128 ? " on" : " off");
        QByteArray parameters;
        bool any = false;
        for (int field = 1; field <= 4; ++field) {
            parameters += ' ' + QByteArray::number(onsField(body, field));
            any = any || onsField(body, field) != 0;
        }
        return any ? name + parameters : name;
    }
    if (body == "IR?")
        return "IR? (read reverse inputs)";
    if (body.startsWith("IRS"))
        return "IRS (set reverse inputs)";
    const QByteArray safe = MakeStringSafe(body);
    // A 30-character body comes back as its first 24 characters followed by "...".
    return safe.size() > NameLimit ? safe.left(NameLimit) + "..." : safe;
}

QByteArray NodeNamed(const QByteArray& body, const QByteArray& address)
{
    if (isOnsBody(body))
        return "node " + QByteArray::number(onsField(body, 5));
    const PXONodeTable& table = NodeTable();
    const int row = table.FindRowByIpAddress(address);
    if (row > 0)
        return "node " + QByteArray::number(table.NodeNumber(row));
    return "the node at " + MakeStringSafe(address);
}

void UndeliveredCommands::Add(const QByteArray& node, const QByteArray& body, const QByteArray& why)
{
    for (Noted& n : noted_) {
        if (n.node == node && n.why == why) {
            n.commands << CommandName(body);
            return;
        }
    }
    noted_.append({node, why, {CommandName(body)}});
}

void UndeliveredCommands::Flush()
{
    // noted_ is emptied before any line is written, so an Add made during logging starts a fresh
    // list instead of changing the one being walked.
    const QList<Noted> lines = std::exchange(noted_, {});
    for (const Noted& n : lines) {
        const QByteArray text = CommandNotDeliveredLine(n.commands, n.node, n.why);
        // A record that cannot be written now is kept and written later
        // (LogToHost makes it the program's own record); one that fails
        // outright still leaves the others their lines.
        ReportingGuard("TellHostNotDelivered", Container::Module, "PXONetManager")([&] { LogToHost(text); });
    }
}

void UndeliveredCommands::FlushSoon()
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app) {
        Flush();
        return;
    }
    // Only the first call queues a timer; notes added before it fires are written by that same
    // flush.
    if (std::exchange(flushPosted_, true))
        return;
    QTimer::singleShot(0, app, [this] {
        flushPosted_ = false;
        Flush();
    });
}

UndeliveredCommands& Undelivered()
{
    static UndeliveredCommands undelivered;
    return undelivered;
}
