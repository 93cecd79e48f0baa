// The slowing of guessed log-ins, per address and over all addresses but
// the site's PCs, on a clock the test moves.
#include "platform/ftp/LoginThrottle.h"
#include "support/FakeClock.h"

#include <functional>
#include <gtest/gtest.h>
#include <vector>

namespace {

class LoginThrottleTest : public ::testing::Test {
protected:
    FakeClock clock;
    std::vector<QByteArray> lines;
    LoginThrottle throttle{[this](const QByteArray&, const QByteArray& text) { lines.push_back(text); }};
};

TEST_F(LoginThrottleTest, EachRefusalWaitsLongerUntilTheAddressIsTurnedAwayForAWhile)
{
    std::vector<int> delays;
    for (int i = 0; i < 10; ++i) {
        EXPECT_FALSE(throttle.IsBlocked("10.0.0.9", false));
        EXPECT_EQ(throttle.InBurst("10.0.0.9"), i > 0) << i;
        const LoginThrottle::Refusal r = throttle.Refused("10.0.0.9", false);
        delays.push_back(r.delayMs);
        EXPECT_EQ(r.blocked, i == 9) << i;
        clock.advance(1000);
    }
    EXPECT_EQ(delays, (std::vector<int>{250, 500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000}));
    EXPECT_TRUE(throttle.IsBlocked("10.0.0.9", false));
    EXPECT_TRUE(throttle.IsBlocked("10.0.0.9", true)) << "a site PC's address too";
    EXPECT_FALSE(throttle.IsBlocked("10.0.0.8", false));
    EXPECT_EQ(throttle.Refused("10.0.0.8", false).delayMs, 250) << "another address starts afresh";
    EXPECT_EQ(lines, std::vector<QByteArray>{"10.0.0.9 turned away for 15 min after 10 refused log-ins in 9 s"});

    clock.advance(15 * 60'000 - 1001);
    EXPECT_TRUE(throttle.IsBlocked("10.0.0.9", false));
    clock.advance(1);
    EXPECT_FALSE(throttle.IsBlocked("10.0.0.9", false));
    throttle.Sweep();
    EXPECT_EQ(lines.size(), 1u) << "the block's line counted the burst";
    EXPECT_FALSE(throttle.InBurst("10.0.0.9"));
    EXPECT_EQ(throttle.Refused("10.0.0.9", false).delayMs, 250) << "after the block, a new burst";
}

// The refusals after a burst's first are summed up in one line once the
// burst ends (a minute without refusals, or a refusal after that minute
// that starts the next burst) or the server stops.
TEST_F(LoginThrottleTest, ABurstIsSummedUpOnceWhenItEnds)
{
    struct Case {
        const char* what;
        int refusals;
        std::function<void(LoginThrottle&, FakeClock&)> end;
        std::vector<QByteArray> expected;
    };
    const std::vector<Case> cases = {
        {"a quiet minute", 3, [](LoginThrottle& t, FakeClock& c) { c.advance(60'000); t.Sweep(); },
         {"10.0.0.9: 2 more refused log-ins in 4 s"}},
        {"the server stops", 3, [](LoginThrottle& t, FakeClock&) { t.ReportAll(); },
         {"10.0.0.9: 2 more refused log-ins in 4 s"}},
        {"a refusal after a quiet minute", 3, [](LoginThrottle& t, FakeClock& c) { c.advance(60'000); t.Refused("10.0.0.9", false); },
         {"10.0.0.9: 2 more refused log-ins in 4 s"}},
        {"a lone refusal", 1, [](LoginThrottle& t, FakeClock& c) { c.advance(60'000); t.Sweep(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoginThrottle t([this](const QByteArray&, const QByteArray& text) { lines.push_back(text); });
        lines.clear();
        for (int i = 0; i < c.refusals; ++i) {
            t.Refused("10.0.0.9", false);
            clock.advance(2000);
        }
        clock.advance(59'000 - 2000);
        t.Sweep();
        EXPECT_TRUE(lines.empty()) << "the burst goes on";
        c.end(t, clock);
        EXPECT_EQ(lines, c.expected);
    }
}

// Refusals of every address but the site's PCs count together: the limit
// within the window turns all such addresses away for the window, however
// few refusals each made. Refusals older than the window no longer count,
// and a site PC's own count neither towards the limit nor is it turned away.
TEST_F(LoginThrottleTest, RefusalsFromManyAddressesTurnAwayAllButTheSitePcs)
{
    struct Step {
        int afterMs;
        const char* address;
        bool sitePc;
    };
    struct Case {
        const char* what;
        std::vector<Step> refusals;
        int blockingRefusal; // index of the refusal that turns strangers away; -1 for none
        QByteArray line;
    };
    const std::vector<Case> cases = {
        {"one refusal each from six addresses",
         {{0, "10.0.0.1", false}, {1000, "10.0.0.2", false}, {1000, "10.0.0.3", false},
          {1000, "10.0.0.4", false}, {1000, "10.0.0.5", false}, {1000, "10.0.0.6", false}},
         5, "every address but the site's PCs turned away for 1 min after 6 refused log-ins from 6 addresses in 5 s"},
        {"the first refusal has left the window",
         {{0, "10.0.0.1", false}, {1000, "10.0.0.2", false}, {1000, "10.0.0.3", false},
          {1000, "10.0.0.4", false}, {1000, "10.0.0.5", false}, {56'000, "10.0.0.6", false},
          {0, "10.0.0.7", false}},
         6, "every address but the site's PCs turned away for 1 min after 6 refused log-ins from 6 addresses in 59 s"},
        {"a site PC's refusals",
         {{0, "10.0.0.9", true}, {1000, "10.0.0.9", true}, {1000, "10.0.0.9", true},
          {1000, "10.0.0.1", false}, {1000, "10.0.0.2", false}, {1000, "10.0.0.3", false},
          {1000, "10.0.0.4", false}, {1000, "10.0.0.5", false}},
         -1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoginThrottle t([this](const QByteArray&, const QByteArray& text) { lines.push_back(text); });
        LoginThrottle::Limits limits;
        limits.strangerRefusalsToBlock = 6;
        limits.strangerWindowMs = 60'000;
        t.SetLimits(limits);
        lines.clear();
        for (size_t i = 0; i < c.refusals.size(); ++i) {
            const Step& s = c.refusals[i];
            clock.advance(s.afterMs);
            EXPECT_FALSE(t.IsBlocked(s.address, s.sitePc)) << i;
            EXPECT_EQ(t.Refused(s.address, s.sitePc).blocked, int(i) == c.blockingRefusal) << i;
        }
        const bool blocked = c.blockingRefusal >= 0;
        EXPECT_EQ(t.IsBlocked("10.0.0.50", false), blocked) << "an address not heard of yet";
        EXPECT_FALSE(t.IsBlocked("10.0.0.9", true)) << "a site PC";
        EXPECT_EQ(lines, blocked ? std::vector<QByteArray>{c.line} : std::vector<QByteArray>{});
        if (!blocked)
            continue;
        clock.advance(59'999);
        EXPECT_TRUE(t.IsBlocked("10.0.0.50", false));
        clock.advance(1);
        EXPECT_FALSE(t.IsBlocked("10.0.0.50", false));
        EXPECT_FALSE(t.Refused("10.0.0.50", false).blocked) << "counted afresh after the block";
    }
}

} // namespace
