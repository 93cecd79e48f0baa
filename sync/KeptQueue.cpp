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
} // namespace

KeptQueue::KeptQueue(TransferQueue& queue) : QObject(&queue), queue_(queue)
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &KeptQueue::retry);
}

KeptQueue& KeptQueue::Of(TransferQueue& queue)
{
    if (KeptQueue* kept = queue.findChild<KeptQueue*>(QString(), Qt::FindDirectChildrenOnly))
        return *kept;
    return *new KeptQueue(queue);
}

bool KeptQueue::Keep(const QByteArrayList& added)
{
    if (!write(added))
        return false;
    landed();
    return true;
}

bool KeptQueue::write(const QByteArrayList& added)
{
    return RunStep(
        [&] {
            const QString path = rt::ResolvePath(QueueFile);
            rt::EnsureParentFolder(path);
            WriteConfinedFile(path, fileText(queue_));
        },
        [&] {
            reason_ = QByteArray::number(rt::Err().number) + ' ' + rt::Err().description;
            waiting_ += added;
            if (!std::exchange(unwritten_, true))
                LogError("KeepQueue: " + QByteArray(QueueFile) + " can't be written; waiting for it: " + waiting()
                         + ". The queue is in memory only meanwhile, and the file is written again until it lands");
            if (!retry_.isActive())
                schedule();
        });
}

void KeptQueue::Hold(const QByteArray& controlFile, const QByteArray& bytes)
{
    held_.append({controlFile, bytes});
}

bool KeptQueue::Holds(const QByteArray& controlFile, const QByteArray& bytes) const
{
    return std::any_of(held_.begin(), held_.end(),
                       [&](const Held& h) { return h.controlFile == controlFile && h.bytes == bytes; });
}

QByteArray KeptQueue::waiting() const
{
    QByteArrayList named = waiting_;
    for (const Held& h : held_)
        named << "the host's " + h.controlFile + ", kept until then";
    return named.isEmpty() ? QByteArray("no new transfer, only the queue's last change") : named.join("; ");
}

void KeptQueue::landed()
{
    if (std::exchange(unwritten_, false))
        SilentStep([&] {
            LogMessageToErrorFile("KeepQueue: " + QByteArray(QueueFile) + " is written again, with what waited for it: "
                                  + waiting());
        });
    // A control file the host rewrote meanwhile holds requests not yet
    // taken: it stays for the next poll.
    for (const Held& h : std::exchange(held_, {}))
        SilentStep([&] {
            const QString path = rt::ResolvePath(h.controlFile);
            if (ReadConfinedFile(path, profile::MaxFileSize) == h.bytes)
                rt::DeleteFileIfExists(path);
        });
    waiting_.clear();
    failures_ = 0;
    retry_.stop();
}

void KeptQueue::schedule() { retry_.start(std::min(FirstPauseMs << std::min(failures_, 6), LongestPauseMs)); }

void KeptQueue::retry()
{
    if (write({})) {
        landed();
        return;
    }
    ++failures_;
    schedule();
}

void KeptQueue::SayAtStop()
{
    if (!unwritten_)
        return;
    if (write({})) {
        landed();
        return;
    }
    retry_.stop();
    SilentStep([&] {
        LogMessageToErrorFile("KeepQueue: the program ends with " + QByteArray(QueueFile) + " not written (" + reason_
                              + "); what waited for it: " + waiting()
                              + ". A control file kept is taken again at the next start");
    });
}
