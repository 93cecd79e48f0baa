/*
 * Links Tandrel to the shared host library. It supplies the program and dispatch profiles, turns
 * "ONZ" frames from nodes into input records in the transfer file, and turns host command records
 * into "ONS" bodies queued for a node's address. Input passes ParsePXOMessages, onzShapeFault and
 * ParseONZMessage, and ends in WriteNWMData; unsyncedInputs remembers written frames so a node's
 * repeat writes nothing twice. Output passes OnCommandRecord, TranslateCommandRecord,
 * AddOxaNetCmdToQueue and queueForNode, and ends at the CommandQueueAdd intake. Windows are
 * reached only through the WindowHooks hooks.
 */
#include "PXO_NWM/PXONetManager.h"

#include "PXO_NWM/PXOFrame.h"
#include "PXO_NWM/PXOLogs.h"
#include "PXO_NWM/PXONodeTable.h"
#include "PXO_NWM/PXOSettings.h"
#include "PXO_NWM/PXOUndelivered.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/Hooks.h"
#include "common/HostLink.h"
#include "common/HostLinkEvents.h"
#include "common/NwmSubs.h"
#include "platform/runtime/Numeric.h"
#include "platform/durability/UnsyncedMessages.h"

namespace {
// Action codes found in a command record's SlotAction slot.
constexpr qint32 ActionSwitchOutput = 4;
constexpr qint32 ActionOutputControl = 11;
// Added to an output number to ask for "on": output 97 on is 225. Output 128 itself travels as 0.
constexpr qint32 OutputOn = 128;
constexpr qint32 InputsPerNode = 128;

// Indexes into the host command record. SlotParam1 and the three slots after it carry the
// parameters of sub-action 196.
enum Slot { SlotAction = 8, SlotOnOff = 12, SlotOutput = 13, SlotParam1 = 14, SlotSubAction = 20, SlotNode = 21 };

QByteArray shown(const QByteArray& frame) { return '"' + MakeStringSafe(frame) + '"'; }

// Every refusal leaves an error-file line. The caller then returns Refused, so the frame gets no
// acknowledgement.
void refuse(const QByteArray& frame, const QByteArray& sIP, const QByteArray& why)
{
    LogMessageToErrorFile("ParsePXOMessages: frame " + shown(frame) + " from " + sIP + " " + why
                          + "; not acknowledged");
}

// What is wrong with the shape of an "ONZ", "" when nothing is. Its six
// fields must all stand before the frame's end, and those that are read
// must be numbers: a field cut off or garbled would read 0 and report an
// input change the node never made. F1 and F5 are not read.
QByteArray onzShapeFault(const QByteArray& frame)
{
    // Six fields start at position 15, three characters each, so the last ends at 32.
    constexpr qsizetype WholeOnz = 33; // STX, positions 2 to 32, ETX
    if (frame.size() < WholeOnz)
        return "is cut short (" + QByteArray::number(frame.size()) + " characters, " + QByteArray::number(WholeOnz)
            + " at least)";
    static const struct {
        int position;
        const char* name;
    } readFields[] = {{18, "second"}, {21, "third"}, {24, "fourth"}, {30, "sixth"}};
    for (const auto& f : readFields) {
        if (!pxo::IsFieldNumber(frame, f.position))
            return "has " + shown(frame.mid(f.position - 1, 3)) + " in its " + f.name + " field (a number expected)";
    }
    return {};
}

// A node's input frames written whose records still wait for their sync:
// the node's repeat of one (the same frame, identifier and all) writes
// nothing and waits for the same sync.
rt::UnsyncedMessages& unsyncedInputs()
{
    // A function-local static: a single set shared by every connection, created on first use.
    static rt::UnsyncedMessages inputs;
    return inputs;
}

QByteArray sixteenths(const char* high, const char* low, qint32 value)
{
    // For example, 37 gives "  D.2  A.5", since 37 / 16 is 2 and 37 % 16 is 5.
    return QByteArray("  ") + high + QByteArray::number(value / 16) + "  " + low + QByteArray::number(value % 16);
}
} // namespace

// ---- who Tandrel is --------------------------------------------------------

ProgramProfile TandrelProgram(bool developerMode)
{
    ProgramProfile p;
    p.title = "TCP v2 Network Manager";
    p.shortName = "TCP v2 NWM";
    p.errorFile = "\\System\\PXONWM.Err";
    p.hostLogPrefix = "PXO: ";
    p.transferExtension = "PXO";
    p.subsModule = "PXONetManager";
    p.typeCode = TandrelTypeCode;
    p.major = 2;
    p.minor = 0;
    p.revision = 17;
    p.developerMode = developerMode;
    return p;
}

HostDispatchProfile TandrelDispatchProfile()
{
    // Starts from TandrelHostProfile's entries and replaces only the hooks set below.
    HostDispatchProfile p = TandrelHostProfile();
    p.OnCommandRecord = OnCommandRecord;
    // Returns true once one of the three verbs has run its hook, and false for any other argument.
    p.OnProgramCommand = [](HostCommandContext&, const QByteArray&, const QByteArray& argument) {
        const PXOWindowHooks& windows = WindowHooks();
        if (argument == "TCPNODESTATUS")
            RunHook(windows.ShowNodes);
        else if (argument == "SETUPSHOW")
            RunHook(windows.ShowSetup);
        else if (argument == "SETUPHIDE")
            RunHook(windows.UnloadSetup);
        else
            return false;
        return true;
    };
    p.ShowTestBox = [] { RunHook(WindowHooks().ShowTestBox); };
    p.UnloadTestBox = [] { RunHook(WindowHooks().UnloadTestBox); };
    p.ShowAbout = [] { RunHook(WindowHooks().ShowAbout); };
    p.CloseSecondaryWindows = UnloadSecondaryForms;
    return p;
}

void InstallTandrelProfiles(bool developerMode)
{
    SetProgram(TandrelProgram(developerMode));
    SetHostProfile(TandrelDispatchProfile());
}

PXOWindowHooks& WindowHooks()
{
    static PXOWindowHooks hooks;
    return hooks;
}

void UnloadSecondaryForms()
{
    const PXOWindowHooks& windows = WindowHooks();
    // Help is closed through the host event signal. The about and set-up windows are unloaded only
    // when their open flags are set.
    SilentStep([] { emit HostEvents().helpCloseRequested(); });
    SilentStep([&] {
        if (windows.AboutWindowOpen)
            RunHook(windows.UnloadAbout);
    });
    SilentStep([&] {
        if (windows.SetupWindowOpen)
            RunHook(windows.UnloadSetup);
    });
}

// ---- node input events -------------------------------------------------------

FrameOutcome ParsePXOMessages(const QByteArray& frame, const QByteArray& sIP)
{
    // The type is decided first. A "POL" needs no table lookup or shape check, so a poll from any
    // address is Handled.
    const QByteArray type = pxo::FrameType(frame);
    if (type == "POL")
        return FrameOutcome::Handled;
    if (type != "ONZ") {
        refuse(frame, sIP, "is of no known type");
        return FrameOutcome::Refused;
    }
    const PXONodeTable& table = NodeTable();
    const int row = table.FindRowByIpAddress(sIP);
    // Row 0 means no table row holds this address; the table's rows run from 1.
    if (row == 0) {
        refuse(frame, sIP, "comes from no node of the table");
        return FrameOutcome::Refused;
    }
    // The shape check comes before the repeat check and before any FieldValue read, so a garbled
    // field is refused instead of being read as 0.
    if (const QByteArray fault = onzShapeFault(frame); !fault.isEmpty()) {
        refuse(frame, sIP, fault);
        return FrameOutcome::Refused;
    }
    // The identity joins the address with the whole frame, identifier included. The same frame
    // from two nodes, or a new identifier from one node, counts as a different entry.
    const QByteArray identity = sIP + ' ' + frame;
    // A repeat of a frame that is written but not yet synced counts as Handled, so it is
    // acknowledged again without a second record.
    if (unsyncedInputs().Repeat(identity))
        return FrameOutcome::Handled;
    qint32 f[6];
    for (int i = 0; i < 6; ++i)
        f[i] = pxo::FieldValue(frame, 15 + 3 * i);
    const qint32 node = table.NodeNumber(row);
    if (f[5] != 0) {
        refuse(frame, sIP, "has " + QByteArray::number(f[5]) + " in its sixth field (0 expected)");
        return FrameOutcome::Refused;
    }
    if (f[1] < 0) {
        refuse(frame, sIP, "names no input (" + QByteArray::number(f[1]) + ")");
        return FrameOutcome::Refused;
    }
    // F5 (f[4]) is not passed on. ParseONZMessage checks F6 and the sign of F2 again.
    if (!ParseONZMessage(f[0], f[1], f[2], f[3], node, f[5])) {
        refuse(frame, sIP, "could not be written for the host");
        return FrameOutcome::Refused;
    }
    // The frame is recorded only after a successful write, so a frame that failed to write is
    // tried again when the node repeats it.
    unsyncedInputs().Written(identity);
    return FrameOutcome::Handled;
}

std::optional<NodeInput> DecodeONZInput(qint32 F2)
{
    if (F2 < 0)
        return std::nullopt;
    // For example, F2 5 gives input 5 cleared and 133 gives input 5 active. F2 0 gives input 128
    // cleared and 128 gives input 128 active. F2 256 also gives input 128 active.
    const qint32 input = F2 % InputsPerNode;
    return NodeInput{input == 0 ? InputsPerNode : input, F2 >= InputsPerNode};
}

bool ParseONZMessage(qint32 F1, qint32 F2, qint32 F3, qint32 F4, qint32 iNode, qint32 F6)
{
    if (F6 != 0)
        return false;
    const std::optional<NodeInput> decoded = DecodeONZInput(F2);
    if (!decoded)
        return false;
    // The text is only for the debug log line written after a successful write.
    QByteArray text = (decoded->active ? "ON: " : "off: ") + QByteArray::number(iNode) + " - "
        + QByteArray::number(decoded->input);
    if (F3 != 0)
        text += sixteenths("D.", "A.", F3);
    if (F4 != 0)
        text += sixteenths("M.", "S.", F4);

    const ReportingGuard guard("ParseONZMessage", Container::Module, "PXONetManager");
    bool written = false;
    guard([&] {
        // The host's node number is NodeBase plus the table's node. An input number of 0 means no
        // record is written, and the function returns false.
        quint32 input = quint32(halvex::MakeInputNumber(PxoSettings().NodeBase + iNode, 0, decoded->input, 0));
        if (input == 0)
            return;
        // An active input carries ActiveBit in its input number and passes -1 as the last
        // argument; a cleared one passes 0.
        if (decoded->active)
            input |= halvex::ActiveBit;
        const halvex::DatArray dat{};
        halvex::WriteNWMData(GetTransferFile(), 1, qint32(input), dat.data(), int(dat.size()), "", "",
                             NodeTable().GetNodeTextByNode(iNode), decoded->active ? -1 : 0);
        // written becomes true only when the lambda reaches its end, so a failed WriteNWMData call
        // leaves it false.
        written = true;
    });
    if (!written)
        return false;
    // A quiet ring takes the file at once; otherwise the transfer timer does.
    if (HostRingCount() < 5)
        guard([] { SendTransferFile(); });
    LogMyStuff("Written to ZEK: " + text);
    return true;
}

// ---- host commands -----------------------------------------------------------

std::optional<OutputCommand> TranslateCommandRecord(const halvex::DatArray& dat, qint32 nodeBase)
{
    // An output slot holding 128 becomes 0, matching output 128 travelling as 0. Subtracting
    // nodeBase undoes the NodeBase + iNode used for input: with NodeBase 100, record node 103
    // means node 3.
    const qint32 output = dat[SlotOutput] == OutputOn ? 0 : dat[SlotOutput];
    const qint32 node = dat[SlotNode] - nodeBase;
    const qint32 on = output + OutputOn;
    if (dat[SlotAction] == ActionSwitchOutput)
        return OutputCommand{dat[SlotOnOff] != 0 ? on : output, 0, 0, 0, 0, node};
    if (dat[SlotAction] != ActionOutputControl)
        return std::nullopt;
    // Sub-action 64 switches off. 196 switches on with the record's four parameters. 3001 to 3005
    // switch on with fixed parameter sets.
    switch (dat[SlotSubAction]) {
    case 64: return OutputCommand{output, 0, 0, 0, 0, node};
    case 196:
        return OutputCommand{on, dat[SlotParam1], dat[SlotParam1 + 1], dat[SlotParam1 + 2], dat[SlotParam1 + 3], node};
    case 3001: return OutputCommand{on, 0, 2, 0, 0, node};
    case 3002: return OutputCommand{on, 0, 8, 0, 0, node};
    case 3003: return OutputCommand{on, 0, 20, 0, 0, node};
    case 3004: return OutputCommand{on, 0, 0, 1, 1, node};
    case 3005: return OutputCommand{on, 0, 0, 8, 8, node};
    default: return std::nullopt;
    }
}

void OnCommandRecord(HostCommandContext& context, halvex::DatArray& dat, QByteArray&, QByteArray&, QByteArray&)
{
    if (dat[SlotAction] == ActionSwitchOutput)
        LogMyStuff("gen op control - " + QByteArray::number(dat[SlotNode]));
    if (dat[SlotAction] == ActionOutputControl) {
        LogMyStuff("gen control");
        if (dat[SlotSubAction] == 196) {
            QByteArray line = "196>>> " + QByteArray::number(dat[SlotOutput]);
            // Logs the node, then the four parameter slots 14 to 17.
            for (const int slot : {int(SlotNode), 14, 15, 16, 17})
                line += "  " + QByteArray::number(dat[size_t(slot)]);
            LogMyStuff(line);
        }
    }
    // NodeBase is read again for every record.
    const std::optional<OutputCommand> command = TranslateCommandRecord(dat, PxoSettings().NodeBase);
    if (!command)
        return;
    // Values beyond 16 bits fit no field of the frame: the record fails.
    for (const qint32 value : {command->p1, command->p2, command->p3, command->p4, command->p5, command->node})
        rt::CInt(value);
    AddOxaNetCmdToQueue(command->p1, command->p2, command->p3, command->p4, command->p5, command->node);
}

namespace {
// Why a command for a node that is not ONLINE cannot be queued, as the
// operator reads it in the host's log.
QByteArray notOnline(const PXONodeTable& table, qint32 iNode)
{
    // The first table entry with this node number decides the reason.
    for (int row = 1; row <= PXONodeTable::Rows; ++row) {
        if (!table.IsEntry(row) || table.NodeNumber(row) != iNode)
            continue;
        const QByteArray& status = table.Cell(row, PXONodeTable::Status);
        // An empty Status means the node has not been seen ONLINE yet. Otherwise the status itself
        // is quoted.
        return status.isEmpty() ? QByteArray("the node is not ONLINE yet") : "the node is " + MakeStringSafe(status);
    }
    return "the node is not in the node table";
}

// Queues the body for the node when it is ONLINE (or forced) and has an
// address. A command that cannot be queued leaves a line in the error file
// and the debug log, and one in the host's log: the host took its command
// file long ago and must hear that this command will not arrive.
void queueForNode(const QByteArray& body, qint32 iNode, bool bForce, const char* routine)
{
    const PXONodeTable& table = NodeTable();
    const QByteArray node = "node " + QByteArray::number(iNode);
    // bForce skips only the online check; a node without an address is still refused below.
    if (!bForce && !table.GetOnlineByNodeNumber(iNode)) {
        const QByteArray line = QByteArray(routine) + ": node " + QByteArray::number(iNode)
            + " is not online; \"" + body + "\" dropped";
        LogMessageToErrorFile(line);
        LogMyStuff(line);
        // The entry is labelled "node N" and the undelivered list is flushed soon, so the host
        // hears that the command will not arrive.
        Undelivered().Add(node, body, notOnline(table, iNode));
        Undelivered().FlushSoon();
        return;
    }
    const QByteArray address = table.GetAddressByNodeNumber(iNode);
    LogMyStuff("destination: " + address);
    if (address.isEmpty()) {
        LogMessageToErrorFile(QByteArray(routine) + ": node " + QByteArray::number(iNode)
                              + " has no address in the node table; \"" + body + "\" dropped");
        Undelivered().Add(node, body, "the node has no address in the node table");
        Undelivered().FlushSoon();
        return;
    }
    // With no intake installed, nothing is queued, though the "CmdQAdd" line is still logged.
    if (CommandQueueAdd())
        CommandQueueAdd()(body, address);
    LogMyStuff("CmdQAdd " + body);
}
} // namespace

void AddOxaNetCmdToQueue(qint32 p1, qint32 p2, qint32 p3, qint32 p4, qint32 p5, qint32 iNode)
{
    queueForNode(pxo::OnsBody(p1, p2, p3, p4, p5, iNode), iNode, false, "AddOxaNetCmdToQueue");
}

void AddCommandToQueue(const QByteArray& cData, qint32 iNode, bool bForce)
{
    ReportingGuard("AddCommandToQueue", Container::Module, "PXONetManager", true)([&] {
        queueForNode(cData, iNode, bForce, "AddCommandToQueue");
    });
}

CommandQueueIntake& CommandQueueAdd()
{
    // Empty until the intake is assigned through this reference.
    static CommandQueueIntake intake;
    return intake;
}

void QueueTestCommands(int button)
{
    constexpr qint32 TestNode = 1;
    // 225 to 228 are outputs 97 to 100 plus 128 for "on"; the off list names the same outputs
    // without it.
    static const OutputCommand on[] = {{225, 0, 0, 0, 0, TestNode},
                                       {226, 0, 0, 1, 1, TestNode},
                                       {227, 0, 20, 1, 1, TestNode},
                                       {228, 10, 200, 2, 2, TestNode}};
    static const OutputCommand off[] = {{97, 0, 0, 0, 0, TestNode},
                                        {98, 0, 0, 0, 0, TestNode},
                                        {99, 0, 0, 0, 0, TestNode},
                                        {100, 0, 0, 0, 0, TestNode}};
    const ReportingGuard guard("AddOxaNetCmdToQueue", Container::Form, "frmTandrel");
    // Button 1 sends the on list; any other value sends the off list. Each command runs in its own
    // guard call.
    for (const OutputCommand& c : button == 1 ? on : off)
        guard([&] { AddOxaNetCmdToQueue(c.p1, c.p2, c.p3, c.p4, c.p5, c.node); });
}
