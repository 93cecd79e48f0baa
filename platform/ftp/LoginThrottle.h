#pragma once
// Slows the guessing of passwords. Per client address, each refused log-in
// is answered later than the one before, up to a cap; an address refused
// too often in one burst is turned away for a while. Over all addresses but
// the site's own PCs, too many refusals within a window turn every such
// address away for that window: a guesser taking a new address every few
// tries gets no further than one at a fixed one.
//
// Only refusals count. A good log-in neither ends a burst nor lessens it:
// otherwise a guesser sharing an address with a site PC (behind the same
// router, or on that PC) would have its burst wiped at every one of the
// PC's transfers, and be slowed for ever but never turned away.
//
// A burst is reported as a whole: its first refusal is logged by the
// log-in check as usual, the rest in one line when the address is turned
// away or has been quiet long enough. Time is the program's clock.
#include <QByteArray>
#include <QHash>
#include <QList>
#include <functional>

class LoginThrottle {
public:
    struct Limits {
        int firstDelayMs = 250; // before the first refusal's answer; doubles with each further one
        int maxDelayMs = 4000;
        int refusalsToBlock = 10; // refusals in one burst that turn the address away
        int blockMs = 15 * 60'000;
        int burstEndMs = 60'000; // an address without refusals this long has ended its burst
        // Refusals of addresses other than the site's PCs, all together,
        // within this window that turn every such address away for the window.
        int strangerRefusalsToBlock = 30;
        int strangerWindowMs = 60 * 60'000;
    };

    struct Refusal {
        int delayMs;  // wait this long before answering
        bool blocked; // the address is turned away from now on
    };

    // Receives the summary lines: the address (empty for a line about all
    // addresses but the site's PCs) and the text.
    explicit LoginThrottle(std::function<void(const QByteArray&, const QByteArray&)> report);

    void SetLimits(const Limits& limits) { limits_ = limits; }
    const Limits& GetLimits() const { return limits_; }

    // `sitePc`: the address is one of the site's PCs, which the limit over
    // all addresses spares.
    bool IsBlocked(const QByteArray& address, bool sitePc) const;
    // A refusal of this address would belong to a burst already reported.
    bool InBurst(const QByteArray& address) const;
    Refusal Refused(const QByteArray& address, bool sitePc);
    // Reports the bursts that have ended and forgets them and ended blocks.
    void Sweep();
    // Reports what every burst holds unreported, ended or not (the server stops).
    void ReportAll();

private:
    struct Burst {
        int refusals = 0;
        int unreported = 0; // refusals after the first, not yet in a line
        qint64 firstMs = 0, lastMs = 0;
        qint64 blockedUntilMs = 0;
    };
    struct StrangerRefusal {
        qint64 ms;
        QByteArray address;
    };
    bool ended(const Burst& burst, qint64 now) const;
    void reportUnreported(const QByteArray& address, Burst& burst);
    // Counts a refusal against the limit over all strangers; true when it blocks them.
    bool strangerRefused(const QByteArray& address, qint64 now);

    std::function<void(const QByteArray&, const QByteArray&)> report_;
    Limits limits_;
    QHash<QByteArray, Burst> bursts_;
    QList<StrangerRefusal> strangerRefusals_; // within the window, oldest first
    qint64 strangersBlockedUntilMs_ = 0;
};
