/*
 * Holds host events for panels that report their end only as a global reset, and on that panel's
 * reset writes a cleared host record for each held event into the transfer file. Add stamps each
 * entry with the clock time and the next sequence number as its decimal key and bumps stat 22.
 * ResetEvents walks the list in order, drops each entry whose record was written, bumps stat 23
 * for it, and hands the transfer file over once at the end if anything was written. The queue is
 * one shared instance made on first use.
 */
#include "KVN_NWM/registry/clsResetQueue.h"

#include "KVN_NWM/protocol/clsStats.h"
#include "common/ErrorHandling.h"
#include "common/HostLink.h"
#include "platform/halvex/Halvex.h"
#include "platform/runtime/Clock.h"
#include "platform/runtime/Numeric.h"

#include <array>

namespace {
constexpr qint16 StatAddedToResetQueue = 22;
constexpr qint16 StatResetsFromResetQueue = 23;

ReportingGuard guardOf(const char* member) { return ReportingGuard(member, Container::ClassModule, "clsResetQueue", true); }

// The cleared record of one held event.
void writeClearingRecord(const QByteArray& file, const clsResetData& e)
{
    // Input number 0 is raised as an invalid call; the caller's guard catches it, so that entry
    // stays held.
    const qint32 input = halvex::MakeInputNumber(e.rdPanel, e.rdLoop, e.rdAddress, e.rdInputType);
    if (input == 0)
        rt::Raise(rt::ErrInvalidCall, "held event with host input number 0");
    const std::array<qint32, halvex::EventSlots> data{};
    halvex::WriteNWMData(file, 1, input, data.data(), halvex::EventSlots, "", "", "", 0);
}
} // namespace

bool clsResetQueue::Add(qint16 iPanel, qint16 iLoop, qint16 iAddress, qint16 iInputType)
{
    bool added = false;
    guardOf("Add")([&] {
        clsResetData e;
        e.rdPanel = iPanel;
        e.rdLoop = iLoop;
        e.rdAddress = iAddress;
        e.rdInputType = iInputType;
        e.rdTime = rt::clock().Now();
        // The sequence is bumped before use, so the first entry's key is "1".
        sequence_ = rt::CLng(double(sequence_) + 1);
        e.rdMessageID = QByteArray::number(sequence_);
        entries_.append(e);
        // Set inside the guard right after the append, so a later stat failure still reports the
        // entry as queued.
        added = true;
        Stats().IncreaseStat(StatAddedToResetQueue);
    });
    return added;
}

void clsResetQueue::ResetEvents(qint16 iPanel)
{
    const ReportingGuard guard = guardOf("ResetEvents");
    QByteArray file;
    bool written = false;
    // Nothing here lets other handlers run, so the list cannot change under
    // the walk; an entry stays where it is unless its record was written.
    for (qsizetype i = 0; i < entries_.size();) {
        if (entries_[i].rdPanel != iPanel) {
            ++i;
            continue;
        }
        // The transfer file is fetched only on the first matching entry, so a reset with nothing
        // held for the panel neither fetches nor sends one.
        const bool ok = guard([&] {
            if (file.isEmpty())
                file = GetTransferFile();
            writeClearingRecord(file, entries_[i]);
        });
        if (!ok) {
            ++i; // kept for the next reset of its panel
            continue;
        }
        written = true;
        Stats().IncreaseStat(StatResetsFromResetQueue);
        // The index stays put, since removal shifts the next entry into it: entries for panels 5,
        // 7, 5 reset for 5 leave only the one for 7.
        entries_.removeAt(i);
    }
    if (written)
        guard([] { SendTransferFile(); });
}

clsResetQueue& ResetQueue()
{
    static clsResetQueue queue;
    return queue;
}
