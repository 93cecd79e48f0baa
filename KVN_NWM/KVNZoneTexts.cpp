#include "KVN_NWM/KVNZoneTexts.h"

#include "KVN_NWM/KVNEvents.h"
#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/ModuleMessage.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/NwmSubs.h"
#include "common/Settings.h"
#include "platform/halvex/Halvex.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"

#include <QFileInfo>
#include <array>

namespace {

constexpr qint16 StatZoneTexts = 6;
constexpr qint16 StatAnalogueValues = 7;
constexpr qint16 StatSpxKind1 = 8; // kinds 1 to 4 count 8 to 11
constexpr qint16 StatSpxOther = 12;
constexpr int ZoneHighFactor = 256;

ReportingGuard parseGuard() { return ReportingGuard("ParseKVNMessages", Container::Module, "KVNNetManager"); }

QByteArray num(qint64 n) { return QByteArray::number(n); }

[[noreturn]] void overflow(const QByteArray& what)
{
    rt::Raise(rt::ErrOverflow, rt::DescriptionOf(rt::ErrOverflow) + ": " + what);
}

qint16 fit16(qint64 value, const QByteArray& what)
{
    if (value < -32768 || value > 32767)
        overflow(what + " = " + num(value));
    return qint16(value);
}

// A zone text file is named by the node, which GetZoneText takes as 16 bits.
qint16 zoneTextNode(const ModuleMessage& m)
{
    if (m.node < 1 || m.node > 32767)
        overflow("ZTX from node " + num(m.node) + ": no zone text file for that node number");
    return qint16(m.node);
}

// The zone number: high part first, the reverse of an event. A part below 0
// or a sum beyond 16 bits would put the text under another zone's key.
qint16 zoneTextZone(const ModuleMessage& m)
{
    const qint16 high = Int16Field(m, 13);
    const qint16 low = Int16Field(m, 15);
    const QByteArray what = "zone of ZTX from node " + num(m.node);
    if (high < 0 || low < 0)
        overflow(what + " with a negative part (" + num(high) + ", " + num(low) + ")");
    return fit16(qint64(low) + qint64(ZoneHighFactor) * high, what);
}

// A text of the host ring entry: its "|" would shift every later position
// and a control character has no place in a host text.
QByteArray ringField(const QByteArray& text)
{
    QByteArray clean;
    for (const char c : text) {
        if (c != '|' && quint8(c) >= 32)
            clean += c;
    }
    return clean;
}

// Input types of the point reset kinds 1 to 4; none for any other kind.
QList<qint16> pointResetTypes(qint16 kind)
{
    QList<qint16> types;
    if (kind < 1 || kind > 4)
        return types;
    const qint16 first = kind == 1 ? 1 : 0;
    const qint16 last = kind == 4 ? 15 : 14;
    for (qint16 t = first; t <= last; ++t) {
        if (!(kind == 3 && t == 4))
            types.append(t);
    }
    return types;
}

qint16 pointResetStat(qint16 kind)
{
    return kind >= 1 && kind <= 4 ? qint16(StatSpxKind1 + kind - 1) : StatSpxOther;
}

// The folders missing on the way to `folder` (the zone-text folder removed
// while Brennor runs), innermost first.
QStringList foldersToMake(const QString& folder)
{
    QStringList missing;
    for (QString f = folder; !QFileInfo(f).isDir() && QFileInfo(f).path() != f; f = QFileInfo(f).path())
        missing.append(f);
    return missing;
}

} // namespace

QByteArray ZoneTextFile(qint32 node) { return "\\Temp\\KvnZtext\\" + num(node); }

bool ParseZoneTextMessage(const ModuleMessage& m)
{
    Stats().IncreaseStat(StatZoneTexts);
    qint16 node = 0, zone = 0;
    QByteArray text;
    const bool read = parseGuard()([&] {
        node = zoneTextNode(m);
        zone = zoneTextZone(m);
        text = MakeStringSafe(TextField(m, 14));
    });
    if (!read)
        return true;
    const QString path = IniFilePath(ZoneTextFile(node));
    return WriteOrWithholdAck(m, rt::PathBytes(path), [&] {
        const QStringList made = foldersToMake(QFileInfo(path).path());
        rt::EnsureParentFolder(path);
        // The ACK waits for the new file in place, its folder synced after
        // its rename (Replacements.h), and for each folder made on the way,
        // a new entry of its own parent.
        WriteToIniFileOrFail("ZoneText", num(zone), text, ZoneTextFile(node));
        for (const QString& folder : made)
            rt::Durability().FolderChanged(rt::PathBytes(QFileInfo(folder).path()));
    });
}

// The value and the device text are only carried to the host: a missing
// or faulty one goes on empty. The point and the mode are what the host
// matches the answer by, so without them nothing is sent.
void ParseAnalogueMessage(const ModuleMessage& m)
{
    Stats().IncreaseStat(StatAnalogueValues);
    const ReportingGuard guard = parseGuard();
    QByteArray value, device;
    guard([&] { value = TrimSpaces(TextField(m, 14)); });
    guard([&] {
        const QByteArray field12 = TextField(m, 12);
        device = field12.startsWith('$') ? field12.mid(1) : GetDeviceType(Int16Field(m, 12), m.panelType);
    });
    guard([&] {
        const qint16 hostNode = fit16(qint64(m.node) + HostLink().AppliedNodeBase,
                                      "node " + num(m.node) + " + AppliedNodeBase");
        const qint16 loop = Int16Field(m, 7);
        const qint16 address = Int16Field(m, 8);
        const qint16 extra = Int16Field(m, 9);
        const QByteArray mode = TextField(m, 13);
        SendAnalogValuetoZEK(hostNode, loop, address, extra, value, mode, device);
        LogMyStuff("=== Device Analogue Data Response Sent to ZEK From: " + num(hostNode) + " " + num(loop) + " " +
                       num(address) + " : " + " Analogue Value : " + value + " Mode : " + mode,
                   false);
    });
}

bool ParsePointResetMessage(const ModuleMessage& m)
{
    const ReportingGuard guard = parseGuard();
    for (int n = 9; n <= 11; ++n)
        guard([&] { Int16Field(m, n); }); // not used, read like the others
    QByteArray text;
    guard([&] { text = TrimSpaces(TextField(m, 14)); });
    qint16 kind = 0;
    QList<qint32> inputs;
    const bool read = guard([&] {
        const qint16 loop = Int16Field(m, 7);
        const qint16 address = Int16Field(m, 8);
        kind = Int16Field(m, 13);
        Stats().IncreaseStat(pointResetStat(kind));
        // Every record's number is formed before the first is written, so a
        // point that cannot be numbered leaves no part of its range behind.
        for (const qint16 type : pointResetTypes(kind))
            inputs.append(HostInputNumber(m.node, loop, address, type));
    });
    if (!read)
        return true;
    // A repeat whose records still wait for their sync writes none again.
    if (KVNEvents().Unsynced.Repeat(m.text))
        return true;
    // A record that fails ends the writing: the module sends the reset again whole.
    const std::array<qint32, halvex::EventSlots> data{};
    QByteArray file;
    bool written = inputs.isEmpty() || WriteOrWithholdAck(m, file, [&] { file = GetTransferFile(); });
    for (qsizetype i = 0; written && i < inputs.size(); ++i)
        written = WriteOrWithholdAck(m, file, [&] {
            halvex::WriteNWMData(file, 1, inputs[i], data.data(), halvex::EventSlots, text, "", "", 0);
        });
    if (written)
        KVNEvents().Unsynced.Written(m.text);
    HandOverTransferFileIfRingQuiet();
    return written;
}

void SendAnalogValuetoZEK(qint16 hostNode, qint16 loop, qint16 address, qint16 extra, const QByteArray& value,
                          const QByteArray& mode, const QByteArray& deviceText)
{
    ReportingGuard("SendAnalogValuetoZEK", Container::Module, "KVNNetManager", true)([&] {
        const QList<QByteArray> parts{"VQ7:DEVANALOG", num(hostNode), num(loop),      num(address),
                                      num(extra),      ringField(value), ringField(mode), ringField(deviceText)};
        QueueHostMessage(parts.join('|') + "||||");
    });
}
