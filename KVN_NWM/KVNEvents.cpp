#include "KVN_NWM/KVNEvents.h"

#include "KVN_NWM/KVNPanelTexts.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/ModuleMessage.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "KVN_NWM/registry/clsResetQueue.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/NwmSubs.h"
#include "common/Program.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/sound/Sound.h"

#include <QCoreApplication>

#include <array>
#include <optional>
#include <utility>

namespace {

constexpr qint16 StatEvents = 2;
constexpr qint16 StatToIsolationList = 3;
constexpr qint16 StatNotInUse = 15;
constexpr qint16 StatModuleRestarts = 16;

constexpr int ZoneHighFactor = 256;
constexpr int QuietRingLimit = 5;
constexpr qint16 ZoneIsolatedTickLimit = 10;

constexpr qint16 FireType = 0;
constexpr qint16 DisablementType = 4;
constexpr qint16 PanelStatusType = 15;
constexpr qint16 NotInUseAddress = 248;

ReportingGuard parseGuard() { return ReportingGuard("ParseKVNMessages", Container::Module, "KVNNetManager"); }

QByteArray num(qint64 n) { return QByteArray::number(n); }

// The working values of one event.
struct PanelEvent {
    QByteArray panel;
    qint32 node = 0;
    qint16 loop = 0, address = 0, onOff = 0, inputType = 0;
    qint16 zoneLow = 0, zoneHigh = 0;
    std::optional<qint16> zone; // none when its fields are missing or do not fit
    qint16 hostNode = 0;
    bool notInUse = false;
    QByteArray eventText, deviceText, zoneText;
    qint32 inputNumber = 0;
};

// `what` names the value only for the error: every event passes here.
template <typename What>
qint16 checked16(qint64 value, const What& what)
{
    if (value < -32768 || value > 32767)
        rt::Raise(rt::ErrOverflow, rt::DescriptionOf(rt::ErrOverflow) + ": " + what() + " = " + num(value));
    return qint16(value);
}

qint16 hostNodeOf(qint32 node)
{
    return checked16(qint64(Settings().NodeBase) + node, [&] { return "node " + num(node) + " + NodeBase"; });
}

// The reset address of panels that report only a global reset; 0 for none.
qint16 globalResetAddress(const QByteArray& panel)
{
    if (panel == "HV" || panel == "NO" || panel == "PE")
        return 100;
    if (panel == "BY")
        return 105;
    return 0;
}

QByteArray addressLine(const PanelEvent& e, const QByteArray& lead, const QByteArray& text)
{
    return lead + num(e.address) + " Loop:" + " Loopnum " + " OnOff: " + num(e.onOff) + " Text: " + text;
}

QByteArray readDeviceText(const ModuleMessage& m, const PanelEvent& e)
{
    const QByteArray field12 = TextField(m, 12);
    if (field12.startsWith('$'))
        return field12.mid(1);
    const qint16 deviceType = Int16Field(m, 12);
    if (e.panel == "ZI")
        return GetZitonDeviceType(deviceType, e.inputType, e.zoneHigh);
    return GetDeviceType(deviceType, e.panel);
}

// From the zone fields as read: one that was missing counts as 0.
qint16 zoneOf(const PanelEvent& e)
{
    if (e.panel == "ZI" || e.panel == "HW")
        return e.zoneLow;
    return checked16(qint64(e.zoneLow) + qint64(ZoneHighFactor) * e.zoneHigh,
                     [&] { return "zone of EVT from node " + num(e.node); });
}

// Reads the event field by field: a field that is missing or does not fit
// fails only its own step and keeps its start value, so that the rest of
// the event still reaches the host. False when the input number cannot be
// built: then the host has no input to put the event on, and the module
// must keep the event.
bool readPanelEvent(const ModuleMessage& m, PanelEvent& e)
{
    const ReportingGuard guard = parseGuard();
    e.node = m.node;
    e.panel = m.panelType;
    const bool located = guard([&] {
        e.loop = Int16Field(m, 7);
        e.address = Int16Field(m, 8);
        e.inputType = Int16Field(m, 11);
    });
    guard([&] { Int16Field(m, 9); }); // not used, read like the others
    guard([&] { e.onOff = Int16Field(m, 10); });
    QByteArray received;
    guard([&] { received = TrimSpaces(TextField(m, 14)); });
    // The traffic lines are built only while the traffic log is kept: every
    // event passes here.
    const bool traced = Settings().TrafficLogging;
    if (traced)
        LogTraffic("EVENT RX:", "", addressLine(e, "Other -  Address: ", received));

    QByteArray text = received.left(e.panel == "CV" ? 26 : 40);
    if (traced && e.panel == "CV")
        LogTraffic("EVENT RX:", "", addressLine(e, "Other -  Address: ", text));
    e.eventText = MakeStringSafe(text);

    guard([&] { e.zoneLow = Int16Field(m, 13); });
    guard([&] { e.zoneHigh = Int16Field(m, 15); });
    guard([&] { e.zone = zoneOf(e); });
    guard([&] { e.deviceText = readDeviceText(m, e); });
    if (traced)
        LogTraffic("EVENT RX:", "",
                   addressLine(e, e.inputType == FireType ? "FIRE Address: " : "Other -  Address: ", e.eventText) +
                       " Ext1: " + num(e.zoneLow) + " Ext2: " + num(e.zoneHigh) + " Device Type " + e.deviceText);

    // The host learns of an unconfigured node under its status address.
    if (!KVN().NodeInUse(e.node)) {
        e.notInUse = true;
        e.loop = 0;
        e.address = NotInUseAddress;
        e.inputType = PanelStatusType;
        e.eventText = "Event from a node that is not in use";
    }
    if (!located && !e.notInUse)
        return false;
    return guard([&] {
        e.hostNode = hostNodeOf(e.node);
        e.inputNumber = HostInputNumber(e.node, e.loop, e.address, e.inputType);
        if (e.onOff == 1 || e.onOff == 2)
            e.inputNumber = qint32(quint32(e.inputNumber) | halvex::ActiveBit);
    });
}

void applyGlobalResetRule(const PanelEvent& e, qint16 resetAddress)
{
    if (e.onOff <= 0 || e.inputType == DisablementType)
        return;
    if (e.loop == 0 && e.address == resetAddress && e.inputType == PanelStatusType) {
        ResetQueue().ResetEvents(e.hostNode);
        LogMyStuff("KVN Global Reset", false);
        return;
    }
    if (e.inputType == PanelStatusType && Settings().StatExclude.at(quint8(e.address)))
        return;
    ResetQueue().Add(e.hostNode, e.loop, e.address, e.inputType);
    LogMyStuff("Added event to Global Reset Queue", false);
}

bool isZoneDisablementStatus(const PanelEvent& e) { return (e.loop == 0 && e.address == 134) || e.address == 127; }

void applyZoneIsolationFlag(const PanelEvent& e)
{
    bool& flag = KVNEvents().ZoneIsolatedFlag;
    if (e.onOff > 0 && e.inputType == PanelStatusType) {
        if (isZoneDisablementStatus(e)) {
            LogMyStuff("Part/Full Zone disabled " + num(e.address), false);
            flag = true;
        }
    } else if (e.onOff == 1 && e.inputType == FireType) {
        LogMyStuff("Fire detected set ignore enable isolation flags " + num(e.address), false);
        flag = true;
    } else if (e.onOff == 0 && e.inputType == PanelStatusType && isZoneDisablementStatus(e)) {
        LogMyStuff("Part/Full Zone Enabled Set flag to False" + num(e.address), false);
        flag = false;
    }
}

// The panel's report of an enable the host ordered and was told of, if
// one is expected for the device; it is expected no longer.
bool takeExpectedEnable(const PanelEvent& e)
{
    auto& expected = KVNEvents().ExpectedEnables;
    const auto at = expected.find({e.node, e.loop, e.address});
    if (at == expected.end())
        return false;
    const bool inTime = rt::clock().Now() <= at->second;
    expected.erase(at);
    return inTime;
}

// True when the event is an enable that the module echoes back after the
// host ordered it: the host already knows, so it is dropped. An enable
// the host did not order is the panel's own, and goes to the host.
bool isEchoedEnable(const PanelEvent& e)
{
    if (e.onOff != 0 || e.inputType != DisablementType)
        return false;
    LogMyStuff("Enable detected " + num(e.loop) + " " + num(e.address), false);
    if (!KVN().EnableEchoBack(e.node) || !takeExpectedEnable(e))
        return false;
    LogMyStuff("Enable detected Flag set Ignore event exit function" + num(e.address), false);
    return true;
}

// Applies the panel rules; false when the event is to be dropped.
bool applyPanelRules(const PanelEvent& e)
{
    if (Settings().HVCReset == 0)
        return true;
    bool keep = true;
    const ReportingGuard guard = parseGuard();
    if (const qint16 resetAddress = globalResetAddress(e.panel))
        guard([&] { applyGlobalResetRule(e, resetAddress); });
    if (e.panel == "HW") {
        guard([&] { applyZoneIsolationFlag(e); });
        guard([&] { keep = !isEchoedEnable(e); });
    }
    return keep;
}

QByteArray panelStatusText(const PanelEvent& e)
{
    if (e.address == 252)
        return e.onOff != 0 ? "Engineer Present" : "Engineer No Longer Present";
    if (e.panel == "CV")
        return e.eventText;
    switch (e.address) {
    case 1: return "Internal Buzzer Muted";
    case 2: return "Alarms Silenced";
    case 3: return "General Disablement";
    case 4: return "Panel in Fire";
    case 5: return "Panel in Fault";
    case 6: return "Panel in Pre-alarm";
    case 7: return "Panel in Test Mode";
    case 8: return "Panel in Delay Mode Period";
    case 9: return "Master Panel RS232 Comms Lost";
    default: return e.eventText;
    }
}

void reportModuleRestart(PanelEvent& e)
{
    e.deviceText = e.eventText;
    e.eventText = "KVN Module Startup";
    const ReportingGuard guard = parseGuard();
    guard([&] { KVN().LastRestartTime(e.node, rt::Format(rt::clock().Now(), "hh:mm:ss  dd/mm/yyyy ")); });
    if (Program().developerMode)
        sound::output().Beep();
    LogMyStuff("Module Restart!! - " + num(e.node), false);
    Stats().IncreaseStat(StatModuleRestarts);
}

void applyPanelStatusTexts(PanelEvent& e)
{
    if (e.loop != 0 || e.inputType != PanelStatusType)
        return;
    if (e.address == (e.panel == "CV" ? 253 : 10)) {
        reportModuleRestart(e);
        return;
    }
    e.eventText = panelStatusText(e);
    if (e.address == 4 && e.panel != "CV")
        LogTraffic("RX:", "",
                   "PANEL IN FIRE Loop:" + QByteArray(" Loopnum ") + " Add " + num(e.address) + " OnOff " +
                       num(e.onOff) + " Test " + "Panel in Fire");
}

void applyZoneText(PanelEvent& e)
{
    if (e.panel == "HV" || e.panel == "PE") {
        e.zoneText.clear();
        if (e.eventText.size() > 20 && e.zoneLow == 255 && e.zoneHigh == 100) {
            e.zoneText = MakeStringSafe(e.eventText.mid(20));
            e.eventText = MakeStringSafe(TrimSpaces(e.eventText.left(20)));
        }
        if (e.inputType == PanelStatusType && e.address == 200)
            e.zoneText = "Contact Your Fire Alarm Maintainer";
        return;
    }
    e.zoneText = e.zone ? MakeStringSafe(GetZoneText(qint16(e.node), *e.zone).left(40)) : QByteArray();
    if (e.panel == "CV" && e.zoneText == "099 - ")
        e.zoneText = "Zone-99";
}

// True when every record of the event is in the transfer file; only then
// may the module be told it was taken. A record that fails ends the
// event's writing: the module sends it again whole.
bool writeEvent(const ModuleMessage& m, const PanelEvent& e)
{
    const qint32 state = e.onOff != 0 ? -1 : 0;
    const std::array<qint32, halvex::EventSlots> data{};
    const QByteArray device = MakeStringSafe(e.deviceText);
    if (DebugLogging())
        LogMyStuff("WriteNWMData", false);
    QByteArray file;
    bool written = WriteOrWithholdAck(m, file, [&] { file = GetTransferFile(); }) && WriteOrWithholdAck(m, file, [&] {
        halvex::WriteNWMData(file, 1, e.inputNumber, data.data(), halvex::EventSlots, e.eventText, device, e.zoneText,
                             state);
    });
    if (written && e.onOff == 2)
        written = WriteOrWithholdAck(m, file, [&] { halvex::NwmForceEvmAttribute(file, e.inputNumber, 13, 1); });
    if (written && Settings().Isolations != 0 && e.inputType == DisablementType && e.loop != 0)
        written = WriteOrWithholdAck(m, file, [&] {
            halvex::WriteNWMData(file, 2, e.inputNumber, data.data(), halvex::EventSlots, e.eventText, device,
                                 e.zoneText, state);
            Stats().IncreaseStat(StatToIsolationList);
        });
    HandOverTransferFileIfRingQuiet();
    return written;
}

} // namespace

KVNEventState& KVNEvents()
{
    static KVNEventState state;
    return state;
}

bool ParseEventMessage(const ModuleMessage& m)
{
    Stats().IncreaseStat(StatEvents);
    if (KVNEvents().Unsynced.Repeat(m.text))
        return true;
    PanelEvent e;
    if (!readPanelEvent(m, e))
        return false;
    const ReportingGuard guard = parseGuard();
    if (e.notInUse)
        Stats().IncreaseStat(StatNotInUse);
    // Isolated again at the panel: an enable after this is news.
    if (e.inputType == DisablementType && e.onOff != 0)
        ForgetPanelEnable(e.node, e.loop, e.address);
    // A dropped echo is still answered: a module sends nothing more until
    // its last event's "ACK" comes, a fire included.
    if (!applyPanelRules(e))
        return true;
    guard([&] { applyPanelStatusTexts(e); });
    guard([&] { applyZoneText(e); });
    if (!writeEvent(m, e))
        return false;
    KVNEvents().Unsynced.Written(m.text);
    return true;
}

bool WriteOrWithholdAck(const ModuleMessage& m, const QByteArray& file, const std::function<void()>& write)
{
    return RunStep(write, [&] {
        LogError(parseGuard().Text() + ": " + MakeStringSafe(m.type) + " " + num(m.messageId) + " from node "
                 + num(m.node) + " at " + m.remoteHost + ":" + num(m.remotePort) + " not acknowledged: "
                 + (file.isEmpty() ? QByteArray("the transfer file") : file)
                 + " could not be written; the module sends it again");
    });
}

void ExpectPanelEnable(qint32 node, qint32 loop, qint32 device)
{
    auto& expected = KVNEvents().ExpectedEnables;
    const QDateTime now = rt::clock().Now();
    // Those whose report never came are of no more use.
    std::erase_if(expected, [&](const auto& entry) { return entry.second < now; });
    expected[{node, loop, device}] = now.addSecs(ExpectedEnableSeconds);
}

void ForgetPanelEnable(qint32 node, qint32 loop, qint32 device)
{
    KVNEvents().ExpectedEnables.erase({node, loop, device});
}

void ZoneIsolationTick()
{
    KVNEventState& s = KVNEvents();
    if (!s.ZoneIsolatedFlag)
        return;
    if (++s.ZoneIsolatedTicks < ZoneIsolatedTickLimit)
        return;
    LogMyStuff("Zone Isolated flag set and 10 seconds has elapsed to reset flag", false);
    s.ZoneIsolatedFlag = false;
    s.ZoneIsolatedTicks = 0;
}

qint32 HostInputNumber(qint32 node, qint32 loop, qint32 address, qint32 inputType)
{
    const qint16 hostNode = hostNodeOf(node);
    const auto point = [&] {
        return "node " + num(node) + " (host node " + num(hostNode) + " with NodeBase " + num(Settings().NodeBase) +
               "), loop " + num(loop) + ", address " + num(address) + ", input type " + num(inputType);
    };
    qint32 input = 0;
    try {
        input = halvex::MakeInputNumber(hostNode, loop, address, inputType);
    } catch (const rt::RuntimeError& e) {
        rt::Raise(e.number(), e.description() + ": the host numbers no input for " + point());
    }
    if (input == 0)
        rt::Raise(rt::ErrInvalidCall, rt::DescriptionOf(rt::ErrInvalidCall) + ": host input number 0 for " + point());
    return input;
}

void HandOverTransferFileIfRingQuiet()
{
    // Once at the end of the loop's round, after every frame read in it:
    // events that arrived together go to the host in one file, and the
    // entry is in the ring before any of their ACKs leaves (an ACK waits
    // for a sync, whose result comes in a later round). While syncs fail,
    // the ACKs wait for the host instead: a file each round would cost the
    // host a poll each, and the modules their next events, so the records
    // gather for the host's next poll of an empty ring (HostDispatcher).
    // Not on a full disk: there the ACKs wait for room, which only the
    // host's takes of the files handed over make, so they go as before;
    // but while the disk has lately been out of room, only into an empty
    // ring, as the host takes one file at a time anyway: a file each round
    // would take a block of its own for a record or two, and the room the
    // host's last take freed would hold far fewer records than it could.
    KVNEventState& s = KVNEvents();
    if (rt::Durability().Failing() && !rt::Durability().DiskFull()) {
        // Once records are safe again, what gathered meanwhile goes at a
        // round's end as on the healthy road, host's poll or not.
        if (!std::exchange(s.HandOverAfterFailure, true))
            rt::Durability().AfterSync(QCoreApplication::instance(), [] {
                KVNEvents().HandOverAfterFailure = false;
                HandOverTransferFileIfRingQuiet();
            });
        return;
    }
    if (std::exchange(s.HandOverWaiting, true))
        return;
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [] {
            if (!std::exchange(KVNEvents().HandOverWaiting, false))
                return; // the state was started afresh meanwhile
            parseGuard()([] {
                if (HostRingCount() < (rt::Durability().OutOfRoomLately() ? 1 : QuietRingLimit))
                    SendTransferFile();
            });
        },
        Qt::QueuedConnection);
}

QByteArray TextField(const ModuleMessage& m, int n)
{
    if (n < 1 || n > m.fields.size())
        rt::Raise(rt::ErrSubscript, rt::DescriptionOf(rt::ErrSubscript) + ": " + MakeStringSafe(m.type) +
                                        " from node " + num(m.node) + " has " + num(m.fields.size()) +
                                        " fields, no field " + num(n));
    return m.fields[n - 1];
}

qint16 Int16Field(const ModuleMessage& m, int n)
{
    const QByteArray text = TextField(m, n);
    const double value = rt::RoundHalfEven(rt::Val(text));
    if (value < -32768 || value > 32767)
        rt::Raise(rt::ErrOverflow, rt::DescriptionOf(rt::ErrOverflow) + ": field " + num(n) + " \"" +
                                       MakeStringSafe(text.left(40)) + "\" of " + MakeStringSafe(m.type) +
                                       " from node " + num(m.node));
    return qint16(value);
}

QByteArray TrimSpaces(const QByteArray& text)
{
    qsizetype from = 0, to = text.size();
    while (from < to && text[from] == ' ')
        ++from;
    while (to > from && text[to - 1] == ' ')
        --to;
    return text.mid(from, to - from);
}
