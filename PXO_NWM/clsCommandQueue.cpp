/*
 * Holds the frames sent to nodes in the order they were queued, and finds each one by the
 * five-digit key of its identifier through a linear search. Add wraps a body into a frame; the
 * sockets read an entry's address and frame by key and stamp its send time. A reply or the prune
 * pass removes the entry. A successful Add, removal or pruning pass calls changed, which, while
 * KeptInFile is set, saves the whole queue text through the KeptFile. LoadFromFile reads that text
 * back at start-up.
 */
#include "PXO_NWM/clsCommandQueue.h"

#include "PXO_NWM/PXOFrame.h"
#include "PXO_NWM/PXOLogs.h"
#include "PXO_NWM/PXOUndelivered.h"
#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "common/IrregularFiles.h"
#include "common/NwmSubs.h"
#include "platform/hostlink/HostLinkCodec.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Format.h"
#include "platform/runtime/NoFollowFiles.h"
#include "platform/runtime/Paths.h"
#include "platform/runtime/RuntimeError.h"

#include <QFile>

namespace {
// Errors raised inside the guard are reported under this procedure and class name, and the guard
// then returns false.
ReportingGuard guardOf(const char* procedure)
{
    return ReportingGuard(procedure, Container::ClassModule, "clsCommandQueue");
}

// The collection's own failure for a key that is already there.
constexpr int ErrKeyTaken = 457;

// The queue file: this line, then one line per entry (key, address, time
// queued in seconds since 1970, frame).
constexpr char FileHeader[] = "PXOCMDQ 1";
// The four fields are key, address, seconds and frame; on load, a line with any other field count
// is skipped.
constexpr qsizetype FileFields = 4;

// A queued frame is STX, the five-digit field, the identifier, the body,
// a space and ETX.
constexpr qsizetype BodyStart = 11;
// BodyStart is STX (1), plus the five-digit field (5), plus the five-character identifier (5),
// which makes 11. BodyEnd covers the trailing space and ETX.
constexpr qsizetype BodyEnd = 2;

QByteArray described(const clsCommandData& entry)
{
    return "frame " + clsCommandQueue::KeyOf(entry.MessageID) + " \"" + MakeStringSafe(entry.Data) + "\" for "
        + entry.Destination;
}

// Handed to the KeptFile so that its failure and landing lines reach the error file uncut.
void say(const QByteArray& line) { LogMessageToErrorFile(line, LineLimit::None); }
} // namespace

// The content callback builds the text from entries_ on every call, so a write tried again later
// carries every change made since.
clsCommandQueue::clsCommandQueue()
    : file_({"SaveToFile", CommandQueueFile,
             "The frames wait in the program meanwhile, and the host's command that queued each is answered only "
             "once it is in place",
             "", "no frame, only the queue's last change"},
            [this] { return rt::KeptFile::Content{rt::ResolvePath(CommandQueueFile), fileText(), std::nullopt}; },
            say)
{
}

clsCommandQueue& CommandQueue()
{
    static clsCommandQueue queue;
    return queue;
}

// Identifier 42 gives "00042"; every lookup compares keys in this form.
QByteArray clsCommandQueue::KeyOf(qint32 id) { return rt::Format(id, "00000"); }

qsizetype clsCommandQueue::indexOf(const QByteArray& key) const
{
    for (qsizetype i = 0; i < entries_.size(); ++i) {
        if (KeyOf(entries_[i].MessageID) == key)
            return i;
    }
    return -1;
}

qsizetype clsCommandQueue::requireIndex(const QByteArray& key) const
{
    const qsizetype at = indexOf(key);
    // The raise is caught by the caller's guard, so for an unknown key the getters return "",
    // RemoveAckedMessage returns false and the send time is left untouched.
    if (at < 0)
        rt::Raise(rt::ErrInvalidCall);
    return at;
}

QByteArray clsCommandQueue::Add(const QByteArray& cData, const QByteArray& cDestination)
{
    QByteArray key;
    guardOf("Add")([&] {
        clsCommandData entry;
        entry.Destination = cDestination;
        entry.Time = rt::clock().Now();
        entry.MessageID = GetMessageID();
        entry.Data = pxo::MakeNewMessage(cData, entry.MessageID);
        if (indexOf(KeyOf(entry.MessageID)) >= 0)
            rt::Raise(ErrKeyTaken, "This key is already associated with an element of this collection");
        entries_.append(entry);
        key = KeyOf(entry.MessageID);
    });
    // key is set only as the guarded step's last action, so an empty key means some step failed
    // and nothing was appended.
    if (key.isEmpty()) {
        // The host took the command already: it must hear that it is lost.
        Undelivered().Add(NodeNamed(cData, cDestination), cData, "it could not be queued");
        Undelivered().FlushSoon();
        return key;
    }
    // The new entry is passed so the KeptFile can name this frame in its lines.
    changed(&entries_.last());
    return key;
}

bool clsCommandQueue::RemoveAckedMessage(const QByteArray& sKey)
{
    // No file write follows a failed removal, since the queue did not change.
    const bool removed = guardOf("RemoveAckedMessage")([&] { entries_.removeAt(requireIndex(sKey)); });
    if (removed)
        changed();
    return removed;
}

QByteArray clsCommandQueue::GetNextMsgForDestination(const QByteArray& sDestination) const
{
    for (const clsCommandData& entry : entries_) {
        if (entry.Destination == sDestination)
            return KeyOf(entry.MessageID);
    }
    return {};
}

void clsCommandQueue::PruneCommandQueue(qint16 iTimeout)
{
    const ReportingGuard guard = guardOf("PruneCommandQueue");
    // Whole seconds: an entry queued at 10:00:00.9 goes at the pass of 10:01:30.
    const qint64 cutOff = rt::clock().Now().toSecsSinceEpoch() - iTimeout;
    int removed = 0;
    for (qsizetype i = 0; i < entries_.size();) {
        const clsCommandData& entry = entries_[i];
        if (entry.Time.toSecsSinceEpoch() > cutOff) {
            ++i;
            continue;
        }
        // The report has its own guard, so a failure while logging still lets the entry be removed
        // below.
        guard([&] {
            // The host took the command long ago: its log hears that it
            // is lost, and the error file and the debug log keep the frame.
            const QByteArray line = "PruneCommandQueue: " + described(entry) + " expired unanswered after "
                + QByteArray::number(iTimeout) + " s and was dropped";
            LogMessageToErrorFile(line);
            LogMyStuff(line);
            // Stripping the frame's wrapper gives back the body Add was given, which NodeNamed and
            // CommandName parse.
            const QByteArray body = entry.Data.mid(BodyStart, entry.Data.size() - BodyStart - BodyEnd);
            const QByteArray within = " within " + QByteArray::number(iTimeout) + " s";
            // The reason follows the entry's state. If delivery was started, it is "no answer". If
            // it was never started and the entry came from the last run, it is "across a restart".
            // Otherwise it is "not sent".
            const QByteArray why = entry.SendTime.isValid() ? "no answer from the node" + within
                : entry.Restored ? "expired after " + QByteArray::number(iTimeout) + " s across a restart of Tandrel"
                                 : "not sent" + within;
            Undelivered().Add(NodeNamed(body, entry.Destination), body, why);
        });
        entries_.removeAt(i);
        ++removed;
    }
    if (removed > 0) {
        // The lines of one pass go out together, so a node's expired commands make one host-log
        // line for each reason.
        guard([] { Undelivered().Flush(); });
        LogMyStuff("Command queue pruned. Removed : " + QByteArray::number(removed));
        changed();
    }
}

QByteArray clsCommandQueue::GetQueueDestination(const QByteArray& sKey) const
{
    QByteArray destination;
    guardOf("GetQueueDestination")([&] { destination = entries_[requireIndex(sKey)].Destination; });
    return destination;
}

QByteArray clsCommandQueue::GetQueueData(const QByteArray& sKey) const
{
    QByteArray data;
    guardOf("GetQueueData")([&] { data = entries_[requireIndex(sKey)].Data; });
    return data;
}

void clsCommandQueue::SetQueueSendTime(const QByteArray& sKey)
{
    guardOf("SetQueueSendTime")([&] { entries_[requireIndex(sKey)].SendTime = rt::clock().Now(); });
}

QByteArray clsCommandQueue::NextWaitingDestination(const QSet<QByteArray>& busy) const
{
    QSet<QByteArray> seen;
    // seen lets only each address's oldest entry count. An address whose oldest frame was already
    // sent is passed over even when later frames for it are unsent.
    for (const clsCommandData& entry : entries_) {
        if (seen.contains(entry.Destination) || busy.contains(entry.Destination))
            continue;
        seen.insert(entry.Destination);
        if (!entry.SendTime.isValid())
            return entry.Destination;
    }
    return {};
}

void clsCommandQueue::changed(const clsCommandData* added)
{
    // While KeptInFile is clear, as during LoadFromFile, changes stay in memory only.
    if (KeptInFile)
        file_.Save(added ? QByteArrayList{described(*added)} : QByteArrayList{});
}

// The queue as it is now, which holds every change so far.
QByteArray clsCommandQueue::fileText() const
{
    QByteArray text = QByteArray(FileHeader) + '\n';
    for (const clsCommandData& entry : entries_)
        text += hostlink::EncodeLine({KeyOf(entry.MessageID), entry.Destination,
                                      QByteArray::number(entry.Time.toSecsSinceEpoch()), entry.Data});
    return text;
}

void clsCommandQueue::LoadFromFile()
{
    const QString path = rt::ResolvePath(CommandQueueFile);
    QByteArray text;
    // A queue rewritten a moment ago may not have taken its name yet.
    if (!(rt::NameTaken(path) || rt::FileExists(path))
        || NameIfNotRegular("clsCommandQueue.LoadFromFile", path, "no queued command is read from it")
        || !guardOf("LoadFromFile")([&] { text = rt::ReadWholeFile(path); }))
        return;
    const auto skip = [&](qsizetype line, const QByteArray& why) {
        LogMessageToErrorFile("clsCommandQueue.LoadFromFile: line " + QByteArray::number(line) + " of "
                              + QFile::encodeName(path) + " skipped: " + why);
    };
    // split returns at least one piece, so lines.first() exists even for an empty file, which then
    // fails the header check.
    const QList<QByteArray> lines = text.split('\n');
    if (lines.first() != FileHeader) {
        skip(1, "not a command queue file");
        return;
    }
    qsizetype loaded = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        QList<QByteArray> fields;
        QByteArray error;
        if (lines[i].isEmpty())
            continue;
        if (!hostlink::DecodeLine(lines[i], fields, error)) {
            skip(i + 1, error);
            continue;
        }
        bool idRead = false, timeRead = false;
        const int id = fields.value(0).toInt(&idRead);
        const qint64 queued = fields.value(2).toLongLong(&timeRead);
        // A line is skipped for a wrong field count, an identifier that is unreadable or outside 1
        // to LastMessageID, an unreadable time, an empty address, or a key already loaded. Of two
        // lines with one key, the first wins.
        if (fields.size() != FileFields || !idRead || id < 1 || id > LastMessageID || !timeRead
            || fields[1].isEmpty() || indexOf(KeyOf(id)) >= 0) {
            skip(i + 1, "not a queued command");
            continue;
        }
        // Restored is set and SendTime is left invalid, so NextWaitingDestination treats the entry
        // as never sent.
        entries_.append({fields[3], fields[1], qint16(id), QDateTime::fromSecsSinceEpoch(queued), {}, true});
        ++loaded;
    }
    // The counter is taken from the last entry in the list, not the largest identifier, and new
    // identifiers continue after it.
    if (!entries_.isEmpty())
        NwmSubs().messageCounter = entries_.last().MessageID;
    LogMyStuff("Command queue reloaded: " + QByteArray::number(loaded) + " command(s) kept from the last run");
}
