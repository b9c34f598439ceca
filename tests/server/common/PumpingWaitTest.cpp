#include <gtest/gtest.h>

#include <atomic>

#include "platform/Event.h"
#include "platform/MessageLoop.h"
#include "platform/Thread.h"
#include "server/common/PumpingWait.h"

namespace {

class PumpingWaitTest : public ::testing::Test {
protected:
    void SetUp() override { platform::MessageLoop::SetCurrent(&m_Loop); }
    void TearDown() override { platform::MessageLoop::SetCurrent(nullptr); }
    platform::HeadlessMessageLoop m_Loop;
};

// The worker ends only after the waiting thread has dispatched its message: a wait
// that did not keep messages flowing would never see it end.
TEST_F(PumpingWaitTest, ReturnsTheThreadsIndexAfterDispatchingItsMessages)
{
    platform::Event dispatched(true);
    std::atomic<bool> sawDispatch{false};
    platform::Thread worker([&] {
        m_Loop.Post([&] { dispatched.Set(); });
        sawDispatch = dispatched.Wait(5000);
    });
    ASSERT_TRUE(worker.Resume());
    platform::Event* handles[] = {&worker.Ended()};
    EXPECT_EQ(PumpingWait(1, handles), 0);
    EXPECT_TRUE(sawDispatch.load());
    worker.Join();
}

TEST_F(PumpingWaitTest, GivesTheIndexOfTheSignalledHandle)
{
    platform::Event a(true), b(false), c(true);
    platform::Event* handles[] = {&a, &b, &c};
    m_Loop.Post([&] { c.Set(); });
    EXPECT_EQ(PumpingWait(3, handles), 2);
    b.Set();
    EXPECT_EQ(PumpingWait(3, handles), 1);
}

TEST_F(PumpingWaitTest, QuitEndsTheWaitAndStaysAskedFor)
{
    platform::Event never(true);
    platform::Event* handles[] = {&never};
    bool laterMessageRan = false;
    m_Loop.Post([&] { m_Loop.Quit(0); });
    m_Loop.Post([&] { laterMessageRan = true; });
    EXPECT_EQ(PumpingWait(1, handles), -1);
    EXPECT_FALSE(laterMessageRan);
    // A nested wait after the quit returns at once, even with a handle signalled.
    never.Set();
    EXPECT_EQ(PumpingWait(1, handles), -1);
    EXPECT_TRUE(m_Loop.QuitRequested());
}

TEST(PumpingWaitWithoutLoop, OnlyWaits)
{
    platform::Event a(true), b(true, true);
    platform::Event* handles[] = {&a, &b};
    EXPECT_EQ(PumpingWait(2, handles), 1);
    EXPECT_EQ(PumpingWaitFor(1, handles, 5), platform::kWaitTimeout);
}

} // namespace
