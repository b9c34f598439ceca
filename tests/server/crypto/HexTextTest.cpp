/*
 * Pins hex conversion in both directions and the filter that drops characters by a mask. The
 * decoder is lenient about characters but strict about length, so unreadable digits become 0 while
 * an odd count of them fails the whole text. The tests share no state and run in whatever order.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/crypto/HexText.h"

namespace {

TEST(HexText, PairReadsOnlyUpperCaseDigits)
{
    struct Case {
        const char* pair;
        unsigned char expected;
    };
    const Case cases[] = {
        {"A0", 0xA0}, {"FF", 0xFF}, {"09", 0x09}, {"7E", 0x7E},
        // Anything but 0-9 and A-F counts as the digit 0.
        {"a0", 0x00}, {"G1", 0x01}, {"1f", 0x10}, {" 5", 0x05}, {"\xFF""A", 0x0A},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HexPairToByte(c.pair), c.expected) << c.pair;
}

TEST(HexText, BytesBecomeUpperCasePairsHighNibbleFirst)
{
    const unsigned char bytes[] = {0x00, 0xAF, 0x10, 0x9B};
    EXPECT_EQ(BytesToHex(2, bytes), "00AF");
    EXPECT_EQ(BytesToHex(4, bytes), "00AF109B");
    EXPECT_EQ(BytesToHex(0, bytes), "");
}

TEST(HexText, TranslateTakesEvenLengthsOnly)
{
    struct Case {
        std::string hex;
        bool ok;
        std::vector<unsigned char> bytes;
    };
    const Case cases[] = {
        {"", true, {}},
        {"00AF", true, {0x00, 0xAF}},
        {"zz10", true, {0x00, 0x10}},
        {"ABC", false, {}},
        {"A", false, {}},
    };
    for (const Case& c : cases) {
        // Count and buffer start with leftovers so that a refusal is seen to empty both: "ABC"
        // must end with 0 and no bytes, not 99 and {1, 2, 3}.
        size_t count = 99;
        std::vector<unsigned char> buffer = {1, 2, 3};
        EXPECT_EQ(TranslateHexStringToByteArray(count, buffer, c.hex), c.ok) << c.hex;
        EXPECT_EQ(count, c.bytes.size()) << c.hex;
        EXPECT_EQ(buffer, c.bytes) << c.hex;
    }
}

TEST(HexText, MaskSelectDropsPositionsMarkedOne)
{
    const unsigned char allOnes[] = {1, 1, 1, 1, 1};
    // Dropping needs exactly 1; 2 and 255 keep their character just as 0 does.
    const unsigned char noOnes[] = {0, 2, 0, 255, 0};
    const unsigned char some[] = {1, 0, 1, 0, 0};
    EXPECT_EQ(MaskSelect("abcde", allOnes, 5), "");
    EXPECT_EQ(MaskSelect("abcde", noOnes, 5), "abcde");
    // Positions 0 and 2 hold 1, so a and c go.
    EXPECT_EQ(MaskSelect("abcde", some, 5), "bde");
    // The text bounds the walk; a short mask never reads past its end.
    EXPECT_EQ(MaskSelect("abcdefg", some, 5), "bdefg");
    EXPECT_EQ(MaskSelect("ab", some, 5), "b");
}

} // namespace
