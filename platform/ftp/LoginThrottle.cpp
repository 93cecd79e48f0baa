#include "platform/ftp/LoginThrottle.h"

#include "platform/runtime/Clock.h"

#include <algorithm>

namespace {
qint64 now() { return rt::clock().MonotonicMs(); }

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

bool LoginThrottle::IsBlocked(const QByteArray& address) const
{
    const auto it = bursts_.constFind(address);
    return it != bursts_.cend() && now() < it->blockedUntilMs;
}

bool LoginThrottle::InBurst(const QByteArray& address) const
{
    const auto it = bursts_.constFind(address);
    return it != bursts_.cend() && it->refusals > 0 && !ended(*it, now());
}

LoginThrottle::Refusal LoginThrottle::Refused(const QByteArray& address)
{
    const qint64 t = now();
    Burst& burst = bursts_[address];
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
    const int doublings = std::min(burst.refusals - 1, 20);
    const int delay = int(std::min<qint64>(qint64(limits_.firstDelayMs) << doublings, limits_.maxDelayMs));
    if (burst.refusals < limits_.refusalsToBlock)
        return {delay, false};
    // Logged once for the whole burst; what comes after the block is a new one.
    report_(address, address + " turned away for " + duration(limits_.blockMs) + " after "
                         + QByteArray::number(burst.refusals) + " refused log-ins in "
                         + duration(burst.lastMs - burst.firstMs));
    burst = Burst{};
    burst.blockedUntilMs = t + limits_.blockMs;
    burst.lastMs = t;
    return {delay, true};
}

void LoginThrottle::Accepted(const QByteArray& address)
{
    const auto it = bursts_.find(address);
    if (it == bursts_.end())
        return;
    reportUnreported(address, *it);
    bursts_.erase(it);
}

void LoginThrottle::Sweep()
{
    const qint64 t = now();
    for (auto it = bursts_.begin(); it != bursts_.end();) {
        if (ended(*it, t)) {
            reportUnreported(it.key(), *it);
            it = bursts_.erase(it);
        } else {
            ++it;
        }
    }
}

bool LoginThrottle::ended(const Burst& burst, qint64 now) const
{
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
