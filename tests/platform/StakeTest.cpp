// Writes put off to a later turn of the loop are a part of the stake of
// the reply made meanwhile: it waits for what is written for them then,
// and is lost with it.
#include "platform/durability/Stake.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace rt;

namespace {

// What the put-off writes come to, on a target the case moves on.
struct LaterCase {
    const char* name;
    std::function<void(LaterWrites&, const std::shared_ptr<SyncProgress>& target)> outcome;
    bool safe;
    bool lost;
};

void PrintTo(const LaterCase& c, std::ostream* os) { *os << c.name; }

class LaterWritesTest : public ::testing::TestWithParam<LaterCase> {};

TEST_P(LaterWritesTest, TheReplyFollowsWhatIsWrittenForThem)
{
    const LaterCase& c = GetParam();
    StakeCollector frame;
    LaterWrites later;
    const Stake stake = frame.Take();
    ASSERT_TRUE(later.Awaited());
    EXPECT_TRUE(stake.Waiting()) << "nothing is written yet";

    const auto target = std::make_shared<SyncProgress>();
    c.outcome(later, target);
    EXPECT_EQ(stake.Safe(), c.safe);
    EXPECT_EQ(stake.Lost(), c.lost);
}

Stake writtenOn(const std::shared_ptr<SyncProgress>& target, quint64 writes)
{
    Stake written;
    written.Add({target, writes});
    return written;
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, LaterWritesTest,
    ::testing::Values(
        LaterCase{"WrittenNotYetSafe", [](LaterWrites& l, auto t) { l.Made(writtenOn(t, 1)); }, false, false},
        LaterCase{"WrittenAndSafe",
                  [](LaterWrites& l, auto t) {
                      l.Made(writtenOn(t, 1));
                      t->safe = 1;
                  },
                  true, false},
        LaterCase{"WrittenAndLost",
                  [](LaterWrites& l, auto t) {
                      l.Made(writtenOn(t, 1));
                      t->lost = true;
                  },
                  false, true},
        LaterCase{"NothingToWrite", [](LaterWrites& l, auto) { l.Made({}); }, true, false},
        LaterCase{"CouldNotBeWritten", [](LaterWrites& l, auto) { l.Failed(); }, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
