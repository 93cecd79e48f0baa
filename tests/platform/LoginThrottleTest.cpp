// The slowing of guessed log-ins, per address, on a clock the test moves.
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
        EXPECT_FALSE(throttle.IsBlocked("10.0.0.9"));
        EXPECT_EQ(throttle.InBurst("10.0.0.9"), i > 0) << i;
        const LoginThrottle::Refusal r = throttle.Refused("10.0.0.9");
        delays.push_back(r.delayMs);
        EXPECT_EQ(r.blocked, i == 9) << i;
        clock.advance(1000);
    }
    EXPECT_EQ(delays, (std::vector<int>{250, 500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000}));
    EXPECT_TRUE(throttle.IsBlocked("10.0.0.9"));
    EXPECT_FALSE(throttle.IsBlocked("10.0.0.8"));
    EXPECT_EQ(throttle.Refused("10.0.0.8").delayMs, 250) << "another address starts afresh";
    EXPECT_EQ(lines, std::vector<QByteArray>{"10.0.0.9 turned away for 15 min after 10 refused log-ins in 9 s"});

    clock.advance(15 * 60'000 - 1001);
    EXPECT_TRUE(throttle.IsBlocked("10.0.0.9"));
    clock.advance(1);
    EXPECT_FALSE(throttle.IsBlocked("10.0.0.9"));
    throttle.Sweep();
    EXPECT_EQ(lines.size(), 1u) << "the block's line counted the burst";
    EXPECT_FALSE(throttle.InBurst("10.0.0.9"));
    EXPECT_EQ(throttle.Refused("10.0.0.9").delayMs, 250) << "after the block, a new burst";
}

// The refusals after a burst's first are summed up in one line once the
// burst ends: a minute without refusals, a good log-in, or a refusal
// after that minute that starts the next burst.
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
        {"a good log-in", 3, [](LoginThrottle& t, FakeClock&) { t.Accepted("10.0.0.9"); },
         {"10.0.0.9: 2 more refused log-ins in 4 s"}},
        {"a refusal after a quiet minute", 3, [](LoginThrottle& t, FakeClock& c) { c.advance(60'000); t.Refused("10.0.0.9"); },
         {"10.0.0.9: 2 more refused log-ins in 4 s"}},
        {"a lone refusal", 1, [](LoginThrottle& t, FakeClock& c) { c.advance(60'000); t.Sweep(); }, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LoginThrottle t([this](const QByteArray&, const QByteArray& text) { lines.push_back(text); });
        lines.clear();
        for (int i = 0; i < c.refusals; ++i) {
            t.Refused("10.0.0.9");
            clock.advance(2000);
        }
        clock.advance(59'000 - 2000);
        t.Sweep();
        EXPECT_TRUE(lines.empty()) << "the burst goes on";
        c.end(t, clock);
        EXPECT_EQ(lines, c.expected);
    }
}

} // namespace
