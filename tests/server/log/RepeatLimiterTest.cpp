#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "server/log/CRepeatLimiter.h"

namespace {

struct Step {
    uint64_t at;             // the clock, ms
    const char* key;         // an item of this key, or nullptr for none
    bool allowed;            // what Allow must say
    const char* dueKey;      // the summary TakeDue must give at this moment, or nullptr
    long dueHeldBack;
    long dueLines;
};

TEST(RepeatLimiter, LetsTheFirstItemsOfAWindowThroughAndReportsTheRestOnceAfterIt)
{
    uint64_t now = 0;
    CRepeatLimiter limiter(2, 100, 1000, 8, [&now] { return now; });
    const std::vector<Step> steps = {
        {0, "a", true, nullptr, 0, 0},
        {10, "a", true, nullptr, 0, 0},
        {20, "a", false, nullptr, 0, 0},  // the third in the window is held back
        {30, "b", true, nullptr, 0, 0},   // another key has its own window
        {40, "a", false, nullptr, 0, 0},
        {999, nullptr, false, nullptr, 0, 0}, // not due before the window has ended
        {1000, nullptr, false, "a", 2, 6},
        {1001, nullptr, false, nullptr, 0, 0}, // said once
        {1100, "a", true, nullptr, 0, 0},  // a new window lets items through again
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.at);
        now = s.at;
        if (s.key != nullptr) {
            EXPECT_EQ(limiter.Allow(s.key), s.allowed);
            if (!s.allowed)
                limiter.CountHeldBack(s.key, 3);
        }
        const auto due = limiter.TakeDue();
        if (s.dueKey == nullptr) {
            EXPECT_TRUE(due.empty());
            continue;
        }
        ASSERT_EQ(due.size(), 1u);
        EXPECT_EQ(due[0].key, s.dueKey);
        EXPECT_EQ(due[0].heldBack, s.dueHeldBack);
        EXPECT_EQ(due[0].lines, s.dueLines);
    }
    // Lines of a held-back item that outlives its window still get reported.
    now = 1200;
    limiter.CountHeldBack("c", 4);
    const auto all = limiter.TakeDue(true);
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].key, "c");
    EXPECT_EQ(all[0].lines, 4);
}

TEST(RepeatLimiter, KeysBeyondTheLimitShareOne)
{
    uint64_t now = 0;
    CRepeatLimiter limiter(1, 100, 1000, 2, [&now] { return now; });
    EXPECT_TRUE(limiter.Allow("a"));
    EXPECT_TRUE(limiter.Allow("b"));
    // Newcomers beyond two keys are one key between them.
    EXPECT_TRUE(limiter.Allow("c"));
    for (const char* key : {"d", "e", "a"}) {
        EXPECT_FALSE(limiter.Allow(key)) << key;
        limiter.CountHeldBack(key, 1);
    }
    now = 1000;
    long other = 0;
    for (const auto& s : limiter.TakeDue())
        if (s.key == CRepeatLimiter::kOtherKeys)
            other = s.heldBack;
    EXPECT_EQ(other, 2);   // d and e; a has a window of its own
    // Once the windows have ended the keys are forgotten and newcomers get their own.
    EXPECT_TRUE(limiter.Allow("d"));
    EXPECT_TRUE(limiter.Allow("e"));
}

// Many keys, each within its own allowance, still let no more through than the
// allowance over all of them, and their summaries are a bounded number of lines.
TEST(RepeatLimiter, ManyKeysAreBoundedTogether)
{
    uint64_t now = 0;
    CRepeatLimiter limiter(3, 5, 1000, 1024, [&now] { return now; });
    int allowed = 0;
    // Each key's window starts, and ends, at a time of its own.
    for (int i = 0; i < 100; ++i) {
        now = static_cast<uint64_t>(i) * 9;
        const std::string key = "127.3.0." + std::to_string(i);
        if (limiter.Allow(key))
            ++allowed;
        else
            limiter.CountHeldBack(key, 2);
    }
    EXPECT_EQ(allowed, 5);
    // However the keys' windows fall, a window of summaries has a few lines of keys and
    // one line for the rest, after it.
    long heldBack = 0, lines = 0;
    size_t summaries = 0;
    for (uint64_t at = 1000; at <= 3000; at += 2) {
        now = at;
        const auto due = limiter.TakeDue();
        summaries += due.size();
        for (const auto& s : due) {
            heldBack += s.heldBack;
            lines += s.lines;
        }
        if (at == 2000) {
            ASSERT_EQ(due.size(), 1u);
            EXPECT_EQ(due[0].key, CRepeatLimiter::kOtherKeys);
        } else if (at > 2000) {
            EXPECT_TRUE(due.empty()) << at;
        }
    }
    EXPECT_EQ(summaries, CRepeatLimiter::kSummariesAtOnce);
    EXPECT_EQ(heldBack, 95);
    EXPECT_EQ(lines, 190);
    // The next window lets as many through again.
    EXPECT_TRUE(limiter.Allow("127.3.0.99"));
}

} // namespace
