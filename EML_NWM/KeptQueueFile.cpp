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
        watch();
}

void KeptQueueFile::StandOn()
{
    if (rt::StakeCollector* collector = rt::StakeCollector::Current())
        collector->Add({landed_, writes_});
}

bool KeptQueueFile::write(const std::function<void()>& failure)
{
    // What the file stands on is the queue's, not the reply's: the reply
    // waits for the change (landed_), whichever write holds it.
    rt::StakeCollector written;
    const bool handed =
        RunStep([&] { rt::WriteFileAtomically(rt::ResolvePath(file_), present_(), rt::FileAccess::OwnerOnly); },
                [&] {
                    reason_ = QByteArray::number(rt::Err().number) + ' ' + rt::Err().description;
                    if (failure)
                        failure();
                });
    if (handed) {
        handed_ = written.Take();
        handedWrites_ = writes_;
    }
    return handed;
}

// The newest write handed over lands once what it stands on is safe; one
// whose folder's sync failed (the durability point says so) is written again.
void KeptQueueFile::watch()
{
    if (handed_.Lost()) {
        handed_ = {};
        if (!retry_.isActive())
            schedule();
        return;
    }
    if (handed_.Safe()) {
        landed(handedWrites_);
        return;
    }
    if (std::exchange(watching_, true))
        return;
    rt::Durability().AfterSync(this, [this] {
        watching_ = false;
        watch();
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

void KeptQueueFile::landed(quint64 writes)
{
    if (writes > landed_->safe) {
        landed_->safe = writes;
        rt::Durability().PartsChanged();
    }
    // An older write that lands does not carry what failed after it.
    if (writes < writes_ || !std::exchange(unwritten_, false))
        return;
    SilentStep([&] {
        LogMessageToErrorFile("clsEmailQ.SaveQueue: " + file_ + " is written again, with what waited for it: "
                              + named(waiting_));
    });
    waiting_.clear();
    failures_ = 0;
    retry_.stop();
}

void KeptQueueFile::retry()
{
    if (write()) {
        watch();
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
        watch();
        return;
    }
    retry_.stop();
    SilentStep([&] {
        LogMessageToErrorFile("clsEmailQ.SaveQueue: the program ends with " + file_ + " not written ("
                              + reason_ + "): what waited for it is not kept for the next start: " + named(waiting_));
    });
}
