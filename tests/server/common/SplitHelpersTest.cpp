/*
 * Checks the helpers that cut text, split it into a numbered map and look values up again.
 * Splitting numbers the tokens from 1, and both lookups answer a missing key with empty text, so a
 * caller cannot tell a missing token from an empty one by the lookup alone.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "server/common/SplitHelpers.h"

namespace {

TEST(SafeMid, ClampsToTheText)
{
    struct Case {
        int start, count;
        const char* expected;
    };
    // A negative start is moved to 0 without shortening the count, so -2 with 2 gives ab, not an
    // empty text.
    const std::vector<Case> cases = {
        {0, 3, "abc"}, {1, 5, "bc"}, {3, 1, ""}, {7, 2, ""}, {-2, 2, "ab"},
        {1, 0, ""},    {1, -1, ""},  {0, INT_MAX, "abc"}, {INT_MAX, 1, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SafeMid("abc", c.start, c.count), c.expected) << c.start << "," << c.count;

    EXPECT_EQ(SafeMidFrom("abc", 0), "abc");
    EXPECT_EQ(SafeMidFrom("abc", 2), "c");
    EXPECT_EQ(SafeMidFrom("abc", 3), "");
    EXPECT_EQ(SafeMidFrom("abc", -4), "abc");
    EXPECT_EQ(SafeMidFrom("", 0), "");
}

TEST(SplitIndexed, StoresTokensByPosition)
{
    struct Case {
        char delimiter;
        std::string text;
        std::vector<std::string> tokens;   // under 1, 2, 3, ...
    };
    // A delimiter ends a token and opens no new one at the end of the text: L1$L2$$ gives three
    // tokens, the third empty.
    const std::vector<Case> cases = {
        {';', "1;a;b;", {"1", "a", "b"}},
        {';', "a;;b", {"a", "", "b"}},
        {';', ";", {""}},
        {';', ";x", {"", "x"}},
        {'|', "only", {"only"}},
        {'$', "L1$L2$$", {"L1", "L2", ""}},
    };
    for (const auto& c : cases) {
        // The entry under 99 must be gone after the split, or the size check fails.
        CIndexedMap map{{99, "stale"}};
        ASSERT_TRUE(SplitIndexed(c.delimiter, c.text, map)) << c.text;
        EXPECT_EQ(map.size(), c.tokens.size()) << c.text;
        for (unsigned i = 0; i < c.tokens.size(); ++i)
            EXPECT_EQ(LookupIndexed(map, i + 1), c.tokens[i]) << c.text << " #" << i + 1;
        EXPECT_EQ(map.count(0), 0u);
        EXPECT_EQ(map.count(static_cast<unsigned>(c.tokens.size()) + 1), 0u) << c.text;
    }
}

TEST(SplitIndexed, EmptyTextEmptiesTheMap)
{
    CIndexedMap map{{1, "old"}, {2, "older"}};
    EXPECT_FALSE(SplitIndexed(';', "", map));
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(LookupIndexed(map, 1), "");
}

TEST(Lookup, MissingKeysGiveEmptyText)
{
    // Empty text is a key like any other here, and keys are case-sensitive.
    const CStringMap values{{"CC", "1234"}, {"", "blank"}};
    EXPECT_EQ(LookupOrEmpty(values, "CC"), "1234");
    EXPECT_EQ(LookupOrEmpty(values, "cc"), "");
    EXPECT_EQ(LookupOrEmpty(values, ""), "blank");
}

TEST(IntToText, PrintsDecimal)
{
    EXPECT_EQ(IntToText(-5), "-5");
    EXPECT_EQ(IntToText(0), "0");
    EXPECT_EQ(IntToText(INT_MIN), "-2147483648");
    EXPECT_EQ(IntToText(INT_MAX), "2147483647");
}

} // namespace
