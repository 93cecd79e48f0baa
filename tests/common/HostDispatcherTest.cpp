/*
 * Checks how the dispatcher answers each text the host writes into the receive label `rx` (sent
 * through the fixture's `host`), judged by the reply left in the transmit label `tx`, the ring of
 * entries waiting for the host, the files those entries name, and the error file and host log.
 * Polls (`?n`) show the ring's head or answer `+` and the poll; `MAK:` acknowledgements remove the
 * head and may delete its transfer file; `MTX:` command files feed their records to the profile's
 * hook before the reply. `NWM:`, program, `OPH:` and `TMO:` texts run their verbs or hooks. The
 * Brennor, Maivel and Tandrel profiles change what is answered, blanked, logged or reported.
 */
#include "platform/durability/Replacements.h"
#include "HostConversationFixture.h"

#include "common/HostCommandFiles.h"
#include "common/windows/FormRoutines.h"
#include "common/windows/frmNWMHelp.h"
#include "platform/runtime/RuntimeError.h"
#include "platform/runtime/Paths.h"
#include "support/BackgroundReplacements.h"
#include "support/OrderedDiskSync.h"

#include <QFile>
#include <QTextBrowser>

namespace {
using HostDispatcherTest = HostConversationFixture;

// Returns words rather than a bool so that a failed comparison prints which state the file was in.
QByteArray fileOf(const QByteArray& path) { return QFile::exists(QString::fromLocal8Bit(path)) ? "exists" : "gone"; }
} // namespace

// The empty text writes no reply: `tx` still holds the answer to the poll sent before it.
TEST_F(HostDispatcherTest, AnEmptyTextOnlyResetsTheSilenceCount)
{
    // A nonzero count, so that a reset to zero shows.
    HostLink().HostSilenceCount = 42;
    host("?1");
    host("");
    EXPECT_EQ(HostLink().HostSilenceCount, 0);
    EXPECT_EQ(tx.Caption(), "+?1");
}

TEST_F(HostDispatcherTest, APollOfAnEmptyRingIsAnsweredWithPlusAndThePoll)
{
    host("?7");
    EXPECT_EQ(tx.Caption(), "+?7");
    // A poll is not blanked from the receive label, unlike acknowledgements and most commands
    // below.
    EXPECT_EQ(rx.Caption(), "?7") << "the receive label keeps the poll";
}

// Records written while entries waited stay in the file collecting them; a
// host that finds the ring empty takes that file at once in Brennor, not at
// the next regular hand-over.
TEST_F(HostDispatcherTest, APollOfAnEmptyRingTakesTheFileStillCollectingRecordsInBrennorOnly)
{
    // Each case sets whether the file holds a record and whether another entry waits, and states
    // the expected outcome in `handedOver`; only the Brennor case with records and an empty ring
    // expects a hand-over.
    struct Case {
        const char* name;
        HostDispatchProfile profile;
        bool records;     // the current file holds a record
        bool entryWaits;  // another entry waits in the ring
        bool handedOver;
    } cases[] = {
        {"Brennor, records, empty ring", BrennorHostProfile(), true, false, true},
        {"Brennor, no records", BrennorHostProfile(), false, false, false},
        {"Brennor, an entry waits", BrennorHostProfile(), true, true, false},
        {"Maivel", MaivelHostProfile(), true, false, false},
        {"Tandrel", TandrelHostProfile(), true, false, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh link state under its own profile, and `tx` is cleared so
        // that the caption checked is this case's own reply.
        UseProfile(c.profile);
        ResetHostLinkState();
        host("");
        tx.SetCaption({});
        if (c.entryWaits)
            QueueHostMessage("VQ7:NWMOFFSET");
        QByteArray file;
        if (c.records) {
            // Naming the transfer file creates nothing; the logged record is what makes it hold
            // data.
            file = GetTransferFile();
            halvex::LogMessageToZEK1(9, 0, "record", file, 3);
        }
        host("?1");
        // Expected reply: the handed-over file's entry, else the waiting entry as the ring's head,
        // else the empty-ring answer `+?1`.
        const QByteArray shown = c.handedOver ? "NTX:" + file : QByteArray(c.entryWaits ? "VQ7:NWMOFFSET" : "+?1");
        EXPECT_EQ(tx.Caption(), shown) << c.name;
        // A handed-over file is no longer current, so the next record starts a new one; otherwise
        // the file keeps collecting.
        EXPECT_EQ(HostLink().TransferFile, c.handedOver ? QByteArray() : file) << c.name;
        // One entry stays in the ring either way it is occupied: the file's own new entry or the
        // entry that already waited.
        EXPECT_EQ(HostRingCount(), c.handedOver || c.entryWaits ? 1 : 0) << c.name;
    }
}

// The same head alternates between shown and blank on consecutive polls, and only an
// acknowledgement of its exact text removes it.
TEST_F(HostDispatcherTest, AnEntryIsShownBlankedShownAgainThenAcknowledgedAndItsFileDeleted)
{
    // Leaves the file's `NTX:` entry at the ring's head, as the next poll shows.
    const QByteArray file = handOverTransferFile();
    const QByteArray entry = "NTX:" + file;
    host("?1");
    EXPECT_EQ(tx.Caption(), entry);
    host("?2");
    EXPECT_EQ(tx.Caption(), "");
    host("?3");
    EXPECT_EQ(tx.Caption(), entry);
    EXPECT_EQ(HostRingCount(), 1) << "a poll never moves the head";

    // The acknowledgement carries the entry's full text, prefix included.
    host("MAK:" + entry);
    EXPECT_EQ(HostRingCount(), 0);
    EXPECT_EQ(fileOf(file), "gone");
    EXPECT_EQ(rx.Caption(), "") << "an acknowledgement is blanked";
    EXPECT_EQ(tx.Caption(), entry) << "and gets no reply";
    // With the ring now empty, the next poll gets the `+` answer again.
    host("?4");
    EXPECT_EQ(tx.Caption(), "+?4");
}

// `RSA:` and `VQ7:` entries leave the ring when acknowledged, but a path inside them is never
// deleted; only `NTX:` entries lead to deletion.
TEST_F(HostDispatcherTest, AcknowledgedNoticesAndResetEntriesKeepTheirFiles)
{
    folder.write("Temp/keep.txt", "x");
    const QByteArray path = folder.file("Temp/keep.txt").toLocal8Bit();
    // Each entry is queued and acknowledged on its own, so the ring is empty again before the next
    // one.
    for (const QByteArray& entry : QByteArrayList{"RSA:" + path, "VQ7:DEVANALOG|" + path, "VQ7:NWMOFFSET"}) {
        QueueHostMessage(entry);
        host("MAK:" + entry);
        EXPECT_EQ(HostRingCount(), 0) << entry.constData();
        EXPECT_EQ(fileOf(path), "exists") << entry.constData();
    }
}

// The acknowledgement differs from the head by one trailing character, so the head and its file
// stay, yet the text is still blanked and gets no reply.
TEST_F(HostDispatcherTest, AnAcknowledgementOfAnotherTextRemovesNothing)
{
    const QByteArray file = handOverTransferFile();
    host("MAK:NTX:" + file + "x");
    EXPECT_EQ(HostRingCount(), 1);
    EXPECT_EQ(fileOf(file), "exists");
    EXPECT_EQ(rx.Caption(), "");
    EXPECT_EQ(tx.Caption(), "");
}

// Read and write indices both at 63 put the queued entry in the last slot; acknowledging it moves
// the read index to 0, not 64, so the indices wrap modulo 64.
TEST_F(HostDispatcherTest, AcknowledgingSlot63WrapsTheHeadToSlotZero)
{
    HostLink().HostRingReadIndex = HostLink().HostRingWriteIndex = 63;
    QueueHostMessage("VQ7:NWMOFFSET");
    host("MAK:VQ7:NWMOFFSET");
    EXPECT_EQ(HostLink().HostRingReadIndex, 0);
    EXPECT_EQ(HostRingCount(), 0);
}

// Bare acknowledgements of an empty ring must not move the read index past the write index.
TEST_F(HostDispatcherTest, ABareAcknowledgementOfAnEmptyRingLeavesTheRingEmpty)
{
    host("MAK:");
    host("MAK");
    EXPECT_EQ(HostRingCount(), 0);
    EXPECT_EQ(HostLink().HostRingReadIndex, 0);
}

// Seventy texts overflow the ring; each poll shows the next text and is acknowledged, and texts
// from the overflow move into slots as they free.
TEST_F(HostDispatcherTest, EveryQueuedTextReachesTheHostInOrderEvenPastAFullRing)
{
    for (int i = 1; i <= 70; ++i)
        QueueHostMessage("VQ7:" + QByteArray::number(i));
    QByteArrayList received;
    // 71 replies means 70 texts plus one empty-ring answer; the cap of 100 polls ends the loop if
    // texts go missing.
    for (int poll = 1; poll <= 100 && received.size() < 71; ++poll) {
        host("?" + QByteArray::number(poll));
        received << tx.Caption();
        // A `+` reply is the empty-ring answer and gets no acknowledgement.
        if (!tx.Caption().startsWith('+'))
            host("MAK:" + tx.Caption());
    }
    ASSERT_EQ(received.size(), 71);
    for (int i = 1; i <= 70; ++i)
        EXPECT_EQ(received[i - 1], "VQ7:" + QByteArray::number(i));
    EXPECT_TRUE(received.last().startsWith('+'));
}

TEST_F(HostDispatcherTest, CommandFileRecordsReachTheProgramsHookThenTheReply)
{
    // The hook records each record's action field (`dat[8]`) and the reply standing while it runs,
    // and checks the default error step 999 and a 64-byte text buffer.
    HostDispatchProfile p = HostProfile();
    QList<qint32> actions;
    QByteArrayList replyDuringHook;
    p.OnCommandRecord = [&](HostCommandContext& ctx, halvex::DatArray& dat, QByteArray& text64, QByteArray&,
                            QByteArray&) {
        actions << dat[8];
        replyDuringHook << tx.Caption();
        EXPECT_EQ(ctx.errorStep, 999);
        EXPECT_EQ(text64.size(), 64);
    };
    SetHostProfile(p);
    halvex::CommandRecord first, second;
    // Actions 4 and 11 must reach the hook in the file's order.
    first.dat[8] = 4;
    second.dat[8] = 11;
    const QString path = folder.file("Temp/cmd1.dat");
    halvex::WriteCommandFile(path, {first, second});
    // The file is written through background replacement; settling waits up to ten seconds so that
    // the whole file is on disk before the host names it.
    ASSERT_TRUE(rt::InFlightReplacements().Settle(std::chrono::seconds(10))); // the host's file is whole

    const QByteArray text = "MTX:" + path.toLocal8Bit();
    host(text);
    EXPECT_EQ(actions, (QList<qint32>{4, 11}));
    // `tx` is empty during both records: the reply is written only after the last one.
    EXPECT_EQ(replyDuringHook, (QByteArrayList{"", ""}));
    EXPECT_EQ(tx.Caption(), "NAK:" + text);
    EXPECT_EQ(rx.Caption(), text) << "a command file is not blanked";
    EXPECT_TRUE(QFile::exists(path)) << "the host's command file stays";
}

// An empty file and a missing one are both still answered; only the missing one writes an error
// line.
TEST_F(HostDispatcherTest, AnUnreadableCommandFileIsLoggedAndStillAnswered)
{
    folder.write("Temp/empty.dat", "");
    for (const QByteArray& name : {QByteArray("empty.dat"), QByteArray("missing.dat")}) {
        const QByteArray text = "MTX:" + folder.file("Temp/" + name).toLocal8Bit();
        host(text);
        EXPECT_EQ(tx.Caption(), "NAK:" + text);
    }
    // The error line carries code 53, the path and the dispatcher's default step 999.
    EXPECT_TRUE(errorFile().contains(" : 53 File not found: " + folder.file("Temp/missing.dat").toLocal8Bit()
                                     + " - DDERX~999~ - 2/1/45\r\n"))
        << errorFile().constData();
    // A single line in the file shows the empty command file logged nothing.
    EXPECT_EQ(errorFile().count('\n'), 1);
}

// --- long command files ------------------------------------------------------

struct CommandFileWorkTest : HostConversationFixture {
    // Installs a record hook that keeps each action and then runs `onRecord` if set, and collects
    // every caption `tx` takes, so that replies overwritten before a check are still seen.
    CommandFileWorkTest()
    {
        HostDispatchProfile p = HostProfile();
        p.OnCommandRecord = [this](HostCommandContext&, halvex::DatArray& dat, QByteArray&, QByteArray&, QByteArray&) {
            actions << dat[8];
            if (onRecord)
                onRecord();
        };
        SetHostProfile(p);
        QObject::connect(&tx, &Label::Change, &tx, [this] { answers << tx.Caption(); });
    }
    // The "MTX" text of a command file whose records carry these actions.
    QByteArray commandFile(const QString& name, const QList<qint32>& recordActions)
    {
        QList<halvex::CommandRecord> records;
        for (const qint32 action : recordActions) {
            halvex::CommandRecord r;
            r.dat[8] = action;
            records << r;
        }
        // Files go in Temp; the returned text is `MTX:` followed by the local path.
        const QString path = folder.file("Temp/" + name);
        halvex::WriteCommandFile(path, records);
        return "MTX:" + path.toLocal8Bit();
    }
    // Inclusive range: `count(1, 3)` gives 1, 2, 3.
    static QList<qint32> count(qint32 from, qint32 to)
    {
        QList<qint32> out;
        for (qint32 i = from; i <= to; ++i)
            out << i;
        return out;
    }

    // The action field of each record in the order the hook got it.
    QList<qint32> actions;
    std::function<void()> onRecord;
    QByteArrayList answers; // every text of the transmit label, in order
};

// What the file held when its text came is what is worked through: the host
// may remove it meanwhile.
TEST_F(CommandFileWorkTest, AFileIsReadOnceWhenItsTextArrives)
{
    const QByteArray text = commandFile("cmd.dat", {4, 11, 12});
    // The first record deletes the file; `mid(4)` strips `MTX:` to get its path.
    onRecord = [&] { QFile::remove(QString::fromLocal8Bit(text.mid(4))); };
    host(text);
    // All three actions still arrive and nothing is logged, so the records come from the contents
    // read when the text arrived.
    EXPECT_EQ(actions, (QList<qint32>{4, 11, 12}));
    EXPECT_EQ(answers, QByteArrayList{"NAK:" + text});
    EXPECT_EQ(errorFile(), "");
}

// A long file is worked through a slice at a time: between slices the
// host's texts are served (a poll is answered, a second file waits behind
// the first), and each file's reply follows its own last record.
TEST_F(CommandFileWorkTest, ALongFileLetsOtherWorkRunBetweenItsSlices)
{
    // Three full slices plus one record, so the file takes four slices, the last holding a single
    // record.
    const qint32 records = 3 * HostCommandFiles::RecordsPerSlice + 1;
    const QByteArray first = commandFile("long.dat", count(1, records));
    const QByteArray second = commandFile("short.dat", {-1, -2});
    host(first);
    // Some records must be left when `host` returns, or slices never yield to other work.
    EXPECT_LT(actions.size(), records) << "the whole file was worked through inside one handler";
    host("?7");
    host(second);
    // `waitFor` keeps events running until the second file's reply appears.
    ASSERT_TRUE(waitFor([&] { return answers.contains("NAK:" + second); })) << answers.join('\n').constData();
    EXPECT_EQ(actions, count(1, records) + QList<qint32>({-1, -2}));
    // The poll is answered first, between slices, and each file's reply follows its own last
    // record, in arrival order.
    EXPECT_EQ(answers, (QByteArrayList{"+?7", "NAK:" + first, "NAK:" + second}));
    EXPECT_EQ(errorFile(), "");
}

// Nothing is dropped silently: a program that ends in the middle of a file
// names the records it did not handle, and the host had no reply for it.
TEST_F(CommandFileWorkTest, AProgramEndingInTheMiddleOfAFileNamesTheRecordsLeft)
{
    // Exactly three slices; only the first is handled inside the call that delivers the text.
    const qint32 records = 3 * HostCommandFiles::RecordsPerSlice;
    const QByteArray text = commandFile("long.dat", count(1, records));
    {
        // Labels local to this block: the text is delivered through them, and leaving the block
        // destroys them before the later slices run.
        DdeClientLabel endingRx;
        Label endingTx;
        AttachHostLabels(nullptr, &endingRx, &endingTx);
        endingRx.SetCaption(text);
        // No reply is written before the file is finished.
        EXPECT_EQ(endingTx.Caption(), "");
    }
    // Points the link back at the fixture's labels so that later calls do not reach the destroyed
    // ones.
    AttachHostLabels(nullptr, &rx, &tx);
    // The line names records from one past the first slice up to the last, matching what the first
    // slice handled.
    EXPECT_TRUE(errorFile().contains(text + " not finished: records "
                                     + QByteArray::number(HostCommandFiles::RecordsPerSlice + 1) + " to "
                                     + QByteArray::number(records) + " were not handled when the program ended"))
        << errorFile().constData();
}

// A file's reply stands for what its records wrote (Tandrel's command
// queue, replaced whole in the background): the host is answered only once
// that file is in place on disk, and a file behind it waits for its turn.
TEST_F(CommandFileWorkTest, AFileIsAnsweredOnlyOnceWhatItsRecordsWroteIsInPlace)
{
    const QByteArray first = commandFile("cmd.dat", {4});
    const QByteArray second = commandFile("next.dat", {5});
    // The replacement writes run in the background while the disk's syncs are held.
    const BackgroundReplacements background;
    OrderedDiskSync disk;
    const QString queue = folder.file("Temp/queue.dat");
    // Each record replaces the queue file whole, holding the record's action.
    onRecord = [&] { rt::WriteFileAtomically(queue, "queued " + QByteArray::number(actions.last())); };
    disk.Hold();
    host(first);
    host(second);
    // Continues once the first record's write waits on the held disk.
    ASSERT_TRUE(waitFor([&] { return disk.Waiting() > 0; }));
    // Gives any early reply or a start on the second file time to show; neither may happen.
    PumpFor(200);
    EXPECT_EQ(actions, QList<qint32>{4});
    EXPECT_EQ(answers, QByteArrayList{});
    EXPECT_FALSE(QFile::exists(queue));

    disk.Release();
    // After release both replies arrive, in order, and the second file's record has overwritten
    // the queue with `queued 5`.
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2; })) << answers.join('\n').constData();
    EXPECT_EQ(answers, (QByteArrayList{"NAK:" + first, "NAK:" + second}));
    EXPECT_EQ(actions, (QList<qint32>{4, 5}));
    EXPECT_EQ(folder.read("Temp/queue.dat"), "queued 5");
    // Lets every background replacement finish before the test ends.
    ASSERT_TRUE(rt::InFlightReplacements().Settle(std::chrono::milliseconds(WaitMs(10000))));
}

// A file whose records' writes were lost gets no answer, as a program
// command's does not: the host sends it again; the file behind it is
// answered in its turn.
TEST_F(CommandFileWorkTest, AFileWhoseRecordsWritesAreLostIsNotAnsweredSoTheHostSendsItAgain)
{
    // One progress object is shared by the stake and the test, which later marks its write lost.
    const auto written = std::make_shared<rt::SyncProgress>();
    const QByteArray lost = commandFile("lost.dat", {4});
    const QByteArray next = commandFile("next.dat", {5});
    onRecord = [&] {
        // Only the first file's record stakes a pending write; the second's reply depends on
        // nothing.
        if (actions.last() == 4)
            rt::StakeCollector::Current()->Add({written, 1});
    };
    host(lost);
    host(next);
    // The second file's reply waits behind the first, whose write is neither safe nor lost yet.
    EXPECT_EQ(answers, QByteArrayList{});

    written->lost = true;
    // Tells durability to look at its parts again, so the lost write is seen and the first file's
    // reply is dropped.
    rt::Durability().PartsChanged();
    ASSERT_TRUE(waitFor([&] { return answers.contains("NAK:" + next); })) << answers.join('\n').constData();
    EXPECT_EQ(answers, QByteArrayList{"NAK:" + next});
    EXPECT_EQ(actions, (QList<qint32>{4, 5}));
}

TEST_F(HostDispatcherTest, CommonVerbsRunTheirWindowsAndAreAnsweredAndBlanked)
{
    struct Case {
        QByteArray verb;
        QByteArrayList calls;
    };
    // Each verb lists the window routines it must call, in order; an empty list means none.
    const Case cases[] = {
        {"INIT", {}},
        {"TBSHOW", {"ShowTestBox"}},
        {"TBHIDE", {"UnloadTestBox"}},
        {"CLOSEALLWINDOWS", {"CloseSecondaryWindows"}},
        {"SHOWHELP", {}},
        {"SHOWABOUT", {"ShowAbout"}},
        {"ECHO", {}},
        {"labDDETX", {}},
    };
    for (const Case& c : cases) {
        calls.clear();
        // `labDDETX` is sent bare, without the `NWM:` prefix.
        const QByteArray text = c.verb == "labDDETX" ? c.verb : "NWM:" + c.verb;
        host(text);
        EXPECT_EQ(calls, c.calls) << text.constData();
        EXPECT_EQ(tx.Caption(), "NAK:" + text);
        EXPECT_EQ(rx.Caption(), "") << text.constData();
    }
    // Known verbs are neither logged to the host nor reported as errors.
    EXPECT_TRUE(hostLog().isEmpty());
    EXPECT_TRUE(errorFile().isEmpty()) << errorFile().constData();
}

// `END` calls the program's end once, closes secondary windows and writes no reply; the received
// text stays.
TEST_F(HostDispatcherTest, EndClosesTheWindowsAndEndsWithoutReply)
{
    host("NWM:END");
    EXPECT_EQ(programEnds, 1);
    EXPECT_EQ(calls, QByteArrayList{"CloseSecondaryWindows"});
    EXPECT_EQ(tx.Caption(), "");
    EXPECT_EQ(rx.Caption(), "NWM:END");
}

// The program's own help page, shown by SHOWHELP and closed with the
// program: nothing outside the program is needed to read it.
TEST_F(HostDispatcherTest, ShowHelpShowsTheProgramsPageAndEndClosesIt)
{
    // The help hooks supply the window title and page; the page is cleared at the end so that no
    // later test inherits it.
    FormHooks().helpTitle = "Brennor Help";
    FormHooks().helpPage = "<h1>Brennor</h1><p>Links the host to KVN modules.</p>";
    host("NWM:SHOWHELP");
    // A second `SHOWHELP` must still leave the window shown with the program's page.
    host("NWM:SHOWHELP");
    frmNWMHelp* help = HelpWindow();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_EQ(help->windowTitle(), "Brennor Help");
    EXPECT_TRUE(help->txtPage->toPlainText().contains("Links the host to KVN modules."));
    EXPECT_EQ(tx.Caption(), "NAK:NWM:SHOWHELP");

    // Ending the program closes the help window.
    host("NWM:END");
    EXPECT_EQ(HelpWindow(), nullptr);
    FormHooks().helpPage.clear();
}

TEST_F(HostDispatcherTest, UnknownTextsAreLoggedToTheHostAndAnswered)
{
    // Counts calls to the unknown-command hook, which only prefixes no handler knows should reach.
    int unknownCounted = 0;
    HostDispatchProfile p = HostProfile();
    p.OnUnknownCommand = [&] { ++unknownCounted; };
    SetHostProfile(p);
    HostLink().OperatorHandle = 5;
    // A bad verb, a lower-case prefix, a text too short for a prefix, and a known verb with a
    // trailing space: each is answered and blanked.
    for (const QByteArray text : {"NWM:HELLO", "nwm:INIT", "AB", "NWM:INIT "}) {
        host(text);
        EXPECT_EQ(tx.Caption(), "NAK:" + text);
        EXPECT_EQ(rx.Caption(), "");
    }
    const QList<halvex::LogRecord> log = hostLog();
    ASSERT_EQ(log.size(), 4);
    EXPECT_EQ(log[0], (halvex::LogRecord{10, 0, 5, "??[KVNNWM] From ZEK1: NWM:HELLO"}));
    EXPECT_EQ(log[2].text, "??[KVNNWM] From ZEK1: AB");
    // Only `nwm:INIT` and `AB` have unknown prefixes; the two `NWM:` texts are logged without
    // counting.
    EXPECT_EQ(unknownCounted, 2) << "only unknown prefixes count";
}

TEST_F(HostDispatcherTest, ProgramCommandsGoToTheHookAndUnknownOnesAreLogged)
{
    QByteArrayList seen;
    HostDispatchProfile p = HostProfile();
    // The hook gets the prefix with its colon and the argument apart; returning false marks the
    // command as unhandled, and only that one is logged.
    p.OnProgramCommand = [&](HostCommandContext&, const QByteArray& prefix, const QByteArray& argument) {
        seen << prefix + argument;
        return argument == "SETUPSHOW";
    };
    SetHostProfile(p);
    host("KVN:SETUPSHOW");
    EXPECT_EQ(tx.Caption(), "NAK:KVN:SETUPSHOW");
    host("KVN:SETUPHIDDEN");
    EXPECT_EQ(tx.Caption(), "NAK:KVN:SETUPHIDDEN");
    EXPECT_EQ(seen, (QByteArrayList{"KVN:SETUPSHOW", "KVN:SETUPHIDDEN"}));
    EXPECT_EQ(hostLogTexts(), QByteArrayList{"??[KVNNWM] From ZEK1: KVN:SETUPHIDDEN"});
}

// A program command's answer stands on what its hook wrote (Maivel's
// e-mail queue): it leaves once that is in place, behind the answers
// that wait before it, and never when the write is lost, so that the host
// sends the command again.
TEST_F(HostDispatcherTest, AProgramCommandIsAnsweredOnlyOnceWhatItWroteIsInPlace)
{
    const auto queue = std::make_shared<rt::SyncProgress>();
    HostDispatchProfile p = HostProfile();
    // A `QUEUE` argument stakes the digit at its end as a number of writes on the shared progress:
    // `QUEUE1` needs 1, `QUEUE2` needs 2.
    p.OnProgramCommand = [&](HostCommandContext&, const QByteArray&, const QByteArray& argument) {
        rt::StakeCollector* written = rt::StakeCollector::Current();
        // A stake is added only while a collector is current.
        if (written && argument.startsWith("QUEUE"))
            written->Add({queue, quint64(argument.back() - '0')});
        return true;
    };
    SetHostProfile(p);
    QByteArrayList answers;
    const QObject listening;
    QObject::connect(&tx, &Label::Change, &listening, [&] { answers << tx.Caption(); });
    // Sets how many writes are safe and whether they are lost, then has durability look again.
    const auto inPlace = [&](quint64 writes, bool lost) {
        queue->safe = writes;
        queue->lost = lost;
        rt::Durability().PartsChanged();
    };

    host("KVN:QUEUE1");
    host("KVN:SHOW");
    PumpFor(100);
    EXPECT_EQ(answers, QByteArrayList{}) << "the answer behind waits too";
    // One safe write covers `QUEUE1`, so its answer leaves, followed by the one that waited behind
    // it.
    inPlace(1, false);
    ASSERT_TRUE(waitFor([&] { return answers.size() == 2; })) << answers.join('\n').constData();
    EXPECT_EQ(answers, (QByteArrayList{"NAK:KVN:QUEUE1", "NAK:KVN:SHOW"}));

    host("KVN:QUEUE2");
    host("KVN:HIDE");
    // One safe write does not cover `QUEUE2`'s two, and the loss drops its answer, letting `HIDE`
    // through.
    inPlace(1, true);
    ASSERT_TRUE(waitFor([&] { return answers.size() == 3; })) << answers.join('\n').constData();
    EXPECT_EQ(answers.last(), "NAK:KVN:HIDE") << "a lost write's answer is dropped";
    host("KVN:SHOW");
    EXPECT_EQ(answers.last(), "NAK:KVN:SHOW") << "nothing waits: the answer leaves at once";
}

TEST_F(HostDispatcherTest, OperatorHandleTakesTheLeadingNumber)
{
    // The handle is the text's leading number: `8 x` gives 8, and `abc`, with no number, gives 0.
    for (const auto& [text, handle] : {std::pair<QByteArray, qint32>{"OPH:17", 17}, {"OPH:8 x", 8}, {"OPH:abc", 0}}) {
        host(text);
        EXPECT_EQ(HostLink().OperatorHandle, handle) << text.constData();
        EXPECT_EQ(tx.Caption(), "NAK:" + text);
    }
}

TEST_F(HostDispatcherTest, TimeoutIsClampedAndRoundedHalfToEven)
{
    QByteArrayList replyWhenHookRan;
    HostDispatchProfile p = HostProfile();
    // The hook records the reply standing when it runs.
    p.OnTimeoutSet = [&] { replyWhenHookRan << tx.Caption(); };
    SetHostProfile(p);
    for (const auto& [argument, timeout] : {std::pair<QByteArray, qint16>{"5", 10}, {"abc", 10}, {"4000", 3600},
                                            {"30.5", 30}, {"179.6", 180}, {"99999", 180}}) {
        host("TMO:" + argument);
        EXPECT_EQ(HostLink().HostTimeout, timeout) << argument.constData();
        EXPECT_EQ(replyWhenHookRan.last(), "NAK:TMO:" + argument) << "the hook runs after the reply";
    }
    // The overflow is reported with code 6 and the default step 999.
    EXPECT_TRUE(errorFile().contains(" : 6 Overflow - DDERX~999~ - ")) << "a value beyond 16 bits keeps the old one";
}

TEST_F(HostDispatcherTest, BrennorsAnalogueRequestRunsItsHookWithItsOwnErrorSteps)
{
    QByteArray argument;
    HostDispatchProfile p = HostProfile();
    // The hook gets the text after `NWM:`; an error raised inside `Step` is reported with the step
    // current then (2, shown as `DDERX~2~`), and the hook goes on to set step 7.
    p.OnAnalogueRequest = [&](HostCommandContext& ctx, const QByteArray& arg) {
        argument = arg;
        ctx.errorStep = 2;
        ctx.Step([] { rt::Raise(rt::ErrTypeMismatch); });
        ctx.errorStep = 7;
    };
    SetHostProfile(p);
    host("NWM:DEVANALOGREQ|105|3|17|2");
    EXPECT_EQ(argument, "DEVANALOGREQ|105|3|17|2");
    EXPECT_TRUE(errorFile().contains(" : 13 Type mismatch - DDERX~2~ - ")) << errorFile().constData();
    // The request is still answered and blanked, and nothing reaches the host log.
    EXPECT_EQ(tx.Caption(), "NAK:NWM:DEVANALOGREQ|105|3|17|2");
    EXPECT_EQ(rx.Caption(), "");
    EXPECT_TRUE(hostLog().isEmpty());
}

TEST_F(HostDispatcherTest, MaivelIgnoresAnalogueRequestsAndKeepsTheReceivedText)
{
    QByteArrayList trace;
    HostDispatchProfile p = MaivelHostProfile();
    // Maivel's trace lines are captured to show the ignored request was seen.
    p.Trace = [&](const QByteArray& line) { trace << line; };
    UseProfile(p);
    host("NWM:DEVANALOGREQ|105|3");
    // Maivel gives no reply to the request and keeps it in the receive label.
    EXPECT_EQ(tx.Caption(), "");
    EXPECT_EQ(rx.Caption(), "NWM:DEVANALOGREQ|105|3");
    EXPECT_EQ(trace, QByteArrayList{"cmd$:DEVANALOGREQ|105|3"});
    EXPECT_TRUE(hostLog().isEmpty());

    // `EML:SETUPHIDE` is answered but logged as unhandled, and the received text stays.
    host("EML:SETUPHIDE");
    EXPECT_EQ(tx.Caption(), "NAK:EML:SETUPHIDE");
    EXPECT_EQ(rx.Caption(), "EML:SETUPHIDE") << "Maivel blanks only acknowledgements";
    host("NWM:TBHIDE");
    EXPECT_EQ(tx.Caption(), "NAK:NWM:TBHIDE");
    EXPECT_EQ(hostLogTexts(), QByteArrayList{"??[EMLNWM] From ZEK1: EML:SETUPHIDE"});
}

TEST_F(HostDispatcherTest, TandrelTreatsAnalogueRequestsAsUnknownAndReportsStepZero)
{
    // Under Tandrel the request is logged with its own tag and kept in the receive label, and a
    // later overflow reports step 0.
    UseProfile(TandrelHostProfile());
    host("NWM:DEVANALOGREQ|105|3|17|2");
    EXPECT_EQ(tx.Caption(), "NAK:NWM:DEVANALOGREQ|105|3|17|2");
    EXPECT_EQ(rx.Caption(), "NWM:DEVANALOGREQ|105|3|17|2");
    EXPECT_EQ(hostLogTexts(), QByteArrayList{"??[TCP v2 NWM] From ZEK1: NWM:DEVANALOGREQ|105|3|17|2"});
    host("TMO:99999");
    EXPECT_TRUE(errorFile().contains(" - DDERX~0~ - ")) << errorFile().constData();
}

TEST_F(HostDispatcherTest, MaivelReportsDispatcherFailuresInTheStandardForm)
{
    // Maivel reports the overflow with the named procedure and form instead of a step number.
    UseProfile(MaivelHostProfile());
    host("TMO:99999");
    EXPECT_TRUE(errorFile().contains(" : 6 Overflow - labDDERX_ChangeError 6 (Overflow) in procedure "
                                     "labDDERX_Change of Form frmMaivel - "))
        << errorFile().constData();
}

TEST_F(HostDispatcherTest, TheNextTextAfterALossRegainsContact)
{
    // Lost contact and a silence count of 75 are both cleared by the next text.
    HostLink().HostContactLost = true;
    HostLink().HostSilenceCount = 75;
    ShowFaultWindow();
    host("?1");
    EXPECT_FALSE(HostLink().HostContactLost);
    EXPECT_EQ(HostLink().HostSilenceCount, 0);
    EXPECT_EQ(FaultWindow(), nullptr);
    EXPECT_EQ(hostLogTexts(), QByteArrayList{"KVNNWM NWM regained ZEK1 contact"});
    // The regained-contact line is written into a transfer file and handed over at once, so the
    // poll that regained contact shows its entry.
    ASSERT_EQ(ringEntries().size(), 1) << "the line is handed over";
    EXPECT_TRUE(ringEntries().first().startsWith("NTX:"));
    EXPECT_EQ(tx.Caption(), ringEntries().first()) << "and the poll shows it";
}

TEST_F(HostDispatcherTest, InitWrittenIntoTheTransmitLabelRelinksAndLeavesItEmpty)
{
    // Writing `INIT` into `tx` tries a relink on channel 0 and then empties the label; with no
    // host present, the tries end in one beep.
    HostLink().NwmChannel = 0;
    tx.SetCaption("NWM:INIT");
    EXPECT_EQ(tx.Caption(), "");
    EXPECT_EQ(rx.LinkItem, "labDDETXZEK1(0)") << "a link was tried";
    EXPECT_EQ(sound.beeps, 1) << "no host here: five tries, one beep";
}

TEST_F(HostDispatcherTest, AnAcknowledgementDeletesOnlyOneOfTheProgramsOwnTransferFiles)
{
    // The files sit outside Temp, inside Temp with another extension, and inside Temp with a
    // lower-case extension.
    folder.write("Data/1.KVN", "x");
    folder.write("Temp/keep.txt", "x");
    folder.write("Temp/2.kvn", "x");
    const QByteArray temp = folder.file("Temp").toLocal8Bit();
    struct Case {
        QByteArray path;
        bool deleted;
    } cases[] = {{folder.file("Data/1.KVN").toLocal8Bit(), false},
                 {temp + "/../Data/1.KVN", false},
                 {temp + "/keep.txt", false},
                 {temp + "/2.kvn", true}};
    for (const Case& c : cases) {
        QueueHostMessage("NTX:" + c.path);
        host("MAK:NTX:" + c.path);
        EXPECT_EQ(HostRingCount(), 0) << c.path.constData();
        EXPECT_EQ(fileOf(c.path), c.deleted ? "gone" : "exists") << c.path.constData();
    }
}

// A transfer file waiting for the host (at the ring's head, or in its
// overflow behind a full ring) is offered again: handed over once more
// while it still collects records, or renewed as another process appends
// to it. The ring keeps one entry for it: the host reads it once, and no
// copy waits behind its acknowledgement for two polls and one of its own.
TEST_F(HostDispatcherTest, ATransferFileWaitsInTheRingOnceHoweverItIsOfferedAgain)
{
    // `handOver` hands the current file over again; `renewAsItGrew` appends bytes to the file, as
    // another process would, and then logs another record.
    const auto handOver = [](const QByteArray&) { SendTransferFile(); };
    const auto renewAsItGrew = [](const QByteArray& file) {
        QFile grown(QString::fromLocal8Bit(file));
        ASSERT_TRUE(grown.open(QIODevice::Append));
        grown.write("junk");
        grown.close();
        halvex::LogMessageToZEK1(9, 0, "next", GetTransferFile(), 3);
    };
    struct Case {
        const char* name;
        int textsBefore;
        std::function<void(const QByteArray& file)> offerAgain;
    } cases[] = {
        {"handed over at the head", 0, handOver},
        {"renewed at the head", 0, renewAsItGrew},
        {"renewed in the overflow", 70, renewAsItGrew},
    };
    for (const Case& c : cases) {
        ResetHostLinkState();
        // Seventy texts fill the ring, so the file's entry lands in the overflow behind them.
        for (int i = 1; i <= c.textsBefore; ++i)
            QueueHostMessage("VQ7:" + QByteArray::number(i));
        const QByteArray file = GetTransferFile();
        halvex::LogMessageToZEK1(9, 0, "record", file, 3);
        ASSERT_TRUE(QueueTransferFile(file)) << c.name; // as the re-queue at start does
        c.offerAgain(file);
        // However it is offered again, exactly one entry names the file.
        EXPECT_EQ(ringEntries().count("NTX:" + file), 1) << c.name;
    }
}

// The host acknowledged a file and it was deleted: offered again, nothing
// is queued (no host acknowledges a file it cannot find). A record written
// at its name afterwards makes it anew, and that file goes.
TEST_F(HostDispatcherTest, AnAcknowledgedTransferFileIsQueuedAgainOnlyWhenMadeAnew)
{
    const QByteArray file = handOverTransferFile();
    host("?1");
    host("MAK:NTX:" + file);
    ASSERT_EQ(fileOf(file), "gone");
    // The deleted file is not queued: no entry appears.
    EXPECT_FALSE(QueueTransferFile(file));
    EXPECT_EQ(ringEntries(), QByteArrayList{});

    // A record written at the same name makes the file again, and now it is queued.
    halvex::LogMessageToZEK1(9, 0, "late", file, 3);
    EXPECT_TRUE(QueueTransferFile(file));
    EXPECT_EQ(ringEntries(), QByteArrayList{"NTX:" + file});
}

// A head whose file is gone (deleted behind the program's back) leaves the
// ring once the host passes it over, instead of holding every entry behind
// it for good.
TEST_F(HostDispatcherTest, AHeadWhoseFileIsGoneLeavesTheRingWhenPassedOver)
{
    const QByteArray file = handOverTransferFile();
    // Queues the `VQ7:NWMOFFSET` notice behind the file's entry.
    QueueOffsetNotice();
    ASSERT_TRUE(QFile::remove(QString::fromLocal8Bit(file)));
    host("?1");
    // The entry is still shown once even though its file is gone.
    EXPECT_EQ(tx.Caption(), "NTX:" + file);
    host("?2");
    host("?3");
    // By the third poll the entry has left the ring and the notice is its head.
    EXPECT_EQ(tx.Caption(), "VQ7:NWMOFFSET");
    EXPECT_EQ(ringEntries(), QByteArrayList{"VQ7:NWMOFFSET"});
}
