/*
 * Writes a program's own file again until it lands, and says so in one line per episode of
 * failure. Save numbers each change, lets the open reply stand on the shared landed_ progress, and
 * hands the bytes to the in-flight replacements while collecting that write's own stake.
 * lookAtHanded then looks at the handed writes after each folder sync: the newest safe one lands
 * every change up to it, and a lost one leads to a fresh try after the growing pause that
 * RetryPause and RetryTimer keep. At the end, SayAtStop makes a last try outside the loop with
 * LandWithin.
 */
#include "platform/durability/KeptFile.h"

#include "platform/durability/DurabilityPoint.h"
#include "platform/durability/Replacements.h"
#include "platform/durability/SyncThreads.h"
#include "platform/runtime/RuntimeError.h"

#include <algorithm>
#include <optional>

namespace rt {

namespace {
constexpr int MostDoublings = 3; // RetryPause::First doubled to RetryPause::Longest
// 1000 ms doubled three times is 8000 ms; the assertion keeps the two constants and the doubling
// count in step.
static_assert(RetryPause::First * (1 << MostDoublings) == RetryPause::Longest);
} // namespace

// failures_ 0, 1, 2 and 3 or more give 1000, 2000, 4000 and 8000 ms; the count itself keeps
// growing past the cap.
std::chrono::milliseconds RetryPause::Next() { return First * (1 << std::min(failures_++, MostDoublings)); }

RetryTimer::RetryTimer(std::function<void()> again)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, this, std::move(again));
}

void RetryTimer::Failed()
{
    // A try already due is left alone, so failures met during one pause neither push the try back
    // nor grow the pause twice.
    if (timer_.isActive())
        return;
    pause_ = pauses_.Next();
    timer_.start(pause_);
}

void RetryTimer::Landed()
{
    timer_.stop();
    pauses_.Reset();
    pause_ = std::chrono::milliseconds(0);
}

UnlandedWait::UnlandedWait(Words words, Say say) : words_(std::move(words)), say_(std::move(say)) {}

QByteArray UnlandedWait::named() const { return waiting_.isEmpty() ? words_.nothing : waiting_.join("; "); }

void UnlandedWait::Failed(const QByteArray& reason)
{
    reason_ = reason;
    // Only the first failure of an episode is said, but reason_ is kept fresh for the line at the
    // end.
    if (std::exchange(said_, true))
        return;
    // With no meanwhile words, "I" replaces the first letter, so the sentence starts with a
    // capital.
    const QByteArray again = "it is written again until it lands; a line says when";
    say_(words_.procedure + ": " + words_.subject + " can't be written; waiting for it: " + named()
         + ". The system says: " + reason + ". "
         + (words_.meanwhile.isEmpty() ? "I" + again.mid(1) : words_.meanwhile + ", and " + again));
}

void UnlandedWait::Landed()
{
    // The landed line is said only when a failure line was said before it.
    if (std::exchange(said_, false))
        say_(words_.procedure + ": " + words_.subject + " is written again, with what waited for it: " + named());
    waiting_.clear();
    reason_.clear();
}

void UnlandedWait::Ended(bool underItsName)
{
    if (underItsName) {
        say_(words_.procedure + ": the program ends with " + words_.subject
             + " written under its name, its folder's sync not back; what waited for it: " + named()
             + ". The file holds it for the next start, unless the machine stops before its folder is on disk");
    } else {
        const QByteArray why = reason_.isEmpty() ? QByteArray("its write had not landed") : reason_;
        say_(words_.procedure + ": the program ends with " + words_.subject + " not written (" + why
             + "); what waited for it: " + named()
             + (words_.atEnd.isEmpty() ? QByteArray() : ". " + words_.atEnd));
    }
    // Reset so that a later failure starts a new episode and is said again.
    said_ = false;
    waiting_.clear();
    reason_.clear();
}

bool LandWithin(const Stake& stake, std::chrono::milliseconds limit)
{
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + limit;
    while (stake.Waiting() && Clock::now() < end) {
        Durability().HandOverDue();
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        // Each delivery waits 1 to 50 ms, so HandOverDue runs at least every 50 ms, and a deadline
        // already passed still waits 1 ms.
        SyncPool().DeliverWithin(std::clamp(left, std::chrono::milliseconds(1), std::chrono::milliseconds(50)));
    }
    return stake.Safe();
}

KeptFile::KeptFile(UnlandedWait::Words words, std::function<Content()> present, Say say)
    : present_(std::move(present)), wait_(std::move(words), std::move(say)), retry_([this] { tryAgain(); })
{
}

void KeptFile::Save(const QByteArrayList& added)
{
    ++changes_;
    wait_.Join(added);
    // The reply becomes safe once landed_->safe reaches this change's number, whichever later
    // write lands it.
    StandOn();
    write();
}

void KeptFile::StandOn()
{
    if (StakeCollector* collector = StakeCollector::Current())
        collector->Add({landed_, changes_});
}

// The write's own stake, whatever reply is being made: the reply stands on
// the change (landed_), whichever write lands it.
void KeptFile::write()
{
    // Captured first so the handed entry records the change this write carries.
    const quint64 change = changes_;
    QByteArray failure;
    QString path;
    Stake stake;
    {
        // This collector gathers the stake that Replace adds for this write alone.
        StakeCollector own;
        try {
            const Content content = present_();
            path = content.path;
            InFlightReplacements().Replace(content.path, content.bytes, content.mode);
        } catch (const RuntimeError& e) {
            failure = QByteArray::number(e.number()) + ' ' + e.description();
        }
        stake = own.Take();
    }
    // handedUpTo_ stays behind changes_, so tryAgain writes once the pause runs out.
    if (!failure.isEmpty()) {
        failed(failure);
        return;
    }
    handedUpTo_ = change;
    handed_.append({stake, change});
    handedPath_ = path;
    if (InFlightReplacements().InBackground())
        InFlightReplacements().WatchFailures(handedPath_, this, [this](const QByteArray& reason) {
            failedInTheBackground(reason);
        });
    lookAtHanded();
}

// The replacements write it again themselves: only the wait is said, with
// what waits for it.
void KeptFile::failedInTheBackground(const QByteArray& reason)
{
    if (Unwritten())
        wait_.Failed(reason);
}

// The newest change was handed over and has its name: only its folder's
// sync is out.
bool KeptFile::newestNamed() const
{
    // Written gives nothing once the replacements show no unplaced bytes for the path, so only the
    // folder's sync is still out.
    return handedUpTo_ == changes_ && !handed_.isEmpty() && !InFlightReplacements().Written(handedPath_);
}

void KeptFile::failed(const QByteArray& reason)
{
    wait_.Failed(reason);
    retry_.Failed();
}

void KeptFile::tryAgain()
{
    if (handedUpTo_ < changes_)
        write();
}

// The newest write landed holds every change before it; one whose stake is
// lost (its folder's sync failed) is made again from the present bytes.
void KeptFile::lookAtHanded()
{
    std::optional<quint64> landedChange;
    // The newest entry is scanned first: with changes 3, 5 and 7 handed and 5 safe, entries 3 and
    // 5 go and 7 stays.
    for (qsizetype i = handed_.size() - 1; i >= 0; --i) {
        if (handed_[i].stake.Safe()) {
            landedChange = handed_[i].change;
            handed_.remove(0, i + 1);
            break;
        }
    }
    const bool lost = handed_.removeIf([](const Handed& h) { return h.stake.Lost(); }) > 0;
    if (lost && handed_.isEmpty())
        handedUpTo_ = std::max(landed_->safe, landedChange.value_or(0));
    if (landedChange)
        landed(*landedChange);
    if (lost && handed_.isEmpty())
        failed("its new name may not be on disk: the sync of its folder failed");
    // watching_ keeps a single AfterSync callback pending at a time.
    if (handed_.isEmpty() || std::exchange(watching_, true))
        return;
    Durability().AfterSync(this, [this] {
        watching_ = false;
        lookAtHanded();
    });
}

void KeptFile::landed(quint64 change)
{
    // A stale or repeated landing is ignored.
    if (change <= landed_->safe)
        return;
    landed_->safe = change;
    Durability().PartsChanged();
    // Only the newest change ends the episode and resets the pause.
    if (change == changes_) {
        retry_.Landed();
        wait_.Landed();
    }
    if (onLanded_)
        onLanded_(change);
}

void KeptFile::SayAtStop(std::chrono::milliseconds limit)
{
    if (!Unwritten())
        return;
    if (handedUpTo_ < changes_)
        write();
    if (handedUpTo_ == changes_ && !handed_.isEmpty()) {
        // A copy: what lands meanwhile leaves handed_.
        const Stake last = handed_.last().stake;
        // The result is read by lookAtHanded, which moves what landed out of handed_.
        LandWithin(last, limit);
        lookAtHanded();
    }
    if (!Unwritten())
        return;
    // The timer is stopped so that no try runs after the end has been said.
    retry_.Landed();
    wait_.Ended(newestNamed());
}

} // namespace rt
