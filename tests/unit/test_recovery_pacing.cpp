// The pace of bringing ended mirrors back: a doubling wait that a long run resets, and network
// looks for a missing handheld spaced the same way.

#include <gtest/gtest.h>

#include "mirror/recovery_pacing.h"

using namespace vexmir;
using namespace std::chrono_literals;

TEST(RecoveryPacing, RestartsWaitLongerEachTimeUntilARunLasts) {
    RecoveryPacing pacing;
    RecoveryPacing::Clock::time_point now{};
    std::vector<long> waits;
    for (int i = 0; i < 8; ++i) {
        const auto wait = pacing.next_restart(now);
        waits.push_back(static_cast<long>(wait.count()));
        // Each restart dies again a few seconds after it started.
        now += wait;
        pacing.started(now);
        now += 3s;
    }
    EXPECT_EQ(waits, (std::vector<long>{1, 2, 4, 8, 16, 30, 30, 30}));

    // A run that lasted starts the count afresh; a shorter one does not.
    pacing.started(now);
    now += RECOVERY_STABLE_RUN;
    EXPECT_EQ(pacing.next_restart(now), 1s);
    pacing.started(now);
    now += RECOVERY_STABLE_RUN - 1s;
    EXPECT_EQ(pacing.next_restart(now), 2s);
    // A failed start (no started() in between) keeps doubling.
    now += 1h;
    EXPECT_EQ(pacing.next_restart(now), 4s);
}

TEST(RecoveryPacing, NetworkLooksAreSpacedByTheBackOffUntilTheDeviceIsFound) {
    RecoveryPacing pacing;
    RecoveryPacing::Clock::time_point now{};
    std::vector<long> allowed_at;
    // Looks every two seconds for two minutes.
    for (int second = 0; second <= 120; second += 2, now += 2s)
        if (pacing.may_try_network(now)) allowed_at.push_back(second);
    EXPECT_EQ(allowed_at, (std::vector<long>{0, 2, 4, 8, 16, 32, 62, 92}));

    pacing.device_found();
    EXPECT_TRUE(pacing.may_try_network(now));
    EXPECT_FALSE(pacing.may_try_network(now + 500ms));
    EXPECT_TRUE(pacing.may_try_network(now + 1s));
}
