#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "shell/ProcessObjects.h"

TEST(ShutdownEvent, StaysSetForEveryPollerUntilReset)
{
    EXPECT_TRUE(g_ServerContext.m_Cancel.ManualReset());
    EXPECT_FALSE(g_ServerContext.m_Cancel.IsSet());

    g_ServerContext.m_Cancel.Set();
    std::atomic<int> seen{0};
    std::vector<std::thread> pollers;
    for (int i = 0; i < 4; ++i)
        pollers.emplace_back([&] {
            if (g_ServerContext.m_Cancel.IsSet() && g_ServerContext.m_Cancel.Wait(0))
                ++seen;
        });
    for (auto& t : pollers)
        t.join();
    EXPECT_EQ(seen.load(), 4);

    g_ServerContext.m_Cancel.Reset();
    EXPECT_FALSE(g_ServerContext.m_Cancel.Wait(0));
}
