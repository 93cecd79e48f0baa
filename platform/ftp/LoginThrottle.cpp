/*
 * Keeps refused log-ins as per-address bursts and as one shared list of refusals from addresses
 * other than the site's PCs, and turns them into an answer delay and blocks. Refused changes both
 * records, IsBlocked and InBurst only read them, Sweep reports and forgets bursts that have ended,
 * and ReportAll flushes every burst's remaining count. Every summary line goes out through the
 * report callback.
 */
#include "platform/ftp/LoginThrottle.h"

#include "platform/runtime/Clock.h"

#include <QSet>

#include <algorithm>

namespace {
qint64 now() { return rt::clock().MonotonicMs(); }

// Whole minutes print as minutes and anything else as seconds rounded up: 120000 gives "2 min",
// 90000 gives "90 s" and 1 gives "1 s".
QByteArray duration(qint64 ms)
{
    if (ms >= 60'000 && ms % 60'000 == 0)
        return QByteArray::number(ms / 60'000) + " min";
    return QByteArray::number((ms + 999) / 1000) + " s";
}
} // namespace

LoginThrottle::LoginThrottle(std::function<void(const QByteArray&, const QByteArray&)> report)
    : report_(std::move(report))
{
}

bool LoginThrottle::IsBlocked(const QByteArray& address, bool sitePc) const
{
    const qint64 t = now();
    if (!sitePc && t < strangersBlockedUntilMs_)
        return true;
    const auto it = bursts_.constFind(address);
    return it != bursts_.cend() && t < it->blockedUntilMs;
}

bool LoginThrottle::InBurst(const QByteArray& address) const
{
    const auto it = bursts_.constFind(address);
    return it != bursts_.cend() && it->refusals > 0 && !ended(*it, now());
}

LoginThrottle::Refusal LoginThrottle::Refused(const QByteArray& address, bool sitePc)
{
    const qint64 t = now();
    // Counted against the shared limit before the burst is touched, so a refusal that also blocks
    // its own address still counts there.
    const bool strangersBlocked = !sitePc && strangerRefused(address, t);
    Burst& burst = bursts_[address];
    // An ended burst gets its summary line and starts afresh, and this refusal becomes the new
    // burst's first one, which is not added to the unreported count.
    if (burst.refusals > 0 && ended(burst, t)) {
        reportUnreported(address, burst);
        burst = Burst{};
    }
    if (burst.refusals == 0)
        burst.firstMs = t;
    else
        ++burst.unreported;
    ++burst.refusals;
    burst.lastMs = t;
    // With the defaults, the 1st refusal waits 250 ms, the 2nd 500, the 3rd 1000, the 4th 2000,
    // and the 5th on 4000 (the cap); the limit of 20 doublings keeps the shift in range.
    const int doublings = std::min(burst.refusals - 1, 20);
    const int delay = int(std::min<qint64>(qint64(limits_.firstDelayMs) << doublings, limits_.maxDelayMs));
    if (burst.refusals < limits_.refusalsToBlock)
        return {delay, strangersBlocked};
    // Logged once for the whole burst; what comes after the block is a new one.
    report_(address, address + " turned away for " + duration(limits_.blockMs) + " after "
                         + QByteArray::number(burst.refusals) + " refused log-ins in "
                         + duration(burst.lastMs - burst.firstMs));
    // lastMs keeps the refusal's time, so the entry ends only once the block has run out and
    // burstEndMs has passed since the refusal.
    burst = Burst{};
    burst.blockedUntilMs = t + limits_.blockMs;
    burst.lastMs = t;
    return {delay, true};
}

bool LoginThrottle::strangerRefused(const QByteArray& address, qint64 now)
{
    // Entries are appended with a monotonic time, so the expired ones are all at the front.
    while (!strangerRefusals_.isEmpty() && now - strangerRefusals_.first().ms >= limits_.strangerWindowMs)
        strangerRefusals_.removeFirst();
    strangerRefusals_.append({now, address});
    if (strangerRefusals_.size() < limits_.strangerRefusalsToBlock)
        return false;
    QSet<QByteArray> addresses;
    for (const StrangerRefusal& r : std::as_const(strangerRefusals_))
        addresses.insert(r.address);
    report_({}, "every address but the site's PCs turned away for " + duration(limits_.strangerWindowMs) + " after "
                    + QByteArray::number(strangerRefusals_.size()) + " refused log-ins from "
                    + QByteArray::number(addresses.size()) + " addresses in "
                    + duration(now - strangerRefusals_.first().ms));
    // What comes after the block is counted afresh.
    strangerRefusals_.clear();
    strangersBlockedUntilMs_ = now + limits_.strangerWindowMs;
    return true;
}

void LoginThrottle::Sweep()
{
    const qint64 t = now();
    for (auto it = bursts_.begin(); it != bursts_.end();) {
        // This also forgets addresses whose block has run out.
        if (ended(*it, t)) {
            reportUnreported(it.key(), *it);
            it = bursts_.erase(it);
        } else {
            ++it;
        }
    }
}

void LoginThrottle::ReportAll()
{
    for (auto it = bursts_.begin(); it != bursts_.end(); ++it)
        reportUnreported(it.key(), *it);
}

bool LoginThrottle::ended(const Burst& burst, qint64 now) const
{
    // Both conditions are needed: with the defaults, an unblocked address last refused at t ends
    // its burst at t+60000.
    return now >= burst.blockedUntilMs && now - burst.lastMs >= limits_.burstEndMs;
}

void LoginThrottle::reportUnreported(const QByteArray& address, Burst& burst)
{
    if (burst.unreported == 0)
        return;
    report_(address, address + ": " + QByteArray::number(burst.unreported) + " more refused log-ins in "
                         + duration(burst.lastMs - burst.firstMs));
    burst.unreported = 0;
}
