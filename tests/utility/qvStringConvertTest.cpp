/*
 * Checks how qvString reads numbers from text and writes numbers, bytes and error codes as text,
 * along with case changes, XML fragments and the WideText and NarrowText copies. Where many inputs
 * share a rule, a table of inputs and expected results is walked in a loop. The tests share no
 * state, so each can run alone or in any order. Much of the coverage sits at the edges: null
 * pointers, embedded NULs, values out of range and unsupported bases.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "utility/NarrowText.h"
#include "utility/WideText.h"
#include "utility/qvString.h"

namespace {

// Building from pointer and length keeps a NUL inside the text, where a C string comparison would
// stop and hide whatever follows it.
std::string Bytes(const qvString& s)
{
    return std::string(s.c_str(), s.Length());
}

} // namespace

TEST(qvStringToNumber, ReadsLeadingNumberAndHoldsLimits)
{
    EXPECT_EQ(qvString("-42abc").ToLong(), -42);
    EXPECT_EQ(qvString("").ToLong(), 0);
    EXPECT_EQ(qvString("abc").ToLong(), 0);
    EXPECT_EQ(qvString("  17").ToLong(), 17);
    // The literal is split because "\034" would be one octal escape. The five characters are 12, a
    // NUL and 34, and reading ends at the NUL.
    EXPECT_EQ(qvString("12\0" "34", 5).ToLong(), 12);
    // Digits beyond the range give the nearest limit, not a wrapped value.
    EXPECT_EQ(qvString("99999999999999999999").ToLong(), LONG_MAX);
    // A minus sign is accepted for unsigned results: -1 becomes the largest value, just as strtoul
    // gives it.
    EXPECT_EQ(qvString("-1").ToULong(), ULONG_MAX);
    // Holds only where unsigned long has 64 bits, since the value is one more than 32 bits can
    // carry.
    EXPECT_EQ(qvString("4294967296").ToULong(), 4294967296UL);

    EXPECT_EQ(qvString("123x").ToInt(), 123);
    EXPECT_EQ(qvString("2147483648").ToInt(), INT_MAX);
    EXPECT_EQ(qvString("-2147483649").ToInt(), INT_MIN);
    EXPECT_EQ(qvString("2147483648").ToInt32(), INT32_MAX);
    EXPECT_EQ(qvString("-7").ToInt32(), -7);
    // One past the 32-bit maximum must stick at the maximum; a plain cast of 4294967296 would give
    // 0.
    EXPECT_EQ(qvString("4294967296").ToUInt32(), UINT32_MAX);
    EXPECT_EQ(qvString("-1").ToUInt32(), UINT32_MAX);
    EXPECT_EQ(qvString("4294967295").ToUInt32(), 4294967295u);
    EXPECT_EQ(qvString("18446744073709551615").ToSize(), SIZE_MAX);

    EXPECT_DOUBLE_EQ(qvString("2.5e3x").ToDouble(), 2500.0);
    EXPECT_DOUBLE_EQ(qvString("").ToDouble(), 0.0);
    EXPECT_FLOAT_EQ(qvString("0.25").ToFloat(), 0.25f);
    // 1e300 fits a double but not a float, so narrowing it ends in infinity with the sign kept.
    EXPECT_EQ(qvString("1e300").ToFloat(), std::numeric_limits<float>::infinity());
    EXPECT_EQ(qvString("-1e300").ToFloat(), -std::numeric_limits<float>::infinity());
}

TEST(qvStringToNumber, IsNumberRules)
{
    struct Case { const char* text; bool digitsOnly; bool expected; };
    const Case cases[] = {
        {" -12.5", false, true}, {"12.", false, true}, {".5", false, true}, {"+.5", false, true},
        {"0", false, true},      {"   7", false, true},
        {"-", false, false},     {".", false, false},  {"1-2", false, false}, {"1.2.3", false, false},
        {"12 ", false, false},   {"1e5", false, false}, {"", false, false},   {"  ", false, false},
        {"+-1", false, false},   {".-1", false, false}, {"\t1", false, false},
        {"0123", true, true},    {"12.5", true, false}, {"-1", true, false},  {"", true, false},
        {" 1", true, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(qvString(c.text).IsNumber(c.digitsOnly), c.expected)
            << '"' << c.text << "\" digitsOnly=" << c.digitsOnly;
    EXPECT_TRUE(qvString("12\0x", 4).IsNumber(true));   // read up to the first NUL
    // The NUL comes first, so the text counts as empty and fails despite the digits behind it.
    EXPECT_FALSE(qvString("\0" "12", 3).IsNumber(true));
}

TEST(qvStringNumberText, UIntToTextBases)
{
    // Bases 2 and 36 are the outermost that work; 1, 37 and -3 give an empty text instead of an
    // error.
    struct Case { std::uint32_t value; int base; const char* text; };
    const Case cases[] = {
        {255, 16, "ff"}, {255, 2, "11111111"}, {0, 10, "0"}, {0, 2, "0"},
        {4294967295u, 10, "4294967295"}, {4294967295u, 2, "11111111111111111111111111111111"},
        {35, 36, "z"}, {36, 36, "10"}, {5, 1, ""}, {5, 37, ""}, {5, -3, ""},
    };
    for (const auto& c : cases) {
        // The longest result is 32 binary digits, and the terminator makes 33.
        char buffer[33];
        // Filling with 'x' makes a missing terminator show up as extra characters in the
        // comparison.
        std::memset(buffer, 'x', sizeof buffer);
        EXPECT_STREQ(qvString::UIntToText(c.value, buffer, c.base), c.text) << c.value << " base " << c.base;
    }
}

TEST(qvStringNumberText, SetBoolAndDoubleText)
{
    qvString s("keep");
    // An unknown style leaves the old text in place, whereas the constructor taking a style yields
    // an empty text for one.
    s.SetBool(true, 7);
    EXPECT_EQ(Bytes(s), "keep");
    s.SetBool(false, 3);
    EXPECT_EQ(Bytes(s), "N");
    s.SetBool(true, 1);
    EXPECT_EQ(Bytes(s), "true");

    qvString d("unchanged");
    // Without the second argument the text is only returned and d keeps its value; with true it is
    // also stored in d. Both forms carry a sign and fifteen decimals.
    EXPECT_EQ(Bytes(d.DoubleToText(-0.5)), "-0.500000000000000");
    EXPECT_EQ(Bytes(d), "unchanged");
    EXPECT_EQ(Bytes(d.DoubleToText(3.0, true)), "+3.000000000000000");
    EXPECT_EQ(Bytes(d), "+3.000000000000000");
}

TEST(qvStringNumberText, FormatNumberMoneyText)
{
    struct Case {
        double value;
        std::uint16_t decimals;
        bool rounding;
        const char* separator;
        const char* prefix;
        const char* suffix;
        const char* expected;
    };
    // With rounding, 12345.678 at two decimals becomes 12,345.68; without it, the digits beyond
    // are dropped. The separator goes between groups of three digits, so 999999 gets one and none
    // in front. An infinite value gives an empty text, without even the prefix.
    const Case cases[] = {
        {12345.678, 2, true, ",", "$", "", "$12,345.68"},
        {-1234.5, 2, true, ",", "", "", "-1,234.50"},
        {1234.567, 2, false, ",", "", "", "1,234.56"},      // cut, not rounded
        {100000, 0, false, ",", "", "", "100,000"},
        {100000, 0, false, " ", "", "", "100 000"},
        {999999, 0, false, ",", "", "", "999,999"},
        {1234567, 0, true, ",", "", "", "1,234,567"},
        {5, 0, true, ",", "", "", " 5"},                      // "%2.0f" pads to two
        {5, 0, false, ",", "", "", "5"},
        {1234567.25, 2, true, "", "", "", "1234567.25"},
        {7.5, 1, true, ",", "<", ">", "<7.5>"},
        {-3, 0, false, "", "", " CR", "-3 CR"},
        // The binary form of these lies just below the decimal one; cutting must not
        // lose the last unit.
        {19.99, 2, false, "", "", "", "19.99"},
        {0.29, 2, false, "", "", "", "0.29"},
        {1.15, 2, false, "", "", "", "1.15"},
        {-19.99, 2, false, ",", "", "", "-19.99"},
        {4.35, 1, false, "", "", "", "4.3"},
        {0.1, 20, false, "", "", "", "0.100000000000000"},   // fifteen decimals at most
        {1e-20, 3, false, "", "", "", "0.000"},
        {std::numeric_limits<double>::infinity(), 2, true, ",", "$", "", ""},
        {std::numeric_limits<double>::infinity(), 2, false, ",", "$", "", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bytes(qvString::FormatNumber(c.value, c.decimals, c.rounding, c.separator, c.prefix,
                                               c.suffix)),
                  c.expected)
            << c.value << " decimals " << c.decimals << " rounding " << c.rounding;
}

TEST(qvStringNumberText, HexAndErrorText)
{
    qvString out("stale");
    const unsigned char bytes[] = {0x00, 0xAB, 0x10};
    qvString::HexText(bytes, 3, out);
    EXPECT_EQ(Bytes(out), "00AB10");
    // A null pointer or a zero count must still replace the old content, so a stale value cannot
    // pass for a result.
    qvString::HexText(nullptr, 3, out);
    EXPECT_EQ(Bytes(out), "");
    out = "stale";
    qvString::HexText(bytes, 0, out);
    EXPECT_EQ(Bytes(out), "");

    const qvString missing = qvString::ErrorCodeText(ENOENT, true);
    EXPECT_FALSE(missing.IsEmpty());
    EXPECT_NE(missing.c_str()[missing.Length() - 1], '\n');
    EXPECT_TRUE(qvString::ErrorCodeText(987654, true).IsEmpty());
}

TEST(qvStringCase, StartPositionAndNulStop)
{
    struct Case { const char* text; qvString::size_type start; bool upper; const char* expected; };
    // A start at or past the end is treated as 0, so the whole text changes: "abcd" from 10
    // becomes "ABCD", and "ABCD" from 4 becomes "abcd".
    const Case cases[] = {
        {"abcd", 2, true, "abCD"}, {"abcd", 10, true, "ABCD"}, {"abcd", 0, true, "ABCD"},
        {"ABCD", 1, false, "Abcd"}, {"ABCD", 4, false, "abcd"}, {"a1-b", 0, true, "A1-B"},
        {"", 0, true, ""},
    };
    for (const auto& c : cases) {
        qvString s(c.text);
        if (c.upper)
            s.MakeUpper(c.start);
        else
            s.MakeLower(c.start);
        EXPECT_EQ(Bytes(s), c.expected) << c.text << " from " << c.start;
    }
    qvString withNul("ab\0cd", 5);
    withNul.MakeUpper();
    // Conversion ends at the NUL, so cd stays in lower case.
    EXPECT_EQ(Bytes(withNul), std::string("AB\0cd", 5));
    qvString high("\xE9\xC9z");   // 8-bit letters are left alone in the C locale
    high.MakeUpper();
    EXPECT_EQ(Bytes(high), "\xE9\xC9Z");

    const qvString src("MiXed");
    // The static forms work on a copy, which is why src is compared again at the end.
    EXPECT_EQ(Bytes(qvString::ToLower(src)), "mixed");
    EXPECT_EQ(Bytes(qvString::ToUpper(src, 3)), "MiXED");
    EXPECT_EQ(Bytes(src), "MiXed");
}

TEST(qvStringXml, TagsAndAttributes)
{
    EXPECT_EQ(Bytes(qvString::XmlElement("a", "b", true, 2)), "\t\t<a>b</a>\r\n");
    // A negative depth adds no tabs, the same as 0.
    EXPECT_EQ(Bytes(qvString::XmlElement("a", "", false, -1)), "<a></a>");
    EXPECT_EQ(Bytes(qvString::XmlAttribute("x", "1")), " x=\"1\"");
    EXPECT_EQ(Bytes(qvString::XmlOpenTag("Reply", true, 1)), "\t<Reply>\r\n");
    EXPECT_EQ(Bytes(qvString::XmlCloseTag("Reply", false, 0)), "</Reply>");
    // Nothing is escaped.
    EXPECT_EQ(Bytes(qvString::XmlElement("t", "<&>", false, 0)), "<t><&></t>");
}

TEST(WideNarrowText, ByteForByteCopies)
{
    const WideText w("A\xE9z");
    ASSERT_NE(w.Text(), nullptr);
    EXPECT_EQ(w.Length(), 3u);
    // The byte must be widened as unsigned; sign extension would turn 0xE9 into 0xFFFFFFE9 where
    // wchar_t has 32 bits.
    EXPECT_EQ(static_cast<unsigned long>(w.Text()[1]), 0xE9u);
    EXPECT_EQ(w.Text()[3], L'\0');

    const WideText part("abcdef", 2);
    EXPECT_EQ(part.Length(), 2u);
    EXPECT_EQ(std::wstring(part.Text()), L"ab");

    const WideText none(nullptr);
    EXPECT_EQ(none.Text(), nullptr);
    EXPECT_EQ(none.Length(), 0u);

    const wchar_t wide[] = {L'h', static_cast<wchar_t>(0x1E9), L'!', 0};
    const NarrowText n(wide);
    ASSERT_NE(n.Text(), nullptr);
    // Only the low byte of each wide character is kept, so 0x1E9 becomes 0xE9.
    EXPECT_EQ(std::string(n.Text()), "h\xE9!");
    EXPECT_EQ(NarrowText(wide, 1).Length(), 1u);
    EXPECT_EQ(NarrowText(nullptr).Text(), nullptr);
}
