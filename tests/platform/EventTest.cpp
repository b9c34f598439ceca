#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/MessageLoop.h"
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
    EXPECT_TRUE(e.IsSet());
    EXPECT_FALSE(e.IsSet());

    std::atomic<int> woken{0};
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
    EXPECT_EQ(platform::WaitAny({&a, &b}, 10), 0);
}

TEST(Thread, RunsOnlyWhenResumedAndSignalsItsEnd)
{
    std::atomic<bool> ran{false};
    platform::Thread t([&] { ran = true; });
    platform::SleepMs(20);
    EXPECT_FALSE(ran.load());
    EXPECT_TRUE(t.Resume());
    EXPECT_TRUE(t.Ended().Wait(1000));
    t.Join();
    EXPECT_TRUE(ran.load());
}

TEST(MessageLoop, PumpDispatchesPostedMessagesUntilEvent)
{
    platform::HeadlessMessageLoop loop;
    Event done(true);
    int handled = 0;
    std::thread poster([&] {
        for (int i = 0; i < 3; ++i)
            loop.Post([&] { ++handled; });
        loop.Post([&] { done.Set(); });
    });
    Event* events[] = {&done};
    EXPECT_EQ(loop.PumpUntil(events, 1, 2000), 0);
    poster.join();
    EXPECT_EQ(handled, 3);
}

TEST(MessageLoop, QuitIsStickyForNestedAndOuterWaits)
{
    platform::HeadlessMessageLoop loop;
    Event never(true);
    Event* events[] = {&never};
    int nested = 0;
    loop.Post([&] {
        loop.Quit(7);
        nested = loop.PumpUntil(events, 1, platform::kInfinite);
    });
    EXPECT_EQ(loop.PumpUntil(events, 1, 2000), -1);
    EXPECT_EQ(nested, -1);
    EXPECT_EQ(loop.PumpUntil(events, 1, platform::kInfinite), -1);
    EXPECT_EQ(loop.Run(), 7);
}
