/*
 * Keeps the transfer queue on disk through an rt::KeptFile and ties the deletion of taken control
 * files to that file landing. Of attaches a single KeptQueue to a queue as its direct QObject
 * child, made on first use. Keep hands the KeptFile a list of names to report and saves; each
 * write takes its text from the queue as it is at that moment. Hold records a control file under
 * the change after the present one, so callers Hold before the Keep that writes its entries. When
 * a change lands, landed runs the waiting callbacks and deletes each held control file that still
 * reads as taken.
 */
#include "sync/KeptQueue.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "platform/runtime/Paths.h"
#include "sync/ConfinedFiles.h"
#include "sync/ControlFiles.h"
#include "sync/claFtpTransfer.h"
#include "platform/profile/PrivateProfile.h"

#include <algorithm>

namespace {
QByteArray fileText(const TransferQueue& queue)
{
    QByteArray text;
    for (int i = 0; i < queue.Count(); ++i) {
        const claFtpTransfer& t = queue.Item(i);
        text += "[" + QByteArray::number(i + 1) + "]\r\nFileName=" + t.TransferFilename + "\r\nDestination="
                + t.DestinationIp + "\r\n";
    }
    return text;
}

// Said in the error file, each line of its own.
void say(const QByteArray& line)
{
    // SilentStep keeps a failure to log from throwing out of the KeptFile's reporting.
    SilentStep([&] { LogMessageToErrorFile(line, LineLimit::None); });
}
} // namespace

// The queue is the QObject parent, so Of can find this object among the queue's children and it is
// deleted with the queue.
KeptQueue::KeptQueue(TransferQueue& queue)
    : QObject(&queue), queue_(queue),
      file_({"KeepQueue", QueueFile, "The queue is in memory only meanwhile",
             "A control file kept is taken again at the next start", "no new transfer, only the queue's last change"},
            [this] {
                // The path is resolved and its folder made on every write, so a write after
                // \Sync\Temp went missing can still land.
                const QString path = rt::ResolvePath(QueueFile);
                rt::EnsureParentFolder(path);
                // The text is taken from queue_ when the write runs, so a retry writes the present
                // queue, not the one that failed.
                return rt::KeptFile::Content{ConfinedPath(path), fileText(queue_), std::nullopt};
            },
            say)
{
    file_.OnLanded([this](quint64 change) { landed(change); });
}

KeptQueue& KeptQueue::Of(TransferQueue& queue)
{
    // Only direct children are searched, so a KeptQueue under some other child of the queue is
    // never taken for this one.
    if (KeptQueue* kept = queue.findChild<KeptQueue*>(QString(), Qt::FindDirectChildrenOnly))
        return *kept;
    return *new KeptQueue(queue);
}

bool KeptQueue::Keep(const QByteArrayList& added)
{
    QByteArrayList named = added;
    // Only a file held since the last Save has a change above Changes(), so it is named once, with
    // the write meant to carry it.
    for (const Held& h : std::as_const(held_))
        if (h.change > file_.Changes())
            named << "the host's " + h.controlFile + ", kept until then";
    file_.Save(named);
    return !file_.Failing();
}

void KeptQueue::Hold(const QByteArray& controlFile, const QByteArray& bytes)
{
    held_.append({controlFile, bytes, file_.Changes() + 1});
}

bool KeptQueue::Holds(const QByteArray& controlFile, const QByteArray& bytes) const
{
    // Name and bytes must both match: a file the host rewrote after it was taken no longer counts
    // as held, so it is taken again.
    return std::any_of(held_.begin(), held_.end(),
                       [&](const Held& h) { return h.controlFile == controlFile && h.bytes == bytes; });
}

void KeptQueue::WhenKept(std::function<void()> then)
{
    // Landed() at or past Changes() means nothing is pending. Otherwise `then` waits for the
    // present change or any later one to land.
    if (file_.Landed() >= file_.Changes()) {
        then();
        return;
    }
    whenKept_.append({file_.Changes(), std::move(then)});
}

// A control file the host rewrote meanwhile holds requests not yet taken:
// it stays for the next poll.
void KeptQueue::landed(quint64 change)
{
    QList<Held> done;
    for (qsizetype i = 0; i < held_.size();) {
        // A landing covers every earlier change, since the file is rewritten whole.
        if (held_[i].change <= change)
            done << held_.takeAt(i);
        else
            ++i;
    }
    QList<std::function<void()>> due;
    // Callbacks are moved out of whenKept_ before any of them runs, so one that calls WhenKept
    // does not change the list being walked.
    for (qsizetype i = 0; i < whenKept_.size();) {
        if (whenKept_[i].first <= change)
            due << whenKept_.takeAt(i).second;
        else
            ++i;
    }
    for (const auto& then : due)
        then();
    for (const Held& h : done)
        SilentStep([&] {
            const QString path = rt::ResolvePath(h.controlFile);
            // Each held file is re-read and deleted only if its bytes are unchanged. Each one gets
            // its own SilentStep, so a failure on one file does not stop the others.
            if (ReadControlFile(path) == h.bytes)
                rt::DeleteFileIfExists(path);
        });
}
