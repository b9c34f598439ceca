/*
 * Checks the event's reset modes, pulse and multiple wait, and the thread's suspended start, with
 * real threads and short sleeps.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/Thread.h"

using platform::Event;

TEST(Event, ManualResetStaysSetForEveryWaiter)
{
    Event e(true);
    EXPECT_FALSE(e.IsSet());
    e.Set();
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.IsSet());
    EXPECT_TRUE(e.Wait(0));
    e.Reset();
    EXPECT_FALSE(e.Wait(0));
}

TEST(Event, AutoResetReleasesOneWaiter)
{
    Event e(false, true);
    // On an auto-reset event even IsSet consumes the signal, so the second call finds it gone.
    EXPECT_TRUE(e.IsSet());
    EXPECT_FALSE(e.IsSet());

    std::atomic<int> woken{0};
    // One Set must release just one of the two; the other runs into its 300 ms timeout, so woken
    // ends at 1.
    std::thread a([&] { if (e.Wait(300)) ++woken; });
    std::thread b([&] { if (e.Wait(300)) ++woken; });
    platform::SleepMs(20);
    e.Set();
    a.join();
    b.join();
    EXPECT_EQ(woken.load(), 1);
}

TEST(Event, PulseWakesAWaiterAndLeavesItNotSignalled)
{
    Event e(true);
    std::atomic<bool> seen{false};
    std::thread t([&] { seen = e.Wait(5000); });
    // A pulse reaches only threads already waiting, so repeat it until the waiter
    // has seen one.
    for (int i = 0; i < 400 && !seen.load(); ++i) {
        e.Pulse();
        platform::SleepMs(5);
    }
    t.join();
    EXPECT_TRUE(seen.load());
    EXPECT_FALSE(e.IsSet());
}

TEST(Event, WaitAnyGivesIndexOrTimeout)
{
    Event a(true), b(true);
    EXPECT_EQ(platform::WaitAny({&a, &b}, 10), platform::kWaitTimeout);
    b.Set();
    EXPECT_EQ(platform::WaitAny({&a, &b}, 10), 1);
    a.Set();
    // Both are set now and manual reset keeps them so; the lowest index wins.
    EXPECT_EQ(platform::WaitAny({&a, &b}, 10), 0);
}

TEST(Thread, RunsOnlyWhenResumedAndSignalsItsEnd)
{
    std::atomic<bool> ran{false};
    platform::Thread t([&] { ran = true; });
    // Gives a thread that wrongly started by itself time to show it.
    platform::SleepMs(20);
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(t.Resume());
    EXPECT_TRUE(t.Ended().Wait(1000));
    t.Join();
    EXPECT_TRUE(ran.load());
}
