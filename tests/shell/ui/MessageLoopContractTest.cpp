// What every message loop of the window thread promises, run over the headless loop
// (service and test runs of the logic) and the Qt one (the window, here on the
// offscreen platform): the interface controller and the timed box count on the same
// queue, waits, quit and timers whichever loop they are given.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Event.h"
#include "platform/MessageLoop.h"
#include "shell/ui/CQtMessageLoop.h"

namespace {

using platform::Event;
using platform::kInfinite;
using platform::kWaitTimeout;

template <typename Loop>
class MessageLoopContract : public testing::Test {
protected:
    // Turns the loop for a while.
    void Idle(int ms) { m_Loop.PumpUntil(nullptr, 0, ms); }

    Loop m_Loop;
    Event m_Never{true, false};
};

using Loops = testing::Types<platform::HeadlessMessageLoop, CQtMessageLoop>;
class LoopNames {
public:
    template <typename T>
    static std::string GetName(int)
    {
        return std::is_same_v<T, CQtMessageLoop> ? "Qt" : "Headless";
    }
};
TYPED_TEST_SUITE(MessageLoopContract, Loops, LoopNames);

TYPED_TEST(MessageLoopContract, PostedMessagesRunInOrderOnTheLoopsThread)
{
    auto& loop = this->m_Loop;
    constexpr int kPosts = 200;
    constexpr int kFirst = -3, kSecond = -2, kPostedByFirst = -1;
    std::vector<int> order;
    std::vector<std::thread::id> ranOn;
    const auto record = [&](int what) {
        order.push_back(what);
        ranOn.push_back(std::this_thread::get_id());
    };
    Event done{true, false};
    // Posted by a message: behind everything queued before it.
    loop.Post([&] {
        record(kFirst);
        loop.Post([&] { record(kPostedByFirst); });
    });
    loop.Post([&] { record(kSecond); });
    std::thread poster([&] {
        for (int i = 0; i < kPosts; ++i)
            loop.Post([&, i] { record(i); });
        loop.Post([&] { done.Set(); });
    });
    Event* events[] = {&done};
    EXPECT_EQ(loop.PumpUntil(events, 1, 10000), 0);
    poster.join();

    ASSERT_EQ(order.size(), static_cast<std::size_t>(kPosts + 3));
    EXPECT_EQ(order[0], kFirst);
    EXPECT_EQ(order[1], kSecond);
    const auto postedByFirst = std::find(order.begin(), order.end(), kPostedByFirst);
    ASSERT_NE(postedByFirst, order.end());
    order.erase(postedByFirst);
    for (int i = 0; i < kPosts; ++i)
        ASSERT_EQ(order[static_cast<std::size_t>(i) + 2], i);
    for (const auto& id : ranOn)
        ASSERT_EQ(id, std::this_thread::get_id());
}

TYPED_TEST(MessageLoopContract, NestedWaitsDispatchMessagesAndTicks)
{
    auto& loop = this->m_Loop;
    std::vector<std::string> seen;
    Event inner{true, false};
    Event done{true, false};
    int nested = -2;
    int ticksInside = 0;
    bool inside = false;
    loop.SetTimer(1, 10, [&] { ticksInside += inside; });
    loop.Post([&] {
        seen.push_back("outer");
        // What another thread posts while this message waits runs inside its wait.
        std::thread poster([&] {
            platform::SleepMs(50);
            loop.Post([&] {
                seen.push_back("inner");
                inner.Set();
            });
        });
        Event* events[] = {&inner};
        inside = true;
        nested = loop.PumpUntil(events, 1, 10000);
        inside = false;
        poster.join();
        seen.push_back("outer again");
        done.Set();
    });
    Event* events[] = {&done};
    EXPECT_EQ(loop.PumpUntil(events, 1, 10000), 0);
    loop.KillTimer(1);
    EXPECT_EQ(nested, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"outer", "inner", "outer again"}));
    EXPECT_GT(ticksInside, 0);
}

TYPED_TEST(MessageLoopContract, WaitEndsOnItsEventOrItsTimeOut)
{
    struct Case {
        const char* what;
        bool setBefore;
        int setAfterMs;   // by another thread; -1: nobody sets it
        int timeoutMs;
        int expected;
    };
    const std::vector<Case> cases = {
        {"set already", true, -1, kInfinite, 1},
        {"set by another thread", false, 50, kInfinite, 1},
        {"set too late", false, 2000, 80, kWaitTimeout},
        {"nobody sets it", false, -1, 80, kWaitTimeout},
        {"polled", false, -1, 0, kWaitTimeout},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto& loop = this->m_Loop;
        // Auto-reset: the wait that returns it takes its signal.
        Event event{false, c.setBefore};
        Event* events[] = {&this->m_Never, &event};
        Event stop{true, false};
        std::thread setter([&] {
            if (c.setAfterMs >= 0 && !stop.Wait(c.setAfterMs))
                event.Set();
        });
        const uint64_t start = platform::TickCount();
        EXPECT_EQ(loop.PumpUntil(events, 2, c.timeoutMs), c.expected);
        const uint64_t took = platform::TickCount() - start;
        stop.Set();
        setter.join();
        if (c.expected == kWaitTimeout)
            EXPECT_GE(took, static_cast<uint64_t>(c.timeoutMs));
        else
            EXPECT_FALSE(event.IsSet());
    }
}

TYPED_TEST(MessageLoopContract, QuitEndsEveryWaitForGoodAndRunReturnsTheFirstExitCode)
{
    for (const bool fromAnotherThread : {true, false}) {
        SCOPED_TRACE(fromAnotherThread ? "quit from another thread" : "quit from a message");
        TypeParam loop;
        Event* never[] = {&this->m_Never};
        std::thread quitter;
        int nested = -2;
        int ranAfterQuit = 0;
        int ticksAfterQuit = 0;
        // The quit reaches the wait nested in a message, and the one around it.
        loop.Post([&] {
            if (fromAnotherThread)
                quitter = std::thread([&] {
                    platform::SleepMs(50);
                    loop.Quit(3);
                });
            else
                loop.Post([&] { loop.Quit(3); });
            nested = loop.PumpUntil(never, 1, kInfinite);
            loop.Post([&] { ++ranAfterQuit; });
        });
        EXPECT_EQ(loop.PumpUntil(never, 1, kInfinite), -1);
        if (quitter.joinable())
            quitter.join();
        EXPECT_EQ(nested, -1);
        EXPECT_TRUE(loop.QuitRequested());

        // From now on every wait returns at once, even on a signalled event, and
        // nothing posted or timed runs; a later quit keeps the first exit code.
        loop.Quit(5);
        loop.SetTimer(1, 1, [&] { ++ticksAfterQuit; });
        platform::SleepMs(20);
        Event set{true, true};
        Event* events[] = {&set};
        EXPECT_EQ(loop.PumpUntil(events, 1, kInfinite), -1);
        EXPECT_EQ(loop.PumpUntil(never, 1, 0), -1);
        EXPECT_EQ(loop.Run(), 3);
        EXPECT_EQ(loop.ExitCode(), 3);
        loop.KillTimer(1);
        EXPECT_EQ(ranAfterQuit, 0);
        EXPECT_EQ(ticksAfterQuit, 0);
    }
}

TYPED_TEST(MessageLoopContract, TimerTicksOnItsIntervalUntilItIsKilled)
{
    auto& loop = this->m_Loop;
    constexpr int kIntervalMs = 40;
    constexpr int kTicks = 4;
    std::vector<uint64_t> ticks;
    Event enough{true, false};
    const uint64_t start = platform::TickCount();
    loop.SetTimer(7, kIntervalMs, [&] {
        ticks.push_back(platform::TickCount() - start);
        if (ticks.size() == kTicks)
            enough.Set();
    });
    Event* events[] = {&enough};
    ASSERT_EQ(loop.PumpUntil(events, 1, 10000), 0);
    loop.KillTimer(7);
    // Never early: the n-th tick comes n intervals after the timer was set at least
    // (less a millisecond for the clocks' rounding).
    for (std::size_t n = 0; n < ticks.size(); ++n)
        EXPECT_GE(ticks[n] + 1, (n + 1) * kIntervalMs) << "tick " << n + 1;
    this->Idle(3 * kIntervalMs);
    EXPECT_EQ(ticks.size(), static_cast<std::size_t>(kTicks));

    // Killed by its own callback: that tick was its last; replacing another id's
    // timer keeps the id, with the new callback.
    int own = 0;
    int first = 0;
    int second = 0;
    loop.SetTimer(1, 5, [&] {
        ++own;
        loop.KillTimer(1);
    });
    loop.SetTimer(2, 5, [&] { ++first; });
    loop.SetTimer(2, 5, [&] { ++second; });
    this->Idle(100);
    loop.KillTimer(2);
    EXPECT_EQ(own, 1);
    EXPECT_EQ(first, 0);
    EXPECT_GT(second, 0);
    // Killing what does not tick is no fault.
    loop.KillTimer(2);
    loop.KillTimer(99);

    // A timer that is always due keeps no wait from its event or its time-out.
    loop.SetTimer(5, 1, [] { platform::SleepMs(3); });
    Event set{true, true};
    Event* setAlready[] = {&this->m_Never, &set};
    EXPECT_EQ(loop.PumpUntil(setAlready, 2, kInfinite), 1);
    EXPECT_EQ(loop.PumpUntil(setAlready, 1, 50), kWaitTimeout);
    loop.KillTimer(5);
}

TYPED_TEST(MessageLoopContract, TickMissedWhileTheLoopStoodComesOnceAndNoneInsideItsOwnCallback)
{
    auto& loop = this->m_Loop;
    // Nothing ticks while the loop's thread does something else; then once.
    int ticks = 0;
    loop.SetTimer(3, 10, [&] { ++ticks; });
    platform::SleepMs(100);
    EXPECT_EQ(ticks, 0);
    this->Idle(0);
    EXPECT_EQ(ticks, 1);
    loop.KillTimer(3);

    // A callback that waits longer than its interval is not entered again.
    int calls = 0;
    int callsDuringItsWait = -1;
    Event returned{true, false};
    loop.SetTimer(4, 10, [&] {
        if (++calls > 1)
            return;
        this->Idle(60);
        callsDuringItsWait = calls - 1;
        returned.Set();
    });
    Event* events[] = {&returned};
    ASSERT_EQ(loop.PumpUntil(events, 1, 10000), 0);
    loop.KillTimer(4);
    EXPECT_EQ(callsDuringItsWait, 0);
}

// The shutdown polls its lanes through pauses: whatever the loop, nothing posted (from
// this thread or another) and no tick runs inside one; both come when the loop turns.
TYPED_TEST(MessageLoopContract, PauseHoldsWhatIsPostedAndTimedUntilTheLoopTurns)
{
    auto& loop = this->m_Loop;
    constexpr int kPauseMs = 100;
    int posted = 0;
    int ticks = 0;
    loop.Post([&] { ++posted; });
    loop.SetTimer(6, 10, [&] { ++ticks; });
    std::thread poster([&] {
        platform::SleepMs(kPauseMs / 4);
        loop.Post([&] { ++posted; });
    });
    const uint64_t start = platform::TickCount();
    loop.Pause(kPauseMs);
    const uint64_t paused = platform::TickCount() - start;
    poster.join();
    EXPECT_GE(paused + 1, static_cast<uint64_t>(kPauseMs));
    EXPECT_EQ(posted, 0);
    EXPECT_EQ(ticks, 0);

    this->Idle(0);
    loop.KillTimer(6);
    EXPECT_EQ(posted, 2);
    EXPECT_GE(ticks, 1);
}

} // namespace
