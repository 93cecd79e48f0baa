/*
 * Keeps the records the program makes on its own account until the disk has them. Add queues a
 * record, and writeWaiting writes the unwritten ones in list order through write_, keeping each
 * write's durability stake. lookAtHanded drops those whose stake is safe, and watch makes it look
 * again after each sync. A failed write or a lost sync joins the record and those behind it to the
 * unlanded wait and tells the retry; settled ends that episode. More than MostWaiting unwritten
 * records cost the oldest unwritten one, and at quit SayWhatWaits lands what it can within a limit
 * and gives up the rest.
 */
#include "platform/halvex/OwnRecords.h"

#include "platform/durability/DurabilityPoint.h"
#include "platform/runtime/RuntimeError.h"

#include <QCoreApplication>
#include <algorithm>

namespace halvex {

namespace {
// Phrases the unlanded wait uses in its messages about these records.
rt::UnlandedWait::Words words()
{
    return {"The program's own records for the host", "the transfer file they go to",
            "No sender sends them again: they wait in the program meanwhile",
            "No sender sends them again, and they never reach the host", "no record"};
}
} // namespace

OwnRecords::OwnRecords(Write write)
    : write_(std::move(write)), wait_(words(), [this](const QByteArray& text) { say(text); }),
      retry_([this] { Retry(); })
{
    // The quit hook is set up only when an application object exists at construction.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { SayWhatWaits(); });
}

void OwnRecords::Add(const QByteArray& file, const QByteArray& bytes, const QByteArray& what)
{
    kept_.append(Entry{file, bytes, what});
    // Not while the oldest is being written: it leaves the list after.
    if (Unwritten() > MostWaiting && !writing_)
        giveUpOldest();
    // Behind one that waits for the timer it waits too, in its turn.
    const bool behind = std::any_of(kept_.begin(), kept_.end() - 1, [](const Entry& e) { return !e.handed; });
    // While writing_ is set, the record goes to writeWaiting, which returns at once, and the
    // running pass reaches it by index.
    if (behind && !writing_)
        join(kept_.last());
    else
        writeWaiting();
}

// Each record's write collects its own stake, which says when it lands;
// the reply being made, if any, stands on it too, as on any record.
void OwnRecords::writeWaiting()
{
    if (writing_)
        return;
    writing_ = true;
    bool waitedWritten = false;
    // By index: a record made meanwhile joins the list.
    for (qsizetype i = 0; i < kept_.size(); ++i) {
        if (kept_[i].handed)
            continue;
        // A copy, because write_ may add records and the append can move the list's storage.
        const Entry e = kept_[i];
        // One that waited goes where records go now.
        const QByteArray file = e.joined && road_.currentFile ? road_.currentFile() : e.file;
        QByteArray failure;
        rt::Stake stake;
        {
            // Scoped so that Take returns only this write's stake.
            rt::StakeCollector own;
            try {
                write_(file, e.bytes);
            } catch (const rt::RuntimeError& error) {
                failure = file + ": " + QByteArray::number(error.number()) + " " + error.description();
            }
            stake = own.Take();
        }
        if (!failure.isEmpty()) {
            // The failed record and every one after it join the wait, so none is written ahead of
            // it; the pass stops here.
            for (qsizetype j = i; j < kept_.size(); ++j)
                join(kept_[j]);
            failed(failure);
            break;
        }
        if (rt::StakeCollector* outer = rt::StakeCollector::Current())
            outer->Include(stake);
        kept_[i].file = file;
        kept_[i].stake = stake;
        kept_[i].handed = true;
        waitedWritten |= e.joined;
    }
    writing_ = false;
    // announce runs at most once per pass, and only when a record that had waited was written.
    if (waitedWritten && road_.announce)
        road_.announce();
    lookAtHanded();
}

void OwnRecords::failed(const QByteArray& reason)
{
    wait_.Failed(reason);
    retry_.Failed();
}

void OwnRecords::join(Entry& e)
{
    // Joins each record to the wait once; a second join does nothing.
    if (!std::exchange(e.joined, true))
        wait_.Join({e.what});
}

// Those landed leave; one whose file's sync failed is written again.
void OwnRecords::lookAtHanded()
{
    QByteArray lostIn;
    for (Entry& e : kept_) {
        // A lost stake makes the record unwritten and joined again; the last file lost is the one
        // named.
        if (!e.handed || !e.stake.Lost())
            continue;
        e.handed = false;
        e.stake = {};
        join(e);
        lostIn = e.file;
    }
    kept_.removeIf([](const Entry& e) { return e.handed && e.stake.Safe(); });
    if (!lostIn.isEmpty())
        failed(lostIn + ": written, but its sync failed, so what it holds may not be on disk");
    // The joined flag stays set after a write, so the episode ends only once every joined record
    // has landed and left.
    if (std::none_of(kept_.begin(), kept_.end(), [](const Entry& e) { return e.joined; }))
        settled();
    watch();
}

void OwnRecords::watch()
{
    // Registers at most one AfterSync callback; it clears the flag and looks again, which
    // registers anew while written records remain.
    if (watching_ || std::none_of(kept_.begin(), kept_.end(), [](const Entry& e) { return e.handed; }))
        return;
    watching_ = true;
    rt::Durability().AfterSync(this, [this] {
        watching_ = false;
        lookAtHanded();
    });
}

// Nothing that waited is left: the episode ends.
void OwnRecords::settled()
{
    retry_.Landed();
    wait_.Landed();
    if (givenUp_.isEmpty())
        return;
    say(QByteArray::number(givenUp_.size()) + " records of the program's own were given up and never reach the host: "
        + givenUp_.join("; "));
    givenUp_.clear();
}

void OwnRecords::giveUpOldest()
{
    // Those written wait only for their sync: they are not what the bound keeps.
    const auto unwritten = std::find_if(kept_.begin(), kept_.end(), [](const Entry& e) { return !e.handed; });
    // Only called when more than MostWaiting records are unwritten, so find_if finds one.
    const Entry oldest = *unwritten;
    kept_.erase(unwritten);
    if (oldest.joined)
        wait_.Leave(oldest.what);
    givenUp_ << oldest.what;
    // Said on the first give-up of an episode; settled later names them all and clears the list.
    if (givenUp_.size() == 1)
        say("More than " + QByteArray::number(MostWaiting)
            + " records of the program's own wait for the disk, so the oldest are given up and never reach the host, "
              "first "
            + givenUp_.first() + "; a line names them all, with their count, when the wait ends");
}

void OwnRecords::SayWhatWaits(std::chrono::milliseconds limit)
{
    // Writes what it can, then waits up to limit for every stake before dropping what landed.
    writeWaiting();
    rt::Stake handed;
    for (const Entry& e : kept_)
        handed.Merge(e.stake);
    rt::LandWithin(handed, limit);
    lookAtHanded();
    if (kept_.isEmpty())
        return;
    // What still waits joins the wait, which is then ended, and is dropped; settled reports any
    // records given up.
    for (Entry& e : kept_)
        join(e);
    retry_.Landed();
    wait_.Ended();
    kept_.clear();
    settled();
}

namespace {
const OwnRecord*& current()
{
    // One process-wide pointer to the innermost live OwnRecord; constructors push and destructors
    // pop, so the scopes must nest.
    static const OwnRecord* record = nullptr;
    return record;
}
} // namespace

OwnRecord::OwnRecord(QByteArray what) : what_(std::move(what)), outer_(std::exchange(current(), this)) {}

OwnRecord::~OwnRecord() { current() = outer_; }

const OwnRecord* OwnRecord::Current() { return current(); }

void SetOwnRecordRoad(OwnRecords::Road road) { WaitingOwnRecords().SetRoad(std::move(road)); }

void OwnRecords::say(const QByteArray& text) const
{
    // Without a report callback the text is dropped.
    if (road_.report)
        road_.report(text);
}

} // namespace halvex
