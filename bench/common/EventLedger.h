#pragma once
// Every benchmark event of one run, by sender (a module or node, numbered
// from 1) and sequence number: when it was sent, when its sender got the
// acknowledgement and how often the host saw it, so that each event is
// accounted for exactly once. The host enters what it sees from a thread
// of its own: every call is safe from any thread.
#include <QtGlobal>
#include <mutex>
#include <type_traits>
#include <vector>

struct LatencySummary {
    double p50Ms = 0;
    double p99Ms = 0;
    double maxMs = 0;
};

class EventLedger {
public:
    EventLedger(int senders, int eventsPerSender);

    int Senders() const { return senders_; }
    int EventsPerSender() const { return perSender_; }
    qint64 Planned() const { return qint64(senders_) * perSender_; }
    bool Known(int sender, int seq) const
    {
        return sender >= 1 && sender <= senders_ && seq >= 0 && seq < perSender_;
    }

    // Times are nanoseconds of the run's one clock.
    void Sent(int sender, int seq, qint64 ns);
    void Acknowledged(int sender, int seq, qint64 ns);
    void AtHost(int sender, int seq, qint64 ns);

    qint64 SentCount() const { return locked([&] { return sent_; }); }
    qint64 AckedCount() const { return locked([&] { return acked_; }); }
    qint64 AckRepeats() const { return locked([&] { return ackRepeats_; }); }
    qint64 HostDistinct() const { return locked([&] { return hostDistinct_; }); }
    qint64 HostDuplicates() const { return locked([&] { return hostDuplicates_; }); }
    // Acknowledged to the sender but never seen by the host: the loss that
    // must never happen.
    qint64 LostAfterAck() const;
    qint64 NeverAcked() const { return locked([&] { return sent_ - acked_; }); }
    qint64 NeverAtHost() const { return locked([&] { return sent_ - hostDistinct_; }); }
    bool AllAcked() const { return locked([&] { return acked_ == sent_; }); }
    bool AllAtHost() const { return locked([&] { return hostDistinct_ == sent_; }); }

    qint64 LastAckNs() const { return locked([&] { return lastAck_; }); }
    // The first acknowledgement at or after ns; -1 for none.
    qint64 FirstAckAfter(qint64 ns) const;
    // When the last of the events sent before ns was acknowledged; -1 when
    // one of them never was.
    qint64 AllAckedOf(qint64 sentBeforeNs) const;
    qint64 LastHostNs() const { return locked([&] { return lastHost_; }); }
    LatencySummary Latency() const;
    // Of the events sent in [fromNs, toNs): sent to acknowledged, and sent
    // to first seen by the host, over those that were.
    LatencySummary AckLatency(qint64 fromNs, qint64 toNs) const;
    LatencySummary HostLatency(qint64 fromNs, qint64 toNs) const;
    // The slowest acknowledgements, worst first: for each of the `count`
    // worst whole seconds after `fromNs` (by when the event was sent), that
    // second and its longest latency. Stalls of the server show up here.
    struct SlowSecond {
        int second = 0;
        double maxMs = 0;
    };
    std::vector<SlowSecond> WorstSeconds(qint64 fromNs, int count) const;

private:
    struct Entry {
        qint64 sentNs = -1;
        qint64 ackNs = -1;
        qint64 hostNs = -1; // first seen by the host
        int atHost = 0;
    };
    template <typename F>
    std::invoke_result_t<F> locked(F f) const
    {
        const std::lock_guard lock(mutex_);
        return f();
    }
    LatencySummary window(qint64 fromNs, qint64 toNs, qint64 Entry::*doneNs) const;
    Entry& at(int sender, int seq) { return entries_[size_t(sender - 1) * perSender_ + seq]; }

    mutable std::mutex mutex_;
    int senders_;
    int perSender_;
    std::vector<Entry> entries_;
    std::vector<qint64> latencies_;
    qint64 sent_ = 0, acked_ = 0, ackRepeats_ = 0, hostDistinct_ = 0, hostDuplicates_ = 0;
    qint64 lastAck_ = 0, lastHost_ = 0;
};
