/*
 * Checks the text helpers for amounts, client frames, masking, control bytes and system error
 * messages against inputs with exact results. Amounts follow three sets of rules: a strict check
 * that accepts only a finished amount, a lenient formatter that turns loose text into one, and
 * conversions to and from whole cents. The two conversions are also run against each other, so a
 * change to one side shows up as a broken round trip. The tests share no state.
 */
#include "server/common/CommonText.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <limits>
#include <string>

namespace {

TEST(AmountText, ValidAmountTexts)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // Accepted texts have the point third from the end and at most nine characters, or eight with
    // the minus counted: -3456.78 passes, -23456.78 does not.
    const Case cases[] = {
        {".00", true},
        {"0.00", true},
        {"12.34", true},
        {"123456.78", true},   // nine characters
        {"-1.00", true},       // a leading sign
        {"-3456.78", true},    // eight characters with the sign
        {"-.05", true},
        {"", false},
        {"00", false},
        {"0.0", false},        // '.' not third from the end
        {"1.5", false},
        {"1234567.89", false}, // ten characters
        {"12345678901", false},
        {"-23456.78", false},  // nine characters with the sign
        {"1.2.34", false},     // two points
        {"12,34", false},
        {"1,00.00", false},
        {"+1.00", false},
        {"12.3a", false},
        {" 1.00", false},
        {"1-2.00", false},     // a sign inside the number would vanish and make it 12.00
        {"12.00-", false},
        {"--1.00", false},
        {"1.-0", false},
        {"-", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.valid, IsValidAmountText(c.text)) << '"' << c.text << '"';
    // The explicit length keeps the four bytes from the NUL onwards; a plain literal would end at
    // the 1.
    EXPECT_FALSE(IsValidAmountText(std::string("1\0.00", 5)));
    EXPECT_FALSE(IsValidAmountText(std::string("12\x1c.00")));
}

TEST(AmountText, FormatAmountText)
{
    struct Case {
        const char* text;
        const char* formatted;
    };
    // Without a point the last two digits are cents, so 5 gives 0.05; with one, the decimals are
    // filled or cut to two, so 12.3 gives 12.30.
    const Case cases[] = {
        {"", "0.00"},
        {"000", "0.00"},
        {"5", "0.05"},        // without a point the text is cents
        {"1000", "10.00"},
        {"1234", "12.34"},
        {"12.3", "12.30"},    // with a point, units and decimals
        {"12.345", "12.34"},  // further decimals cut, not rounded
        {"12.999", "12.99"},
        {"12.", "12.00"},
        {".5", "0.50"},
        {"1 2 . 5", "12.50"}, // blanks are dropped
        {"C1.00", "-1.00"},
        {"-5", "-0.05"},
        {"1.00-", "-1.00"},
        {"+7.25", "7.25"},
        {"-", "-0.00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.formatted, FormatAmountText(c.text)) << '"' << c.text << '"';
}

TEST(AmountText, CentsConversions)
{
    struct Case {
        const char* text;
        int32_t cents;
    };
    // Decimals are cut as in the formatter, so 12.345 is 1234 cents. Reading stops at a foreign
    // character, which leaves 12 for 12x4.
    const Case toCents[] = {
        {"12.3", 1230},
        {"12.34", 1234},
        {"12.345", 1234},
        {"5", 5},
        {"", 0},
        {"C1.00", -100},
        {"-0.05", -5},
        {"1 000.00", 100000},
        {"21474836.47", 2147483647},
        {"-21474836.48", std::numeric_limits<int32_t>::min()},
        // Outside text: reading stops at the limit instead of overflowing.
        {"99999999999.99", std::numeric_limits<int32_t>::max()},
        {"-99999999999999999999.00", std::numeric_limits<int32_t>::min()},
        {"12x4", 12},
        {"abc", 0},
    };
    for (const Case& c : toCents)
        EXPECT_EQ(c.cents, AmountTextToCents(c.text)) << '"' << c.text << '"';

    struct Back {
        int32_t cents;
        const char* text;
    };
    const Back fromCents[] = {
        {0, "0.00"},
        {5, "0.05"},
        {-5, "-0.05"},
        {1234, "12.34"},
        {100000, "1000.00"},
        {std::numeric_limits<int32_t>::max(), "21474836.47"},
        {std::numeric_limits<int32_t>::min(), "-21474836.48"},
    };
    for (const Back& b : fromCents) {
        EXPECT_EQ(b.text, CentsToAmountText(b.cents)) << b.cents;
        // The lowest value has no positive counterpart in int32_t, so neither direction may rely
        // on negating a 32-bit amount.
        EXPECT_EQ(b.cents, AmountTextToCents(CentsToAmountText(b.cents))) << b.cents;
    }
}

TEST(ClientFrame, BytesOfTheFrame)
{
    // The literals are split because a hex escape takes every hex digit that follows it: \x1c000
    // would be a single escape.
    EXPECT_EQ(std::string("\x1c" "000" "\x02" "\x03"), BuildClientFrame("", false));
    EXPECT_EQ(std::string("\x1c" "000" "\x02" "<RStream/>" "\x03"), BuildClientFrame("<RStream/>", false));
    EXPECT_EQ(std::string("\x1c" "200" "\x02" "0A1B" "\x03"), BuildClientFrame("0A1B", true));

    const std::string withNul("a\0b", 3);
    EXPECT_EQ(std::string("\x1c" "000" "\x02" "a\0b" "\x03", 9), BuildClientFrame(withNul, false));
}

TEST(CommonText, MaskLastFourAndControlBytes)
{
    EXPECT_EQ("", MaskLastFour(""));
    EXPECT_EQ("123", MaskLastFour("123"));
    EXPECT_EQ("XXXX", MaskLastFour("1234"));
    EXPECT_EQ("1234XXXX", MaskLastFour("12345678"));

    EXPECT_FALSE(HasControlByte(""));
    // Held in a signed char, \xff is -1 and would wrongly pass a plain test for less than 0x20.
    EXPECT_FALSE(HasControlByte("Issue 12 ~\x7f\xff"));
    EXPECT_TRUE(HasControlByte("12\x1c" "34"));
    EXPECT_TRUE(HasControlByte("\x03"));
    EXPECT_TRUE(HasControlByte(std::string("1\0", 2)));
    EXPECT_TRUE(HasControlByte("tab\there"));
}

TEST(CommonText, SystemErrorText)
{
    EXPECT_EQ("Keyset does not exist", SystemErrorText(0x80090016u));
    EXPECT_EQ("Key not valid for use in specified state.", SystemErrorText(0x8009000Bu));
    EXPECT_EQ("Key does not exist.", SystemErrorText(0x8009000Du));
    // Only the presence of a text is checked, as the wording for ENOENT depends on the C library.
    EXPECT_FALSE(SystemErrorText(ENOENT).empty());
    EXPECT_EQ("", SystemErrorText(0x7FFFFFF0u));
    EXPECT_EQ("", SystemErrorText(0xFFFFFFFFu));
}

} // namespace
