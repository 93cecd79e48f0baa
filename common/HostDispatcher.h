#pragma once
// The host message dispatcher: every text the host puts into the receive
// label is one host message (poll, acknowledgement, command file, common or
// program command) answered through the transmit label. One dispatcher
// serves every network manager; what differs is HostDispatchProfile.
#include "platform/halvex/Halvex.h"

#include <QByteArray>
#include <QList>
#include <functional>

class DdeClientLabel;
class Label;
class QWidget;

// Working values of one host text, handed to the program's hooks.
struct HostCommandContext {
    // Reported with a failing step in the step form "DDERX~<step>~".
    qint16 errorStep = 999;
    // False at the start of every host text; Brennor's record hook uses it.
    bool repeat = false;
    // Runs one statement under the dispatcher's guard: a failure is
    // reported with the current error step and the hook goes on.
    bool Step(const std::function<void()>& statement) const;
};

enum class AnalogueRequest {
    NotHandled, // an unknown verb: logged and answered
    Hook,       // the hook runs, then the reply
    Ignored,    // nothing at all happens: no reply, no log, no blanking
};

enum class SilenceCap {
    BackTo9000,         // above 10,000 the count becomes 9,000
    TimeoutPlusOne,     // above 10,000 it becomes HostTimeout + 1
};

struct HostDispatchProfile {
    QByteArray ShortName;         // "??[KVNNWM] From ZEK1: ..."
    QList<QByteArray> ProgramPrefixes; // "KVN:"; Maivel has "EMX:" and "EML:"
    QByteArray MainWindowName;    // named in the handlers' error texts
    QByteArray NodeName;          // NodeName in \Temp\Current.Nwm

    // One record of an "MTX" command file, read by the host library.
    std::function<void(HostCommandContext&, halvex::DatArray&, QByteArray& text64, QByteArray& text40a,
                       QByteArray& text40b)>
        OnCommandRecord;
    // A text with one of the program prefixes; false when the argument is
    // not one of the program's commands (it is then logged as unknown).
    std::function<bool(HostCommandContext&, const QByteArray& prefix, const QByteArray& argument)> OnProgramCommand;
    AnalogueRequest AnalogueRequestHandling = AnalogueRequest::NotHandled;
    // "NWM:DEVANALOGREQ|..." with the argument from "DEVANALOGREQ" on.
    std::function<void(HostCommandContext&, const QByteArray& argument)> OnAnalogueRequest;
    // Runs after "TMO:" has set the time-out and the reply is written.
    std::function<void()> OnTimeoutSet;
    // A text whose prefix nobody knows (Brennor counts a statistic).
    std::function<void()> OnUnknownCommand;

    // Windows of the "NWM:" verbs; an empty one means the program has none.
    std::function<void()> ShowTestBox, UnloadTestBox, ShowAbout;
    // The program's UnloadSecondaryForms.
    std::function<void()> CloseSecondaryWindows;
    // Ends the program without the main window's unload steps (ProgramStart.h).
    std::function<void()> EndProgram;
    // Debug-log lines about command files and unknown verbs (Maivel only).
    std::function<void(const QByteArray&)> Trace;

    bool BlankAfterCommands = false;
    QByteArray KeepFileMarker; // acknowledged entries containing it keep their file
    bool StepErrorText = true; // "DDERX~<step>~" rather than the standard text
    qint16 InitialErrorStep = 999;
    // A poll of an empty ring first hands over the transfer file, so the
    // host takes records left there at once (Brennor's module events hand
    // theirs over only while fewer than five entries wait).
    bool HandOverAtIdlePoll = false;

    // Host contact watchdog.
    bool HandOverAtTick = true;
    QByteArray ShutdownFlagFile; // "\Temp\co49430.qgf" in Maivel: ends the program
    SilenceCap Cap = SilenceCap::BackTo9000;
    std::function<void()> ExtraTickStep; // Brennor's zone-isolation step
    bool TickErrorPrefixed = true;       // "tmrZEK1_TimerError ..."
    bool FaultCaptionHasVersion = true;  // "Brennor V: 2.1.45"
};

// The three programs' rows; each program adds its hooks and installs it.
HostDispatchProfile BrennorHostProfile();
HostDispatchProfile MaivelHostProfile();
HostDispatchProfile TandrelHostProfile();

HostDispatchProfile& HostProfile();
void SetHostProfile(const HostDispatchProfile& profile);

// The hidden main window and its labels: remembered in the host-link
// state, the transmit label attached to the receive label, both change
// handlers connected.
void AttachHostLabels(QWidget* mainWindow, DdeClientLabel* labDDERX, Label* labDDETX);

// Change handlers of the receive and the transmit label.
void labDDERX_Change();
void labDDETX_Change();

// A line of the profile's Trace, when it has one.
void TraceHostText(const QByteArray& line);

// True for a full path naming a file directly in the program's \Temp
// folder with the program's transfer-file extension.
bool IsOwnTransferFile(const QByteArray& path);

// The unknown-text host log line "??[<ShortName>] From ZEK1: <text>".
void LogUnknownHostText(const QByteArray& text);
