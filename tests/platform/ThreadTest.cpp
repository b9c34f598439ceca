/*
 * Exercises platform::Thread against real OS threads, above all that a finished thread is parked
 * and serves a later Create. The fixture empties the process-wide set of parked threads around
 * each test, so the counts a test reads are its own doing. Each test follows the order Create,
 * Resume, Ended or Join, and polls for parking separately. The last test also checks the thread
 * count the kernel reports, through /proc/self/task.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <dirent.h>
#include <memory>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/MessageLoop.h"
#include "platform/Thread.h"
#include "tests/support/WaitUntil.h"

namespace {

// Each entry in the directory is one thread, and the leading dot test leaves out "." and "..". If
// the directory can't be opened the result is 0.
int OsThreadsOfThisProcess()
{
    int count = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            count += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    return count;
}

// A joined thread can still be listed for a moment while the kernel finishes its
// exit: the count once two readings a little apart agree.
int SettledOsThreads()
{
    int count = OsThreadsOfThisProcess();
    for (int i = 0; i < 100; ++i) {
        platform::SleepMs(20);
        const int again = OsThreadsOfThisProcess();
        if (again == count)
            break;
        count = again;
    }
    return count;
}

// Join may return before the thread has parked itself, so a test that needs it parked has to poll.
bool WaitForParked(int count)
{
    return WaitUntil([count] { return platform::Thread::ParkedThreads() >= count; }, 1000);
}

class ThreadReuseTest : public testing::Test {
protected:
    void SetUp() override { platform::Thread::ReleaseParkedThreads(); }
    void TearDown() override { platform::Thread::ReleaseParkedThreads(); }
};

TEST_F(ThreadReuseTest, AReusedThreadRunsTheNextBodyAsANewThreadWould)
{
    platform::HeadlessMessageLoop loop;
    std::thread::id firstId, secondId;
    // Starts non-null so that the nullptr expected at the end must have been written by the second
    // body.
    platform::MessageLoop* seen = &loop;

    platform::Thread t;
    ASSERT_TRUE(t.Create([&] {
        firstId = std::this_thread::get_id();
        platform::MessageLoop::SetCurrent(&loop);   // left behind on purpose
    }));
    ASSERT_TRUE(t.Resume());
    ASSERT_TRUE(t.Ended().Wait(5000));
    t.Join();
    ASSERT_TRUE(WaitForParked(1));

    // The same object again: created anew, not ended until its new body returns.
    std::atomic<bool> release{false};
    ASSERT_TRUE(t.Create([&] {
        secondId = std::this_thread::get_id();
        seen = platform::MessageLoop::Current();
        while (!release)
            std::this_thread::yield();
    }));
    // Create itself clears the end of the previous run, before Resume lets the new body start.
    EXPECT_FALSE(t.Ended().IsSet());
    ASSERT_TRUE(t.Resume());
    EXPECT_FALSE(t.Resume());
    EXPECT_FALSE(t.Ended().Wait(20));
    EXPECT_TRUE(t.Running());
    EXPECT_FALSE(t.Create([] {}));   // refused while running
    release = true;
    ASSERT_TRUE(t.Ended().Wait(5000));
    t.Join();
    EXPECT_FALSE(t.Running());

    EXPECT_EQ(secondId, firstId);    // the parked thread served it
    EXPECT_EQ(seen, nullptr);
}

TEST_F(ThreadReuseTest, JoinReturnsOnlyOnceWhatTheBodyHeldIsGone)
{
    for (int i = 0; i < 50; ++i) {
        auto held = std::make_shared<int>(i);
        std::weak_ptr<int> watch = held;
        // The move leaves the closure as sole owner, so watch expires exactly when the thread
        // destroys its body.
        platform::Thread t([held = std::move(held)] { platform::SleepMs(0); });
        ASSERT_TRUE(t.Resume());
        t.Join();
        ASSERT_TRUE(watch.expired()) << i;
    }
}

TEST_F(ThreadReuseTest, ABodyMayLetGoOfItsOwnThreadObject)
{
    auto self = std::make_unique<platform::Thread>();
    platform::Thread* raw = self.get();
    std::atomic<bool> done{false};
    ASSERT_TRUE(self->Create([&] {
        raw->Join();   // must not wait for itself
        done = true;
    }));
    ASSERT_TRUE(self->Resume());
    WaitUntil([&] { return done.load(); }, 1000);
    EXPECT_TRUE(done.load());
    // The body uses locals of this test by reference, so it must have ended before they go out of
    // scope.
    self->Join();
}

TEST_F(ThreadReuseTest, ManyAtOnceEachEndAndParkedThreadsAreGivenBack)
{
    {
        // A sanitizer starts a helper thread of its own with the first thread.
        platform::Thread warmUp([] {});
        ASSERT_TRUE(warmUp.Resume());
        warmUp.Join();
        ASSERT_TRUE(WaitForParked(1));
        platform::Thread::ReleaseParkedThreads();
    }
    // Taken with nothing parked, so it is the baseline for both later comparisons.
    const int before = SettledOsThreads();
    constexpr int kThreads = 24;
    std::atomic<int> ran{0};
    std::atomic<bool> go{false};
    std::vector<std::unique_ptr<platform::Thread>> threads;
    for (int round = 0; round < 3; ++round) {
        go = false;
        for (int i = 0; i < kThreads; ++i) {
            threads.push_back(std::make_unique<platform::Thread>([&] {
                // Holding each body here keeps all 24 threads busy at once, so none can serve
                // twice within a round.
                while (!go)
                    std::this_thread::yield();
                ++ran;
            }));
            ASSERT_TRUE(threads.back()->Resume());
        }
        go = true;
        for (auto& t : threads) {
            EXPECT_TRUE(t->Ended().Wait(5000));
            t->Join();
        }
        threads.clear();
        // The next round must find all 24 parked. Starting sooner could create extra threads and
        // break the limit of before + 24.
        ASSERT_TRUE(WaitForParked(kThreads));
    }
    EXPECT_EQ(ran.load(), 3 * kThreads);
    // Three rounds, yet never more threads than one round needed.
    EXPECT_LE(OsThreadsOfThisProcess(), before + kThreads);

    platform::Thread::ReleaseParkedThreads();
    EXPECT_EQ(platform::Thread::ParkedThreads(), 0);
    EXPECT_EQ(SettledOsThreads(), before);
}

} // namespace
