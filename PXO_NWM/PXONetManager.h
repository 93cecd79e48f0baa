#pragma once
// Tandrel's program module: who the program is (its profiles for the
// shared library), node input events from PXO frames to the host, the
// translation of host command files into output commands, and the way the
// core reaches the windows, which live in a library above it.
#include "common/HostDispatcher.h"
#include "common/Program.h"
#include "platform/halvex/Halvex.h"

#include <QByteArray>
#include <functional>
#include <optional>

inline constexpr qint16 TandrelTypeCode = 701;
inline constexpr char TandrelLockFile[] = "\\Temp\\Tandrel.lck";

// Tandrel's ProgramProfile: title "TCP v2 Network Manager", short name
// "TCP v2 NWM", error file \System\PXONWM.Err, transfer files *.PXO.
ProgramProfile TandrelProgram(bool developerMode);
// Tandrel's row of the host dispatcher with its hooks: output commands
// from command files, the "PXO:" verbs and its windows.
HostDispatchProfile TandrelDispatchProfile();
// Installs both profiles.
void InstallTandrelProfiles(bool developerMode);

// Opening and unloading Tandrel's windows; the windows library fills these
// in and keeps the open flags. An empty entry does nothing.
struct PXOWindowHooks {
    std::function<void()> ShowNodes, ShowSetup, UnloadSetup, ShowTestBox, UnloadTestBox, ShowAbout, UnloadAbout;
    bool AboutWindowOpen = false;
    bool SetupWindowOpen = false;
};
PXOWindowHooks& WindowHooks();

// Closes help and the open about and set-up windows; the node table window
// and the test box stay.
void UnloadSecondaryForms();

// ---- node input events ----------------------------------------------------

// What became of a frame from a node: only a frame that was understood and
// whose records are written is acknowledged.
enum class FrameOutcome { Handled, Refused };

// A complete frame (STX to ETX) from the node at sIP: "POL" is handled by
// being received; "ONZ" becomes a host input event. Anything else, and an
// "ONZ" that cannot be turned into an event, gets a line in the error file.
FrameOutcome ParsePXOMessages(const QByteArray& frame, const QByteArray& sIP);

// Writes the input event of an "ONZ" (fields F1 to F6, the node from the
// table) into the transfer file; false when it wrote nothing.
bool ParseONZMessage(qint32 F1, qint32 F2, qint32 F3, qint32 F4, qint32 iNode, qint32 F6);

// The input an "ONZ" F2 stands for (1 to 128) and its state; no value
// for a negative F2. Input 128 travels as F2 0 (cleared) or 128 (active).
struct NodeInput {
    qint32 input;
    bool active;
};
std::optional<NodeInput> DecodeONZInput(qint32 F2);

// ---- host commands ---------------------------------------------------------

// An output command for a node of the table: output field p1 (output
// number, 128 as 0, plus 128 for on), parameters p2 to p5.
struct OutputCommand {
    qint32 p1 = 0, p2 = 0, p3 = 0, p4 = 0, p5 = 0, node = 0;
    bool operator==(const OutputCommand&) const = default;
};

// The output command of one host command record (action 4, or action 11
// with a known sub-action); none for any other record.
std::optional<OutputCommand> TranslateCommandRecord(const halvex::DatArray& dat, qint32 nodeBase);

// The command record hook of the dispatcher.
void OnCommandRecord(HostCommandContext& context, halvex::DatArray& dat, QByteArray& text64, QByteArray& text40a,
                     QByteArray& text40b);

// Queues an "ONS" frame for an ONLINE node that has an address; a command
// for any other node is dropped with a line in the error file. The frame
// body and the node's address go to the command queue's intake.
void AddOxaNetCmdToQueue(qint32 p1, qint32 p2, qint32 p3, qint32 p4, qint32 p5, qint32 iNode);
// The same for any frame body ("IR?", "IRS" and its flags); bForce queues
// it for a node that is not ONLINE too.
void AddCommandToQueue(const QByteArray& cData, qint32 iNode, bool bForce);
using CommandQueueIntake = std::function<void(const QByteArray& body, const QByteArray& address)>;
CommandQueueIntake& CommandQueueAdd();

// The main window's "Send Test 1" (four "on" commands) and "Send Test 2"
// (four "off" commands) for node 1.
void QueueTestCommands(int button);
