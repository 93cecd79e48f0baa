#include "common/HostDispatcher.h"
#include "common/ProgramStart.h"

#include "common/ErrorHandling.h"
#include "common/HostCommandFiles.h"
#include "common/HostLink.h"
#include "common/HostLinkEvents.h"
#include "common/HostStatusFiles.h"
#include "common/NwmSubs.h"
#include "common/ProtectedSetting.h"
#include "common/Program.h"
#include "common/SingleInstanceLock.h"
#include "common/TransferFileCheck.h"
#include "platform/hostlink/DdeClientLabel.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/FolderLock.h"
#include "platform/durability/Replacements.h"
#include "platform/halvex/OwnRecords.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Numeric.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QPointer>
#include <QSet>
#include <algorithm>
#include <cstdlib>
#include <utility>

namespace {
constexpr qint16 MinHostTimeout = 10;
constexpr qint16 MaxHostTimeout = 3600;

void pumpEvents()
{
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
}

// The host's END, or its shut-down flag, ends the program without its
// main window's unload steps, but what waits is tried once more and named
// rather than dropped unsaid; a program that takes no signal (a tool)
// ends at once.
void endProgram()
{
    if (EndWithoutUnload())
        return;
    SingleInstanceLock::RemoveHeldFile();
    // What was rewritten last (the node changes) is put in place on a
    // sound disk; a hanging one is not waited for.
    rt::FolderLock::RunWaiting();
    rt::InFlightReplacements().SettleAtEnd(std::chrono::milliseconds(500));
    SayProtectedSettingsNotStored();
    std::_Exit(0);
}

HostDispatchProfile commonRow()
{
    HostDispatchProfile p;
    p.EndProgram = endProgram;
    return p;
}

DdeClientLabel& receiveLabel() { return *HostLink().labDDERX; }
Label& transmitLabel() { return *HostLink().labDDETX; }

// Replies to the program's commands that stand on what the command wrote
// (Maivel's e-mail queue): each leaves once that is in place, in the order
// the commands came. One whose writes were lost is dropped: the host
// sends its command again.
class HeldReplies : public QObject {
public:
    // The holder of the receive label's replies.
    static HeldReplies& Of(QObject* receiveLabel)
    {
        static QPointer<HeldReplies> holder;
        if (!holder || holder->parent() != receiveLabel)
            holder = new HeldReplies(receiveLabel);
        return *holder;
    }

    void Reply(const QByteArray& text, const rt::Stake& stake, const HostCommandContext& context)
    {
        held_.append({text, stake, context});
        sendSafe();
    }

private:
    struct Held {
        QByteArray text;
        rt::Stake stake;
        HostCommandContext context;
    };
    using QObject::QObject;

    void sendSafe()
    {
        held_.removeIf([](const Held& held) { return held.stake.Lost(); });
        while (!held_.isEmpty() && held_.first().stake.Safe()) {
            const Held held = held_.takeFirst();
            held.context.Step([&] { transmitLabel().SetCaption("NAK:" + held.text); });
        }
        if (!held_.isEmpty() && !std::exchange(waiting_, true))
            rt::Durability().AfterSync(this, [this] {
                waiting_ = false;
                sendSafe();
            });
    }

    QList<Held> held_;
    bool waiting_ = false;
};

// One host text, from its arrival to its reply.
class HostTextHandler {
public:
    HostTextHandler() { context_.errorStep = HostProfile().InitialErrorStep; }

    void Run()
    {
        step([] {
            HostLink().HostSilenceCount = 0;
            HostLink().HostSilenceSeconds = 0;
        });
        if (HostLink().HostContactLost)
            contactRegained();
        const QByteArray text = receiveLabel().Caption();
        if (text.isEmpty())
            return;
        if (text.startsWith('?'))
            poll(text);
        else if (text.startsWith("MAK"))
            acknowledgement(text);
        else if (text.startsWith("MTX"))
            commandFile(text);
        else
            fourCharacterCommand();
    }

private:
    bool step(const std::function<void()>& statement) const { return context_.Step(statement); }

    void answer(const QByteArray& text) const
    {
        step([&] { transmitLabel().SetCaption(text); });
    }
    void reply(const QByteArray& text) const { answer("NAK:" + text); }
    // Blanking raises one more change, which ends at the empty-text test.
    void blankReceiveLabel() const
    {
        step([] { receiveLabel().SetCaption({}); });
    }
    // The four-character commands answer with the label as it reads now: a
    // host text handled while this one pumped events is the one answered.
    void replyWithLabel() const { reply(receiveLabel().Caption()); }

    void contactRegained()
    {
        HostLinkState& s = HostLink();
        step([] { emit HostEvents().contactRegained(); });
        step([&] {
            const QByteArray text = HostProfile().ShortName + " NWM regained ZEK1 contact";
            const halvex::OwnRecord own("the record \"" + text + "\"");
            halvex::LogMessageToZEK1(9, 0, text, GetTransferFile(), 3);
        });
        step([] { SendTransferFile(); });
        s.HostContactLost = false;
        step([&] { s.Reach.ContactRegained(WhatWaitsForTheHost()); });
    }

    void poll(const QByteArray& text)
    {
        HostLinkState& s = HostLink();
        // An idle host takes the file still collecting records now: records
        // written while entries waited (a storm handled in one turn) would
        // otherwise wait for the regular hand-over.
        if (HostProfile().HandOverAtIdlePoll && s.HostRingWriteIndex == s.HostRingReadIndex)
            step([] { SendTransferFile(); });
        if (s.HostRingWriteIndex == s.HostRingReadIndex) {
            answer('+' + text);
            return;
        }
        startChecks();
        const QByteArray head = entryToShow();
        if (!head.isEmpty()) {
            const bool shownAgain = transmitLabel().Caption() == head;
            if (shownAgain && head == shownFoundWhole())
                checkAgainThoseFoundWhole();
            if (shownAgain && !step([&] { checkPassedOver(head); }))
                putBehind(head);
            // Each poll must change the text the host reads: entry, blank, entry.
            answer(shownAgain ? QByteArray() : head);
            return;
        }
        if (HostEntriesWaiting() == 0) {
            s.HostRingReadIndex = s.HostRingWriteIndex;
            FillHostRingFromOverflow();
        }
        answer('+' + text);
        if (HostProfile().BlankAfterCommands)
            blankReceiveLabel();
    }

    void acknowledgement(const QByteArray& text)
    {
        HostLinkState& s = HostLink();
        const QByteArray entry = text.mid(4);
        // An empty ring has no head to acknowledge: a bare "MAK:" must not
        // move the read index past the write index.
        const bool isHead = HostRingCount() > 0 && !entry.isEmpty() && entry == s.HostRing[s.HostRingReadIndex];
        if (isHead) {
            takeHead();
            if (entryOwnsFile(text))
                deleteTransferFile(text.mid(8));
        }
        blankReceiveLabel();
    }

    static void takeHead()
    {
        HostLinkState& s = HostLink();
        s.HostRing[s.HostRingReadIndex].clear();
        s.HostRingReadIndex = static_cast<qint16>((s.HostRingReadIndex + 1) % HostRingSize);
        FillHostRingFromOverflow();
    }

    // The host polled again without acknowledging the transfer file it was
    // shown: it may hold what the host cannot read (cut short by a power
    // cut, changed by another process while it waited), which would hold
    // it, and every entry behind it, for good. It goes on with its records
    // only; with none left, or with no file left at its name in a Temp
    // that is there (no host acknowledges a file it cannot find), it leaves
    // the ring. While Temp itself is out of reach, the file is only out of
    // sight: it keeps its place, and is read once Temp is back.
    static void checkPassedOver(const QByteArray& head)
    {
        const QByteArray path = head.mid(4);
        if (!head.startsWith("NTX:") || !IsOwnTransferFile(path))
            return;
        const QString file = rt::PathFromBytes(path);
        if (!rt::NameTaken(file)) {
            if (QFileInfo(QFileInfo(file).path()).isDir())
                leavesUnread(path);
            return;
        }
        if (!CheckTransferFileAgain("labDDERX_Change", path))
            leavesUnread(path);
    }

    // The head leaves the ring without the host reading its file: records
    // there that wait for the host after a failed sync are lost, and their
    // senders send them again.
    static void leavesUnread(const QByteArray& path)
    {
        takeHead();
        rt::Durability().NotRead(path);
    }

    // The entry to show, past slots left empty; empty when there is none.
    static QByteArray ringHead()
    {
        HostLinkState& s = HostLink();
        for (int skipped = 0; skipped < HostRingSize && s.HostRing[s.HostRingReadIndex].isEmpty(); ++skipped)
            s.HostRingReadIndex = static_cast<qint16>((s.HostRingReadIndex + 1) % HostRingSize);
        FillHostRingFromOverflow();
        return s.HostRing[s.HostRingReadIndex];
    }

    // A check that could not finish (on a full disk, say) leaves its entry
    // for later, behind every other one waiting: a file the host may not be
    // able to read holds none of them back meanwhile.
    static void putBehind(const QByteArray& head)
    {
        takeHead();
        QueueHostMessage(head);
    }

    // The entries whose check before their first showing could not finish.
    static QSet<QByteArray>& checksOwed()
    {
        static QSet<QByteArray> owed;
        return owed;
    }
    // The entries whose check is out on a sync thread, and those whose
    // check came back (Offer or Gone) until they are next at the head.
    static QSet<QByteArray>& checksOut()
    {
        static QSet<QByteArray> out;
        return out;
    }
    static QHash<QByteArray, CheckOutcome>& checked()
    {
        static QHash<QByteArray, CheckOutcome> done;
        return done;
    }

    // The entry shown last whose check before its showing found it whole.
    static QByteArray& shownFoundWhole()
    {
        static QByteArray entry;
        return entry;
    }

    enum class FirstShowing { Offer, Gone, Later };

    // A transfer file whose sync failed may read back otherwise than it was
    // written (zeros where the disk dropped what it failed to write): the
    // host would hold it, and every entry behind it, for polls. So it is
    // checked before the host first sees it, on a sync thread: the entry
    // waits behind the others meanwhile, and the polls are answered from
    // what is ready. What the host cannot read is set aside, and a file
    // with nothing left leaves the ring.
    FirstShowing firstShowing(const QByteArray& head) const
    {
        if (!head.startsWith("NTX:") || transmitLabel().Caption() == head)
            return FirstShowing::Offer;
        startCheck(head, true);
        if (const auto done = checked().constFind(head); done != checked().cend()) {
            const CheckOutcome outcome = *done;
            checked().erase(done);
            if (outcome == CheckOutcome::Gone)
                return FirstShowing::Gone;
            shownFoundWhole() = head;
            return FirstShowing::Offer;
        }
        return checksOut().contains(head) ? FirstShowing::Later : FirstShowing::Offer;
    }

    // Starts the check of the entry's file when its sync failed, or (owed)
    // when an earlier check could not finish. A file that memory still
    // holds as it was written, and nothing else, is found whole at once:
    // the host takes it at this very poll, not a poll later, and the
    // acknowledgements that wait for it leave as soon.
    static void startCheck(const QByteArray& entry, bool owed)
    {
        const QByteArray path = entry.mid(4);
        if (!entry.startsWith("NTX:") || checksOut().contains(entry) || checked().contains(entry)
            || (!rt::Durability().TakeSyncFailed(path) && !(owed && checksOwed().remove(entry))))
            return;
        if (rt::Durability().HeldAsWritten(path)) {
            checked().insert(entry, CheckOutcome::Offer);
            return;
        }
        const QByteArray head = entry;
        checksOut().insert(head);
        CheckTransferFileOffTheLoop("labDDERX_Change", path,
                                    [head](CheckOutcome outcome, const std::optional<rt::RuntimeError>& failure) {
                                        checksOut().remove(head);
                                        if (outcome != CheckOutcome::Failed) {
                                            checked().insert(head, outcome);
                                            return;
                                        }
                                        // Tried again at its next turn.
                                        checksOwed().insert(head);
                                        HostCommandContext context;
                                        context.errorStep = HostProfile().InitialErrorStep;
                                        context.Step([&] { throw *failure; });
                                    });
    }

    // The checks of the files in the ring whose sync failed start at once,
    // not when each is next to show: a file checked at the head would go
    // behind the others, and its replies, which leave in order, with it.
    // One that could not finish is tried again at its turn only.
    static void startChecks()
    {
        const HostLinkState& s = HostLink();
        for (int i = s.HostRingReadIndex; i != s.HostRingWriteIndex; i = (i + 1) % HostRingSize)
            startCheck(s.HostRing[i], false);
    }

    // The host held a file its check had found whole: the system dropped
    // pages whose write-back failed since, and the files behind it checked
    // whole before that may read as zeros now too. So those are checked
    // again, all at once, rather than each costing the host its polls at
    // its turn.
    static void checkAgainThoseFoundWhole()
    {
        for (auto done = checked().begin(); done != checked().end();) {
            if (*done != CheckOutcome::Offer) {
                ++done;
                continue;
            }
            const QByteArray entry = done.key();
            done = checked().erase(done);
            checksOwed().insert(entry);
            startCheck(entry, true);
        }
    }

    // The entry to show now: the ring's head, past the files that leave at
    // their first showing and those whose check waits, each looked at once;
    // empty when none is left to show.
    QByteArray entryToShow() const
    {
        for (qsizetype left = HostEntriesWaiting(); left > 0; --left) {
            const QByteArray head = ringHead();
            if (head.isEmpty())
                return {};
            switch (firstShowing(head)) {
            case FirstShowing::Offer: return head;
            case FirstShowing::Gone: leavesUnread(head.mid(4)); break;
            case FirstShowing::Later: putBehind(head); break;
            }
        }
        return {};
    }

    static bool entryOwnsFile(const QByteArray& text)
    {
        const QByteArray& marker = HostProfile().KeepFileMarker;
        return text.mid(4, 3) != "RSA" && (marker.isEmpty() || !text.contains(marker));
    }

    // The host's acknowledgement echoes a text it was shown; whatever it
    // holds, only one of our own transfer files (in \Temp, with our
    // extension) is ever deleted, never another file the text may name.
    // The host has read it: its records are safe without a sync.
    static void deleteTransferFile(const QByteArray& path)
    {
        if (!IsOwnTransferFile(path))
            return;
        rt::Durability().HostAcknowledged(path);
        TransferFileAcknowledged(path);
        DeleteFileIfExists(path);
    }

    void commandFile(const QByteArray& text) { HostCommandFiles::Add(text, context_); }

    void fourCharacterCommand()
    {
        const HostDispatchProfile& p = HostProfile();
        const QByteArray prefix = receiveLabel().Caption().left(4);
        const QByteArray argument = receiveLabel().Caption().mid(4);
        if (prefix == "NWM:") {
            if (!nwmVerb(argument))
                return;
        } else if (p.ProgramPrefixes.contains(prefix)) {
            // A command whose hook fails was still one of the program's.
            bool known = static_cast<bool>(p.OnProgramCommand);
            const rt::StakeCollector written;
            if (p.OnProgramCommand)
                step([&] { known = p.OnProgramCommand(context_, prefix, argument); });
            const rt::Stake stake = written.Collected();
            if (!known)
                step([] { LogUnknownHostText(receiveLabel().Caption()); });
            HeldReplies::Of(&receiveLabel()).Reply(receiveLabel().Caption(), stake, context_);
        } else if (prefix == "OPH:") {
            step([&] { HostLink().OperatorHandle = rt::ValInt32(argument); });
            replyWithLabel();
        } else if (prefix == "TMO:") {
            setHostTimeout(argument);
        } else if (prefix == "labD") {
            replyWithLabel();
        } else {
            if (p.OnUnknownCommand)
                step(p.OnUnknownCommand);
            step([] { LogUnknownHostText(receiveLabel().Caption()); });
            replyWithLabel();
        }
        if (p.BlankAfterCommands)
            blankReceiveLabel();
    }

    // The "NWM:" verbs; false when the handler ends without reply or blanking.
    bool nwmVerb(const QByteArray& verb)
    {
        const HostDispatchProfile& p = HostProfile();
        if (verb == "INIT") {
            step([] { OpenHostDDELink(); });
        } else if (verb == "END") {
            // An END the host left in its item ends every start at once: without
            // a word the operator would take the restart for a success.
            step([] { HostReachLog::HostEnds(receiveLabel().LinkItem, receiveLabel().CaptionCameWithLink()); });
            step([] { emit HostEvents().helpCloseRequested(); });
            runHook(p.CloseSecondaryWindows);
            // Answers already given (to the host, to peers) leave before the
            // program ends at once.
            pumpEvents();
            p.EndProgram();
            return false;
        } else if (verb == "TBSHOW") {
            runHook(p.ShowTestBox);
        } else if (verb == "TBHIDE") {
            runHook(p.UnloadTestBox);
        } else if (verb == "CLOSEALLWINDOWS") {
            runHook(p.CloseSecondaryWindows);
        } else if (verb == "SHOWHELP") {
            step([] { emit HostEvents().helpRequested(); });
        } else if (verb == "SHOWABOUT") {
            runHook(p.ShowAbout);
        } else if (verb == "ECHO") {
            step([] { EchoDemoInputs(); });
        } else {
            TraceHostText("cmd$:" + verb);
            const bool analogue = verb.split('|').first() == "DEVANALOGREQ";
            if (analogue && p.AnalogueRequestHandling == AnalogueRequest::Ignored)
                return false;
            if (analogue && p.AnalogueRequestHandling == AnalogueRequest::Hook) {
                if (p.OnAnalogueRequest)
                    step([&] { p.OnAnalogueRequest(context_, verb); });
            } else {
                step([] { LogUnknownHostText(receiveLabel().Caption()); });
            }
        }
        replyWithLabel();
        return true;
    }

    void setHostTimeout(const QByteArray& argument)
    {
        HostLinkState& s = HostLink();
        step([&] { s.HostTimeout = rt::ValInt16(argument); });
        s.HostTimeout = std::clamp(s.HostTimeout, MinHostTimeout, MaxHostTimeout);
        replyWithLabel();
        if (HostProfile().OnTimeoutSet)
            step(HostProfile().OnTimeoutSet);
    }

    void runHook(const std::function<void()>& hook) const
    {
        if (hook)
            step(hook);
    }

    HostCommandContext context_;
};
} // namespace

bool HostCommandContext::Step(const std::function<void()>& statement) const
{
    const HostDispatchProfile& p = HostProfile();
    if (p.StepErrorText)
        return ReportingGuard::WithText("DDERX~" + QByteArray::number(errorStep) + '~')(statement);
    return ReportingGuard("labDDERX_Change", Container::Form, p.MainWindowName.constData(), true)(statement);
}

HostDispatchProfile BrennorHostProfile()
{
    HostDispatchProfile p = commonRow();
    p.ShortName = "KVNNWM";
    p.ProgramPrefixes = {"KVN:"};
    p.MainWindowName = "frmBrennor";
    p.NodeName = "Brennor";
    p.AnalogueRequestHandling = AnalogueRequest::Hook;
    p.BlankAfterCommands = true;
    p.KeepFileMarker = "VQ7:DEVANALOG";
    p.HandOverAtIdlePoll = true;
    return p;
}

HostDispatchProfile MaivelHostProfile()
{
    HostDispatchProfile p = commonRow();
    p.ShortName = "EMLNWM";
    p.ProgramPrefixes = {"EMX:", "EML:"};
    p.MainWindowName = "frmMaivel";
    p.NodeName = "Maivel";
    p.AnalogueRequestHandling = AnalogueRequest::Ignored;
    p.StepErrorText = false;
    p.ShutdownFlagFile = "\\Temp\\co49430.qgf";
    p.Cap = SilenceCap::TimeoutPlusOne;
    return p;
}

HostDispatchProfile TandrelHostProfile()
{
    HostDispatchProfile p = commonRow();
    p.ShortName = "TCP v2 NWM";
    p.ProgramPrefixes = {"PXO:"};
    p.MainWindowName = "frmTandrel";
    p.NodeName = "TCP/IP Node v2";
    p.InitialErrorStep = 0;
    p.HandOverAtTick = false;
    p.TickErrorPrefixed = false;
    p.FaultCaptionHasVersion = false;
    return p;
}

HostDispatchProfile& HostProfile()
{
    static HostDispatchProfile profile = BrennorHostProfile();
    return profile;
}

void SetHostProfile(const HostDispatchProfile& profile) { HostProfile() = profile; }

void AttachHostLabels(QWidget* mainWindow, DdeClientLabel* labDDERX, Label* labDDETX)
{
    HostLinkState& s = HostLink();
    s.MainWindow = mainWindow;
    s.labDDERX = labDDERX;
    s.labDDETX = labDDETX;
    labDDERX->SetTransmitLabel(labDDETX);
    HostCommandFiles::AttachTo(labDDERX);
    QObject::connect(labDDERX, &Label::Change, labDDERX, [] { labDDERX_Change(); });
    QObject::connect(labDDETX, &Label::Change, labDDETX, [] { labDDETX_Change(); });
    QObject::connect(labDDERX, &DdeClientLabel::LinkFault, labDDERX, [](const QByteArray& description) {
        ReportingGuard::WithText(description)([] { rt::Raise(rt::ErrBadRecord); });
    });
    QObject::connect(labDDERX, &DdeClientLabel::HostReach, labDDERX, [](const QString& socket, const QByteArray& problem) {
        HostLink().Reach.Report(socket, problem);
    });
    QObject::connect(labDDERX, &DdeClientLabel::Linked, labDDERX, [](const QString& socket, const QByteArray& item) {
        HostLink().Reach.Linked(socket, item);
    });
}

void labDDERX_Change() { HostTextHandler().Run(); }

void TraceHostText(const QByteArray& line)
{
    if (HostProfile().Trace)
        HostProfile().Trace(line);
}

void labDDETX_Change()
{
    Label& tx = transmitLabel();
    if (tx.Caption() != "NWM:INIT")
        return;
    const ReportingGuard guard("labDDETX_Change", Container::Form, HostProfile().MainWindowName.constData(), true);
    guard([&] { tx.SetCaption({}); });
    // The host reads the emptied text on the old link before it is made again.
    pumpEvents();
    guard([] { OpenHostDDELink(); });
    guard([&] { tx.SetCaption({}); });
}

bool IsOwnTransferFile(const QByteArray& path)
{
    const QString name = rt::PathFromBytes(path);
    if (!QDir::isAbsolutePath(name))
        return false;
    const QFileInfo file(QDir::cleanPath(name));
    const QString temp = QDir::cleanPath(rt::ResolvePath("\\Temp"));
    return file.absolutePath() == temp
        && file.suffix().compare(rt::PathFromBytes(Program().transferExtension), Qt::CaseInsensitive) == 0;
}

void LogUnknownHostText(const QByteArray& text)
{
    halvex::LogMessageToZEK1(10, 0, "??[" + HostProfile().ShortName + "] From ZEK1: " + text, GetTransferFile(),
                             HostLink().OperatorHandle);
}
