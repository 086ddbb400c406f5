#include "batch/pageclock.h"
#include "batch/verificationpark.h"

#include <gtest/gtest.h>

#include <vector>

namespace gleaner {
namespace {

struct DoublingCase {
    const char* name;
    std::int64_t firstMs;
    std::int64_t longestMs;
    std::vector<std::int64_t> delays; // after each retry
};

class ParkDoubling : public ::testing::TestWithParam<DoublingCase> {};

TEST_P(ParkDoubling, TheDelayDoublesUpToTheLongest)
{
    const DoublingCase& c = GetParam();
    VerificationPark park;
    park.park(1000, c.firstMs);
    std::vector<std::int64_t> seen;
    for (std::size_t i = 0; i < c.delays.size(); ++i) {
        park.retried(c.longestMs);
        seen.push_back(park.retryDelayMs());
    }
    EXPECT_EQ(seen, c.delays);
    EXPECT_EQ(park.retries(), static_cast<int>(c.delays.size()));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ParkDoubling,
    ::testing::Values(DoublingCase{"doubles", 60000, 3600000, {120000, 240000, 480000}},
                      DoublingCase{"capped", 60000, 200000, {120000, 200000, 200000}},
                      // A first delay already past the longest is kept, never shortened.
                      DoublingCase{"firstPastLongest", 500000, 200000, {500000, 500000}},
                      // No delay at all would spin: the least is 1 ms.
                      DoublingCase{"zeroFirst", 0, 10, {2, 4, 8, 10}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(VerificationPark, ParkingAgainUnparkingOrClearingVoidsTheArmedTimer)
{
    VerificationPark park;
    park.park(0, 100);
    const std::uint64_t first = park.arm(100);
    EXPECT_TRUE(park.holds(first));
    EXPECT_EQ(park.nextInMs(30), 70);
    EXPECT_EQ(park.nextInMs(500), 0);

    park.park(200, 100);
    EXPECT_FALSE(park.holds(first));
    const std::uint64_t second = park.arm(300);
    EXPECT_TRUE(park.holds(second));

    EXPECT_EQ(park.unpark(1200), 1000);
    EXPECT_FALSE(park.parked());
    EXPECT_FALSE(park.holds(second));
    // Not parked: nothing lasted.
    EXPECT_EQ(park.unpark(5000), 0);

    park.park(0, 100);
    park.retried(1000);
    const std::uint64_t third = park.arm(200);
    park.clear();
    EXPECT_FALSE(park.holds(third));
    EXPECT_FALSE(park.parked());
    EXPECT_EQ(park.retries(), 0);
}

TEST(PageClock, OnlyACollectedPageIsMeasuredFromItsRequestToTheNext)
{
    PageClock clock;
    bool measured = true;

    // Collected: measured once, then the clock has stopped.
    clock.start(1000);
    clock.collected();
    EXPECT_EQ(clock.take(3500, measured), 2500);
    EXPECT_TRUE(measured);
    EXPECT_EQ(clock.take(4000, measured), 0);
    EXPECT_FALSE(measured);

    // Loaded but never collected (a stop, a failure): not measured.
    clock.start(5000);
    clock.loaded();
    EXPECT_EQ(clock.take(6000, measured), 0);
    EXPECT_FALSE(measured);

    // A verification page tells nothing of the engine's pace.
    clock.start(7000);
    clock.collected();
    clock.forget();
    EXPECT_EQ(clock.take(9000, measured), 0);
    EXPECT_FALSE(measured);

    // A clock never started measures nothing, even if told it collected.
    PageClock idle;
    idle.collected();
    EXPECT_EQ(idle.take(100, measured), 0);
    EXPECT_FALSE(measured);
}

TEST(PageClock, TheLoadLimitOfAnEarlierPageNoLongerCounts)
{
    PageClock clock;
    const std::uint64_t first = clock.start(0);
    EXPECT_TRUE(clock.loadingUnder(first));
    const std::uint64_t second = clock.start(10);
    EXPECT_FALSE(clock.loadingUnder(first));
    EXPECT_TRUE(clock.loadingUnder(second));
    clock.loaded();
    EXPECT_FALSE(clock.loading());
    EXPECT_FALSE(clock.loadingUnder(second));
}

} // namespace
} // namespace gleaner
