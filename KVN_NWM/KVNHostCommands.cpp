/*
 * Turns records of the host's command files into module command frames and queues them for their
 * node. A CommandRecord decodes the node, panel, loop and device from the record's slots in
 * findNode, picks a path by action code, and then generalSend queues the seven-field frame unless
 * the chosen path left iCommandNumber at NoCommand. A pending isolation echo rides with the first
 * frame queued after it. The remaining hooks open the program's windows, forward analogue value
 * requests one guarded step at a time, and write interim statistics when the host sets its
 * time-out to 180.
 */
#include "KVN_NWM/KVNHostCommands.h"

#include "KVN_NWM/KVNIsolationEcho.h"
#include "KVN_NWM/KVNNetManagerSubs.h"
#include "KVN_NWM/KVNZoneTexts.h"
#include "KVN_NWM/clsCommandQueue.h"
#include "KVN_NWM/protocol/KVNFrame.h"
#include "KVN_NWM/protocol/KVNLogs.h"
#include "KVN_NWM/protocol/KVNSettings.h"
#include "KVN_NWM/protocol/clsStats.h"
#include "KVN_NWM/registry/clsKVN.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "common/UndeliveredCommands.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/RuntimeError.h"

#include <QList>
#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

namespace {

// Statistics counted per record: 26 for every record, and 27 only when its action matches no path.
constexpr qint16 StatCommandsFromHost = 26;
constexpr qint16 StatUnknownCommandsFromHost = 27;
// The command number NoCommand marks "nothing for generalSend to queue"; both the unknown paths
// and the paths that queue their own frames leave it set.
constexpr qint16 NoCommand = -1;
constexpr qint16 InterimStatsTimeout = 180;

// Slots of a host command record.
enum Slot { ActionSlot = 8, InputSlot = 9, OnOffSlot = 12, Par1Slot = 13, SubActionSlot = 20, NodeSlot = 21 };

QByteArray num(qint64 n) { return QByteArray::number(n); }

void debug(const QByteArray& line) { LogMyStuff(line, false); }
void forced(const QByteArray& line) { LogMyStuff(line, true); }

// A working field of 16 bits; a value beyond it fails the record, naming
// what did not fit, rather than wrapping or keeping an older value.
qint16 word(qint64 value, const QByteArray& what)
{
    // For example, 40000 or -40000 raises ErrOverflow, while -5 passes through unchanged; the
    // raise ends the Step that encloses it.
    if (value < std::numeric_limits<qint16>::min() || value > std::numeric_limits<qint16>::max())
        rt::Raise(rt::ErrOverflow, rt::DescriptionOf(rt::ErrOverflow) + ": " + what + " " + num(value)
                                       + " does not fit; command record skipped");
    return qint16(value);
}

// For example, {5, 1, 2, 3, 0} becomes the five numbers joined by kvn::Separator, which is the
// data part of a module frame.
QByteArray fields(const QList<qint64>& values)
{
    QList<QByteArray> texts;
    for (const qint64 v : values)
        texts.append(num(v));
    return texts.join(kvn::Separator);
}

bool isPanelType(const QByteArray& type)
{
    // The empty type is in the list, so a node whose ModuleType is empty gets the panel rules
    // rather than falling through to "Unknown module type".
    static const QList<QByteArray> panels{"HW", "CV", "BY", "HV", "GE", "NO", "DN", "PE", "ZI", ""};
    return panels.contains(type);
}

bool isOutputModule(const QByteArray& type) { return type == "4I" || type == "IO"; }

// A module command as the host's operator knows it, for the host's log
// line should it never reach its module.
QByteArray commandName(qint16 code)
{
    // A code that is not listed here (for example 9 to 16, 30, 31, 34 or 35) is named by its
    // number as text.
    switch (code) {
    case 0: return "buzzer mute";
    case 1: return "general evacuation";
    case 2: return "silence";
    case 3: return "reset";
    case 5: return "disable device";
    case 6: return "enable device";
    case 7: return "isolate zone";
    case 8: return "enable zone";
    case 17: return "output off";
    case 18: return "output on";
    case 25: return "external acknowledge";
    case 26: return "external fire initiate";
    case 27: return "external alarm initiate";
    case 28: return "external fire cancel";
    case 29: return "external alarm cancel";
    case 32: return "isolate group";
    case 33: return "enable group";
    case 36: return "activate output";
    case 37: return "deactivate output";
    default: return num(code);
    }
}

// The command and, for a device's disable or enable, the device.
QByteArray commandWhat(qint16 code, qint64 loop, qint64 device)
{
    // Only disable and enable name a device; the caller decides which values count as loop and
    // device.
    if (code == 5 || code == 6)
        return commandName(code) + " (loop " + num(loop) + ", device " + num(device) + ")";
    return commandName(code);
}

// The translation of one command record into the module command data it
// queues. Its working fields live only as long as the record.
class CommandRecord {
public:
    // The record array is held by reference, because outputModuleCommand writes slots 14 to 17
    // back into it before reading its parameters.
    CommandRecord(HostCommandContext& context, halvex::DatArray& dat) : context_(context), dat_(dat) {}

    // Statistic 26 is counted before any decoding, so records that are later skipped still count;
    // frames are handed to the queue only after the whole translation succeeded.
    void Run()
    {
        debug("CMD:MTX");
        Stats().IncreaseStat(StatCommandsFromHost);
        // A failure here is a value that fits no working field: the record
        // is reported and skipped whole, so it can never reach the node or
        // device of the record before it.
        if (!context_.Step([&] { translate(); }))
            return;
        for (const auto& frame : frames_) {
            // Each frame goes to the node found for the record and expires after
            // HostCommandExpirySeconds; the frames keep the order in which they were built.
            if (CommandQueue().Add("CMD", frame.first, iNodeNumber, HostCommandExpirySeconds, false, true, frame.second))
                continue;
            // The queue named its failure; the host must hear the command is lost.
            const QByteArray what = frame.second.what;
            // The log call runs in its own Step, so a failure in it does not stop the frames that
            // follow.
            context_.Step([&] { LogCommandsNotDelivered({what}, iNodeNumber, "it could not be queued"); });
        }
    }

private:
    qint32 slot(int n) const { return dat_[size_t(n)]; }

    // The command number and sub-address are reset for each record so that nothing carries over
    // from the record before. findNode runs first because every path needs the node, and
    // generalSend runs last for the paths that only set a command and lpar.
    void translate()
    {
        iCommandNumber = NoCommand;
        iSubAddress = 0;
        findNode();
        const qint32 action = slot(ActionSlot);
        if (action == 3)
            deviceDisableEnable();
        else if (action == 11)
            panelCommand();
        else if (!generalAction(action))
            unknownAction(action);
        generalSend();
    }

    void findNode()
    {
        const qint16 base = Settings().NodeBase;
        iNodeNumber = word(slot(NodeSlot), "node number (slot 21)");
        debug("Before iNodeNumber=" + num(iNodeNumber));
        // The base is subtracted only when it is positive and the node is not below it. With base
        // 100, slot 21 = 103 gives node 3, while slot 21 = 50 stays 50.
        if (base > 0 && iNodeNumber - base >= 0)
            iNodeNumber = qint16(iNodeNumber - base);
        debug("iNodeNumber=" + num(iNodeNumber));
        for (int i = 0; i < 6; ++i)
            lpar[size_t(i)] = slot(Par1Slot + i);
        // A zone of 37 gives panel 37 / 16 + 1 = 3 and loop 37 & 15 = 5.
        const qint32 zone = halvex::GetZone(slot(InputSlot));
        iPanelID = word(zone / 16 + 1, "panel of the input number (slot 9)");
        debug("CMD:iPanelID [DLL.Dat(9)] = " + num(iPanelID));
        iLoopNumber = word(zone & 15, "loop of the input number (slot 9)");
        iDeviceAddress = word(halvex::GetInput(slot(InputSlot)), "device of the input number (slot 9)");
        // A node of 0, whether slot 21 held 0 or equalled the base, falls back to the node part of
        // the input number minus the base.
        if (iNodeNumber == 0)
            iNodeNumber = word(qint64(halvex::GetNode(slot(InputSlot))) - base, "node of the input number (slot 9)");
        debug("Now Offset" + num(base));
        debug("Now iNodeNumber=" + num(iNodeNumber));
    }

    // The actions that need nothing but a command code (and for a few the
    // host's node part as the first parameter).
    bool generalAction(qint32 action)
    {
        struct Row {
            qint32 action;
            const char* line;
            qint16 command;
            bool nodeAsPar1;
        };
        // Zone and group rows replace parameter 1 (slot 13) with the node part of the input
        // number; the other rows keep slots 13 to 18 as findNode read them.
        static const Row rows[] = {
            {12, "CMD:General Evac", 1, false},
            {14, "CMD:Silence", 2, false},
            {15, "CMD:Reset", 3, false},
            {16, "CMD:Buzzer Mute", 0, false},
            {110, "CMD:Isolate Zone zzzzzzz", 7, true},
            {111, "CMD:Enable Zone", 8, true},
            {112, "CMD:Isolate Group", 32, true},
            {113, "CMD:Enable Group", 33, true},
            {119, "CMD:Activate Ouput", 36, false},
            {120, "CMD:Deactivate Output", 37, false},
            {121, "CMD:External Acknowledge", 25, false},
            {122, "CMD:External Fire Initiate", 26, false},
            {123, "CMD:External Fire Cancel", 28, false},
            {124, "CMD:External Alarm Initiate", 27, false},
            {125, "CMD:External Alarm Cancel", 29, false},
        };
        for (const Row& row : rows) {
            if (row.action != action)
                continue;
            debug(row.line);
            iCommandNumber = row.command;
            if (row.nodeAsPar1)
                lpar[0] = halvex::GetNode(slot(InputSlot));
            return true;
        }
        return false;
    }

    void unknownAction(qint32 action)
    {
        // iCommandNumber stays NoCommand, so after the count and the debug line nothing is queued
        // for this record.
        debug("CMD:Un-recognised Action " + num(action));
        Stats().IncreaseStat(StatUnknownCommandsFromHost);
    }

    void deviceDisableEnable()
    {
        debug("CMD:case 3");
        // The frame is sent by generalSend as {5 or 6, 1, zone, device, slot 16, slot 17, slot
        // 18}. The zone is passed whole: 37 goes out as 37, not as loop 5.
        lpar[0] = 1;
        lpar[1] = halvex::GetZone(slot(InputSlot));
        lpar[2] = halvex::GetInput(slot(InputSlot));
        forced("lpar1:" + num(lpar[0]));
        forced("lpar2:" + num(lpar[1]));
        forced("lpar3:" + num(lpar[2]));
        forced("NodeNumber:" + num(iNodeNumber));
        forced("PanelNumber:" + num(iPanelID));
        debug("Disable/Enable");
        debug("D12 " + num(slot(OnOffSlot)));
        // Any non-zero value in slot 12 means disable.
        const bool disable = slot(OnOffSlot) != 0;
        iCommandNumber = disable ? 5 : 6;
        debug((disable ? "Disable " : "Enable ") + num(iCommandNumber));
        // Without echo-back for this node the command is still queued, just with no echo.
        if (!KVN().EnableEchoBack(iNodeNumber))
            return;
        if (disable) {
            debug("Disable Dev - Echo Back");
            debug("Disable Dev - Node Number " + num(iNodeNumber));
            echo(qint16(lpar[1]), qint16(lpar[2]), true, true);
        } else {
            debug("Enable Dev - Echo Back");
            echo(qint16(lpar[1]), qint16(lpar[2]), false, false);
            debug("Enable " + num(iNodeNumber));
        }
    }

    // The echo tells the host the device is isolated, or back in service:
    // it rides with the command and is written once the module has it, so
    // a command that never arrives never shows at the host as done.
    void echo(qint16 loop, qint16 device, bool isolate, bool counted)
    {
        // This replaces any echo set earlier for the same record; it waits until queue attaches it
        // to a frame.
        echo_ = IsolationEcho{iNodeNumber, loop, device, isolate, counted};
    }

    void queue(const QByteArray& data, const QByteArray& what)
    {
        // std::exchange also clears the pending echo, so a repeated frame carries no second copy
        // of it.
        HostOrder order{what, std::nullopt};
        // One echo, with the command's first frame.
        order.echo = std::exchange(echo_, std::nullopt);
        frames_.push_back({data, order});
    }

    void panelCommand()
    {
        debug("CMD:case 11");
        for (int i = 0; i < 6; ++i)
            debug("lpar" + num(i + 1) + ":" + num(slot(Par1Slot + i)));
        const QByteArray type = KVN().ModuleType(iNodeNumber);
        debug("KVN.ModuleType:" + type);
        // Neither a panel type nor an output module: only the debug line is written, and since the
        // command number is still NoCommand nothing is sent.
        if (isPanelType(type))
            panelTypeCommand();
        else if (isOutputModule(type))
            outputModuleCommand();
        else
            debug("CMD:Unknown module type-" + type);
    }

    void panelTypeCommand()
    {
        // For action 11 on a panel, slots 13 to 16 give the panel, loop, device and sub-address
        // directly instead of the decoded input number.
        iPanelID = word(slot(Par1Slot), "panel (slot 13)");
        iLoopNumber = word(slot(Par1Slot + 1), "loop (slot 14)");
        iDeviceAddress = word(slot(Par1Slot + 2), "device (slot 15)");
        iSubAddress = word(slot(Par1Slot + 3), "sub-address (slot 16)");
        const qint32 subAction = slot(SubActionSlot);
        forced("case 11 NodeNumber:" + num(iNodeNumber));
        forced("case 11 PanelNumber:" + num(iPanelID));
        forced("case 11 CommandNumber:" + num(subAction));
        // An unknown sub-action returns before anything is queued, and iCommandNumber still holds
        // NoCommand from translate.
        if (!panelSubAction(subAction)) {
            debug("CMD:Un-recognised Action [11] " + num(subAction));
            return;
        }
        debug("CMD:---");
        debug("CMD:iCommandNumber = " + num(iCommandNumber));
        debug("CMD:iNodeNumber = " + num(iNodeNumber));
        debug("CMD:iPanelid = " + num(iPanelID));
        debug("CMD:iLoopNumber = " + num(iLoopNumber));
        debug("CMD:iDeviceAddress = " + num(iDeviceAddress));
        debug("CMD:iSubAddress = " + num(iSubAddress));
        // This path queues its own five-field frame, which differs from generalSend's seven
        // fields.
        const QByteArray data = fields({iCommandNumber, iPanelID, iLoopNumber, iDeviceAddress, iSubAddress});
        const QByteArray what = commandWhat(iCommandNumber, iLoopNumber, iDeviceAddress);
        queue(data, what);
        // Sub-actions 201 and 202 set the repeat flag, so the same data is queued twice and the
        // flag is cleared for the next record.
        if (context_.repeat) {
            queue(data, what);
            context_.repeat = false;
        }
        // The reset stops generalSend from queuing the command a second time.
        iCommandNumber = NoCommand;
    }

    // Sub-actions of action 11 for the panel types; false for an unknown one.
    bool panelSubAction(qint32 subAction)
    {
        switch (subAction) {
        // Passing true sets panel 0, which addresses the whole network; this applies to 101, 103,
        // 105 and 106.
        case 101: return command(3, "RESET Network", true);
        case 102: return command(3, "RESET Panel");
        case 103: return command(1, "Evac", true);
        case 104: return command(30);
        case 105: return command(2, "Silence", true);
        case 106: return command(0, "Mute", true);
        case 107: return command(31);
        case 108: return deviceOnPanel(5, true);
        case 109: return deviceOnPanel(6, false);
        case 110:
            // For zone commands the zone number is read from the loop field: a slot 14 of 4 sends
            // panel field 4.
            iPanelID = iLoopNumber;
            return command(7, "Isolate zone : " + num(iPanelID));
        case 111:
            iPanelID = iLoopNumber;
            return command(8, "Enable Zone");
        case 112: return command(32);
        case 113: return command(33);
        case 114: return command(1, "Evac 114");
        case 115: return command(34);
        case 116: return command(2, "Silence 116");
        case 117: return command(0, "Mute 117");
        case 118: return command(35);
        case 119: return command(36);
        case 120: return command(37);
        case 121: return command(25);
        case 122: return command(26);
        case 123: return command(28);
        case 124: return command(27);
        case 125: return command(29);
        case 201: context_.repeat = true; return command(9);
        case 202: context_.repeat = true; return command(10);
        case 203: return command(11);
        case 204: return command(12);
        case 301: return command(13);
        case 302: return command(14);
        case 303: return command(15);
        case 304: return command(16);
        default: return false;
        }
    }

    bool command(qint16 code, const QByteArray& line = QByteArray(), bool wholeNetwork = false)
    {
        iCommandNumber = code;
        if (wholeNetwork)
            iPanelID = 0;
        if (!line.isEmpty())
            debug(line);
        return true;
    }

    // A device addressed by panel and loop: loops up to 16 of panel p are
    // sent as loop (p - 1) x 16 + loop of panel 1.
    bool deviceOnPanel(qint16 code, bool isolate)
    {
        iCommandNumber = code;
        // For example, panel 2 loop 3 is sent as loop 19 on panel 1. A loop of 17 or more is left
        // as it is, and only the panel becomes 1.
        if (iLoopNumber < 17)
            iLoopNumber = word(iLoopNumber + (qint32(iPanelID) - 1) * 16, "loop on panel " + num(iPanelID));
        iPanelID = 1;
        const QByteArray tag = num(isolate ? 108 : 109);
        if (KVN().EnableEchoBack(iNodeNumber)) {
            debug("Echo Iso " + tag);
            // The echo uses the converted loop and is marked as not counted, unlike the disable
            // path of action 3.
            echo(iLoopNumber, iDeviceAddress, isolate, false);
        }
        debug((isolate ? "Iso " : "Enable ") + tag);
        return true;
    }

    void outputModuleCommand()
    {
        debug("CMD:4I/IO");
        iCommandNumber = NoCommand;
        struct Row {
            qint32 subAction;
            qint16 command;
            const char* line;
            bool rewrites;                     // slots 14 to 17 become the values below
            std::array<qint32, 4> slots14to17;
        };
        static const Row rows[] = {
            {64, 17, "OFF", true, {0, 0, 0, 0}},
            {196, 18, "ON", true, {0, 0, 0, 0}},
            {3001, 18, "Short Pulse", true, {0, 2, 0, 0}},
            {3002, 18, "Medium Pulse", true, {0, 4, 0, 0}},
            {3003, 18, "Long Pulse", true, {0, 10, 0, 0}},
            {3004, 18, "Short Flash", true, {0, 0, 1, 1}},
            {3005, 18, "Medium Flash", true, {0, 0, 2, 2}},
            {3006, 18, "Long Flash", true, {0, 0, 10, 10}},
            {3007, 18, "Time Output", false, {}},
        };
        const qint32 subAction = slot(SubActionSlot);
        const Row* chosen = nullptr;
        // Sub-action codes are unique in the table, so at most one row matches.
        for (const Row& row : rows) {
            if (row.subAction == subAction)
                chosen = &row;
        }
        if (!chosen) {
            debug("CMD:Un-recognised Action " + num(subAction));
            return;
        }
        iCommandNumber = chosen->command;
        // Pulses and flashes overwrite slots 14 to 17 of the host record. With 3002, slots 14 to
        // 17 become 0, 4, 0, 0 and the frame is {18, slot 13, 0, 4, 0, 0, slot 18}. 3007 keeps the
        // record's own values.
        if (chosen->rewrites) {
            for (int i = 0; i < 4; ++i)
                dat_[size_t(Par1Slot + 1 + i)] = chosen->slots14to17[size_t(i)];
        }
        debug(chosen->line);
        debug("CMD:IO---");
        debug("CMD:iCommandNumber = " + num(iCommandNumber));
        debug("CMD:iNodeNumber = " + num(iNodeNumber));
        for (int i = 0; i < 6; ++i) {
            // The parameters are read again after the rewrite so that the table values reach the
            // frame that generalSend builds.
            lpar[size_t(i)] = slot(Par1Slot + i);
            debug("CMD:Par" + num(i + 1) + " = " + num(lpar[size_t(i)]));
        }
    }

    void generalSend()
    {
        if (iCommandNumber == NoCommand)
            return;
        debug("CMDz:iCommandNumber = " + num(iCommandNumber));
        debug("CMDz:iNodeNumber = " + num(iNodeNumber));
        for (int i = 0; i < 6; ++i)
            debug("CMDz:Par" + num(i + 1) + " = " + num(lpar[size_t(i)]));
        // For commands 5 and 6, lpar[1] and lpar[2] hold the zone and the device, which the host's
        // undelivered-command line names as loop and device.
        queue(fields({iCommandNumber, lpar[0], lpar[1], lpar[2], lpar[3], lpar[4], lpar[5]}),
              commandWhat(iCommandNumber, lpar[1], lpar[2]));
    }

    HostCommandContext& context_;
    halvex::DatArray& dat_;
    // Module command data with what the host is to hear of it, queued in this order.
    std::vector<std::pair<QByteArray, HostOrder>> frames_;
    std::optional<IsolationEcho> echo_; // for the next frame

    qint16 iCommandNumber = NoCommand;
    qint16 iNodeNumber = 0;
    qint16 iPanelID = 0;
    qint16 iLoopNumber = 0;
    qint16 iDeviceAddress = 0;
    qint16 iSubAddress = 0;
    // The six command parameters default to slots 13 to 18 of the record.
    std::array<qint32, 6> lpar{};
};

// Field i of "DEVANALOGREQ|...", read by the leading-number rule.
QByteArray analogueField(const QList<QByteArray>& parts, int i)
{
    // Fields are counted from 0 over the split at '|'. A missing field raises ErrSubscript, which
    // ends only the Step that asked for it.
    if (i >= parts.size())
        rt::Raise(rt::ErrSubscript, rt::DescriptionOf(rt::ErrSubscript) + ": analogue request without field "
                                        + num(i));
    return parts[i];
}

} // namespace

void OnCommandRecord(HostCommandContext& context, halvex::DatArray& Dat, QByteArray&, QByteArray&, QByteArray&)
{
    CommandRecord(context, Dat).Run();
}

bool OnProgramCommand(HostCommandContext&, const QByteArray&, const QByteArray& argument)
{
    const KVNWindowHooks& hooks = WindowHooks();
    // A known verb whose hook is not set still returns true, so it is not reported to the host as
    // unknown.
    if (argument == "TCPNODESTATUS") {
        if (hooks.ShowNodesTopmost)
            hooks.ShowNodesTopmost();
    } else if (argument == "SETUPSHOW") {
        if (hooks.ShowSetup)
            hooks.ShowSetup();
    } else if (argument == "SETUPHIDE") {
        if (hooks.UnloadSetup)
            hooks.UnloadSetup();
    } else {
        return false;
    }
    return true;
}

void OnAnalogueRequest(HostCommandContext& context, const QByteArray& argument)
{
    const QList<QByteArray> parts = argument.split('|');
    auto field16 = [&](int i) { return rt::ValInt16(analogueField(parts, i)); };
    const qint16 base = HostLink().AppliedNodeBase;
    qint16 loop = 0, address = 0, extra = 0, node = 0;

    // errorStep names the stage for the context's error reports. Each field is read in its own
    // Step, so a bad field leaves its value at 0 while the others are still read.
    context.errorStep = 1;
    context.Step([&] { loop = field16(2); });
    context.Step([&] { address = field16(3); });
    context.Step([&] { extra = field16(4); });

    context.errorStep = 2;
    context.Step([&] {
        // The node is parsed as a number, rounded by CInt and then has the applied node base
        // removed. For example, "105" with base 100 gives node 5.
        node = word(qint64(rt::CInt(rt::CDbl(analogueField(parts, 1)))) - base, "analogue request node");
        // Fields 2 and 3 are read again here, so a bad loop or address fails this step and no
        // request is sent. The loop & 15 argument fills the panel parameter, which
        // GetAnalogueValue does not send.
        GetAnalogueValue(node, qint16(loop & 15), field16(2), field16(3), 0);
    });

    context.errorStep = 3;
    context.Step([&] {
        debug("=== Device Analogue Data Request : " + analogueField(parts, 1) + "-" + analogueField(parts, 2) + "-"
              + analogueField(parts, 3));
    });

    context.errorStep = 4;
    // With AnalogTest at 0 the request ends here, after the module request and the debug line.
    if (Settings().AnalogTest == 0)
        return;
    context.errorStep = 5;
    context.Step([&] {
        const QByteArray value = num(qint64(rt::clock().Rnd() * 127));
        // The base is added back to the node, so the answer uses host numbering. A node step that
        // failed leaves node 0, and the answer then goes to the base itself.
        SendAnalogValuetoZEK(word(qint64(node) + base, "analogue answer node"), loop, address, extra, value, "", "");
    });
    context.errorStep = 6;
    context.Step([] { debug("=== Device Analogue Data Spoof Response"); });
    context.errorStep = 7;
}

void OnTimeoutSet()
{
    // Only a time-out of exactly 180 writes the block; any other value does nothing.
    if (HostLink().HostTimeout == InterimStatsTimeout)
        Stats().WriteStatsLog(StatsLogFile, "Interim Daily Stats", false);
}

void GetAnalogueValue(qint16 node, qint16, qint16 loop, qint16 address, qint16 last)
{
    // Each guarded step reports its own failure and the steps after it still run.
    const ReportingGuard guard("GetAnalogueValue", Container::Module, "KVNNetManager", true);
    QByteArray data;
    guard([&] { data = fields({1, loop, address, last}); });
    guard([&] { debug("Analog REQ to KVN : " + data); });
    guard([&] {
        const HostOrder order{"analogue value request (loop " + num(loop) + ", address " + num(address) + ")",
                              std::nullopt};
        // The frame is command 46 followed by {1, loop, address, last}. It is offered to the
        // module at once by SendNextCommand and expires after AnalogueRequestExpirySeconds.
        CommandQueue().Add("CMD", QByteArray("46") + kvn::Separator + data, node, AnalogueRequestExpirySeconds, true,
                           true, order);
    });
    guard([&] { CommandQueue().SendNextCommand(node); });
}
