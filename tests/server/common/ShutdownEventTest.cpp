/*
 * Checks that one Set of the process-wide shutdown event is seen by four threads and lasts until
 * Reset.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "server/common/ShutdownEvent.h"

TEST(ShutdownEvent, StaysSetForEveryPollerUntilReset)
{
    EXPECT_TRUE(g_ShutdownEvent.ManualReset());
    EXPECT_FALSE(g_ShutdownEvent.IsSet());

    g_ShutdownEvent.Set();
    std::atomic<int> seen{0};
    std::vector<std::thread> pollers;
    for (int i = 0; i < 4; ++i)
        pollers.emplace_back([&] {
            if (g_ShutdownEvent.IsSet() && g_ShutdownEvent.Wait(0))
                ++seen;
        });
    for (auto& t : pollers)
        t.join();
    EXPECT_EQ(seen.load(), 4);

    // The event outlives this test, so leaving it set would affect whatever uses it next.
    g_ShutdownEvent.Reset();
    EXPECT_FALSE(g_ShutdownEvent.Wait(0));
}
