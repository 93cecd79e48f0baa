#include "EML_NWM/KeptQueueFile.h"

#include "common/ErrorFile.h"
#include "common/ErrorHandling.h"
#include "platform/durability/DurabilityPoint.h"
#include "platform/runtime/Paths.h"

#include <algorithm>

namespace {
QByteArray named(const QByteArrayList& waiting)
{
    return waiting.isEmpty() ? QByteArray("no new e-mail, only the queue's last change") : waiting.join("; ");
}
} // namespace

KeptQueueFile::KeptQueueFile(QByteArray file, std::function<QByteArray()> present)
    : file_(std::move(file)), present_(std::move(present))
{
    retry_.setSingleShot(true);
    connect(&retry_, &QTimer::timeout, this, &KeptQueueFile::retry);
}

void KeptQueueFile::Save(const QByteArrayList& added)
{
    // A reply made now (a command file's, an alarm's receipt) leaves once
    // this write has landed.
    ++writes_;
    StandOn();
    if (write([&] { failed(added); }))
        landed();
}

void KeptQueueFile::StandOn()
{
    if (rt::StakeCollector* collector = rt::StakeCollector::Current())
        collector->Add({landed_, writes_});
}

bool KeptQueueFile::write(const std::function<void()>& failure)
{
    return RunStep([&] { rt::WriteFileAtomically(rt::ResolvePath(file_), present_(), rt::FileAccess::OwnerOnly); },
                   [&] {
                       reason_ = QByteArray::number(rt::Err().number) + ' ' + rt::Err().description;
                       if (failure)
                           failure();
                   });
}

void KeptQueueFile::failed(const QByteArrayList& added)
{
    waiting_ += added;
    if (!std::exchange(unwritten_, true)) {
        LogError("clsEmailQ.SaveQueue: " + file_ + " can't be written; waiting for it: " + named(waiting_)
                 + ". The queue is in memory only meanwhile, and the file is written again until it lands");
    }
    if (!retry_.isActive())
        schedule();
}

void KeptQueueFile::schedule() { retry_.start(std::min(FirstPauseMs << std::min(failures_, 6), LongestPauseMs)); }

void KeptQueueFile::landed()
{
    landed_->safe = writes_;
    if (!std::exchange(unwritten_, false))
        return;
    SilentStep([&] {
        LogMessageToErrorFile("clsEmailQ.SaveQueue: " + file_ + " is written again, with what waited for it: "
                              + named(waiting_));
    });
    waiting_.clear();
    failures_ = 0;
    retry_.stop();
    rt::Durability().PartsChanged();
}

void KeptQueueFile::retry()
{
    if (write()) {
        landed();
        return;
    }
    ++failures_;
    schedule();
}

void KeptQueueFile::SayAtStop()
{
    if (!unwritten_)
        return;
    if (write()) {
        landed();
        return;
    }
    retry_.stop();
    SilentStep([&] {
        LogMessageToErrorFile("clsEmailQ.SaveQueue: the program ends with " + file_ + " not written ("
                              + reason_ + "): what waited for it is not kept for the next start: " + named(waiting_));
    });
}
