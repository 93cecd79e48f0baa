#pragma once
// Slows the guessing of passwords, per client address. Each refused log-in
// is answered later than the one before, up to a cap; an address refused
// too often in one burst is turned away for a while. A burst is reported
// as a whole: its first refusal is logged by the log-in check as usual, the
// rest in one line when the address is turned away or has been quiet long
// enough. Addresses are told apart, so an attack from one leaves the
// others' log-ins as they were. Time is the program's clock.
#include <QByteArray>
#include <QHash>
#include <functional>

class LoginThrottle {
public:
    struct Limits {
        int firstDelayMs = 250; // before the first refusal's answer; doubles with each further one
        int maxDelayMs = 4000;
        int refusalsToBlock = 10; // refusals in one burst that turn the address away
        int blockMs = 15 * 60'000;
        int burstEndMs = 60'000; // an address without refusals this long has ended its burst
    };

    struct Refusal {
        int delayMs;  // wait this long before answering
        bool blocked; // the address is turned away from now on
    };

    // Receives the summary lines: the address and the text.
    explicit LoginThrottle(std::function<void(const QByteArray&, const QByteArray&)> report);

    void SetLimits(const Limits& limits) { limits_ = limits; }
    const Limits& GetLimits() const { return limits_; }

    bool IsBlocked(const QByteArray& address) const;
    // A refusal of this address would belong to a burst already reported.
    bool InBurst(const QByteArray& address) const;
    Refusal Refused(const QByteArray& address);
    void Accepted(const QByteArray& address);
    // Reports the bursts that have ended and forgets them and ended blocks.
    void Sweep();

private:
    struct Burst {
        int refusals = 0;
        int unreported = 0; // refusals after the first, not yet in a line
        qint64 firstMs = 0, lastMs = 0;
        qint64 blockedUntilMs = 0;
    };
    bool ended(const Burst& burst, qint64 now) const;
    void reportUnreported(const QByteArray& address, Burst& burst);

    std::function<void(const QByteArray&, const QByteArray&)> report_;
    Limits limits_;
    QHash<QByteArray, Burst> bursts_;
};
