/*
 * Keeps one Entry per planned event in a flat vector indexed by sender and sequence, and one mutex
 * guards every call. Sent stamps the send time, Acknowledged records the first ack and its
 * latency, and AtHost records the first host sighting and counts repeats. The queries scan the
 * entries or read the running counters under that same lock, so each answer reflects one moment.
 * Latencies become p50, p99 and maximum in milliseconds through the shared summarize helper. at()
 * does no bounds check, so callers test Known first.
 */
#include "EventLedger.h"

#include <algorithm>
#include <cmath>

// The entries are sized once for the plan, senders times events per sender, and never grow.
// latencies_ is reserved for one ack per entry, since repeated acks are never pushed.
EventLedger::EventLedger(int senders, int eventsPerSender)
    : senders_(senders), perSender_(eventsPerSender), entries_(size_t(senders) * eventsPerSender)
{
    latencies_.reserve(entries_.size());
}

void EventLedger::Sent(int sender, int seq, qint64 ns)
{
    const std::lock_guard lock(mutex_);
    Entry& e = at(sender, seq);
    // Only the first send of an event raises sent_; a resend moves sentNs to the later time
    // without counting again.
    if (e.sentNs < 0)
        ++sent_;
    e.sentNs = ns;
}

void EventLedger::Acknowledged(int sender, int seq, qint64 ns)
{
    const std::lock_guard lock(mutex_);
    Entry& e = at(sender, seq);
    // A second ack of the same event only counts as a repeat: the time, count and latency stay
    // those of the first.
    if (e.ackNs >= 0) {
        ++ackRepeats_;
        return;
    }
    e.ackNs = ns;
    ++acked_;
    lastAck_ = std::max(lastAck_, ns);
    // The latency uses whatever send time is recorded so far, so Sent for this event is expected
    // to come first.
    latencies_.push_back(ns - e.sentNs);
}

void EventLedger::AtHost(int sender, int seq, qint64 ns)
{
    const std::lock_guard lock(mutex_);
    Entry& e = at(sender, seq);
    // atHost counts every sighting. Only the first one sets hostNs and counts as distinct, and
    // later ones count as duplicates, yet every sighting moves lastHost_.
    if (++e.atHost == 1) {
        ++hostDistinct_;
        e.hostNs = ns;
    }
    else
        ++hostDuplicates_;
    lastHost_ = std::max(lastHost_, ns);
}

qint64 EventLedger::LostAfterAck() const
{
    const std::lock_guard lock(mutex_);
    return std::count_if(entries_.begin(), entries_.end(),
                         [](const Entry& e) { return e.ackNs >= 0 && e.atHost == 0; });
}

qint64 EventLedger::FirstAckAfter(qint64 ns) const
{
    const std::lock_guard lock(mutex_);
    qint64 first = -1;
    for (const Entry& e : entries_) {
        // Keeps the smallest ack time not earlier than ns, so the result is the earliest
        // acknowledgement from then on.
        if (e.ackNs >= ns && (first < 0 || e.ackNs < first))
            first = e.ackNs;
    }
    return first;
}

qint64 EventLedger::AllAckedOf(qint64 sentBeforeNs) const
{
    const std::lock_guard lock(mutex_);
    qint64 last = 0;
    for (const Entry& e : entries_) {
        // Events never sent, or sent at or after the cut, are ignored; when none are left the
        // result is 0, not -1.
        if (e.sentNs < 0 || e.sentNs >= sentBeforeNs)
            continue;
        // A single unacknowledged event in the set makes the whole answer -1 at once.
        if (e.ackNs < 0)
            return -1;
        last = std::max(last, e.ackNs);
    }
    return last;
}

namespace {

LatencySummary summarize(std::vector<qint64> latencies)
{
    if (latencies.empty())
        return {};
    std::sort(latencies.begin(), latencies.end());
    // Nearest rank: the smallest value that the given share of events reach.
    const auto rank = [&](double share) {
        // Example: with 200 latencies, share 0.99 gives r = 198, the 198th smallest. With one
        // latency, share 0.50 gives ceil(0.5) = 1. The clamp keeps r at least 1, so a share of
        // zero still reads the first value.
        const size_t r = size_t(std::ceil(share * double(latencies.size())));
        return double(latencies[std::clamp<size_t>(r, 1, latencies.size()) - 1]) / 1e6;
    };
    // Dividing nanoseconds by 1e6 gives milliseconds; the maximum is the last of the sorted
    // values.
    return {rank(0.50), rank(0.99), double(latencies.back()) / 1e6};
}

} // namespace

LatencySummary EventLedger::Latency() const
{
    const std::lock_guard lock(mutex_);
    // summarize takes its vector by value, so the sort works on a copy made while the lock is
    // held.
    return summarize(latencies_);
}

LatencySummary EventLedger::AckLatency(qint64 fromNs, qint64 toNs) const { return window(fromNs, toNs, &Entry::ackNs); }

LatencySummary EventLedger::HostLatency(qint64 fromNs, qint64 toNs) const
{
    return window(fromNs, toNs, &Entry::hostNs);
}

LatencySummary EventLedger::window(qint64 fromNs, qint64 toNs, qint64 Entry::*doneNs) const
{
    const std::lock_guard lock(mutex_);
    std::vector<qint64> latencies;
    for (const Entry& e : entries_) {
        // doneNs picks the time that ends the latency, ackNs or hostNs, and events without it are
        // left out. The window is by send time and half open.
        if (e.sentNs >= fromNs && e.sentNs < toNs && e.*doneNs >= 0)
            latencies.push_back(e.*doneNs - e.sentNs);
    }
    return summarize(std::move(latencies));
}

std::vector<EventLedger::SlowSecond> EventLedger::WorstSeconds(qint64 fromNs, int count) const
{
    const std::lock_guard lock(mutex_);
    std::vector<SlowSecond> seconds;
    for (const Entry& e : entries_) {
        if (e.ackNs < 0)
            continue;
        // Events sent before fromNs fall into second 0; for example, a send 2.4 s after fromNs
        // lands in second 2.
        const int second = int(std::max<qint64>(0, e.sentNs - fromNs) / 1000000000);
        if (size_t(second) >= seconds.size())
            seconds.resize(size_t(second) + 1);
        seconds[size_t(second)].second = second;
        seconds[size_t(second)].maxMs = std::max(seconds[size_t(second)].maxMs, double(e.ackNs - e.sentNs) / 1e6);
    }
    std::sort(seconds.begin(), seconds.end(),
              [](const SlowSecond& a, const SlowSecond& b) { return a.maxMs > b.maxMs; });
    // Keeps at most count seconds, the slowest first after the sort; a count of zero returns none.
    seconds.resize(std::min(seconds.size(), size_t(count)));
    return seconds;
}
