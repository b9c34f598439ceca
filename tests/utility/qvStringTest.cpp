/*
 * Checks the core of qvString: construction, assignment, appending, access, formatting, GUID text
 * and truth words, and that qvException carries a formatted message. Formatting gets the most
 * attention, because a length estimate walks the format and its arguments before the text is
 * produced. The estimate's exact numbers are fixed here, as is the rule that output longer than
 * the estimate still comes out whole. Null pointers and positions past the end are expected to
 * give empty or unchanged text, not an error.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdarg>
#include <regex>
#include <stdexcept>

#include "utility/qvException.h"
#include "utility/qvString.h"

namespace {

std::string Bytes(const qvString& s)
{
    return std::string(s.c_str(), s.Length());
}

// Gives the tests a way to pass plain arguments, since EstimateFormatLength takes a va_list. The
// result includes one for the terminator, so an empty format gives 1.
qvString::size_type Estimate(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    const auto n = qvString::EstimateFormatLength(format, args);
    va_end(args);
    return n;
}

} // namespace

TEST(qvStringConstruct, FromCharactersAndPointers)
{
    const char raw[] = {'a', '\0', 'b'};
    EXPECT_EQ(Bytes(qvString(raw, 3)), std::string("a\0b", 3));
    // Without a length the text ends at the first NUL, while the pointer and length form above
    // keeps it.
    EXPECT_EQ(Bytes(qvString("a\0b")), "a");
    // The cast picks the overload, as a bare nullptr would fit more than one pointer constructor.
    EXPECT_EQ(qvString(static_cast<const char*>(nullptr)).Length(), 0u);
    EXPECT_EQ(qvString(static_cast<const char*>(nullptr), 5).Length(), 0u);

    const qvString source("xyz");
    EXPECT_EQ(Bytes(qvString(&source)), "xyz");
    EXPECT_EQ(qvString(static_cast<const qvString*>(nullptr)).Length(), 0u);

    EXPECT_EQ(Bytes(qvString(3, 'q')), "qqq");
    EXPECT_EQ(Bytes(qvString('Z')), "Z");
    // Repeats the text the given number of times; a count of 0 or an empty text gives an empty
    // result.
    EXPECT_EQ(Bytes(qvString(qvString("ab"), 3u)), "ababab");
    EXPECT_EQ(qvString(qvString("ab"), 0u).Length(), 0u);
    EXPECT_EQ(qvString(qvString(""), 5u).Length(), 0u);
    EXPECT_EQ(Bytes(qvString(std::string("s\0t", 3))), std::string("s\0t", 3));
}

TEST(qvStringConstruct, FromBooleansByStyle)
{
    // Styles 1 to 3 select the word, the digit or the letter. Other styles give an empty text for
    // either value.
    struct Case { bool value; int style; const char* text; };
    const Case cases[] = {
        {true, 1, "true"}, {false, 1, "false"}, {true, 2, "1"}, {false, 2, "0"},
        {true, 3, "Y"},    {false, 3, "N"},     {true, 4, ""},  {true, 0, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bytes(qvString(c.value, c.style)), c.text) << c.value << " style " << c.style;
}

TEST(qvStringConstruct, FromNumbers)
{
    EXPECT_EQ(Bytes(qvString(-42)), "-42");
    EXPECT_EQ(Bytes(qvString(4294967295UL)), "4294967295");
    // An unsigned char is treated as a number, while a plain char is treated as a character.
    EXPECT_EQ(Bytes(qvString(static_cast<unsigned char>(65))), "65");
    EXPECT_EQ(Bytes(qvString(static_cast<short>(-32768))), "-32768");
    EXPECT_EQ(Bytes(qvString(static_cast<unsigned short>(65535))), "65535");
    EXPECT_EQ(Bytes(qvString(INT_MIN)), "-2147483648");
    EXPECT_EQ(Bytes(qvString(4294967295U)), "4294967295");
    // The expected text is the minimum of a 64-bit long, so this holds only where long has that
    // size.
    EXPECT_EQ(Bytes(qvString(LONG_MIN)), "-9223372036854775808");
    EXPECT_EQ(Bytes(qvString(0)), "0");
    // Floating-point values get a sign, even when positive, and fifteen decimals; integers get a
    // minus sign only.
    EXPECT_EQ(Bytes(qvString(0.1)), "+0.100000000000000");
    EXPECT_EQ(Bytes(qvString(-2.0)), "-2.000000000000000");
    EXPECT_EQ(Bytes(qvString(2.5f)), "+2.500000000000000");
    EXPECT_EQ(Bytes(qvString(1234.5)), "+1234.500000000000000");
}

TEST(qvStringAssign, FormsAndParts)
{
    qvString s("old");
    s = static_cast<const char*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    // Refilled so that the null assignment on the next line has something to clear.
    s = "abc";
    s = static_cast<const qvString*>(nullptr);
    EXPECT_TRUE(s.IsEmpty());
    s.Assign("a\0b", 3);
    EXPECT_EQ(Bytes(s), std::string("a\0b", 3));

    const qvString src("abcdef");
    s.Assign(src, 2, 3);
    EXPECT_EQ(Bytes(s), "cde");
    // A count beyond the end is cut to what is left, here two characters.
    s.Assign(src, 4, 100);
    EXPECT_EQ(Bytes(s), "ef");
    s.Assign(src, 6, 1);
    EXPECT_EQ(Bytes(s), "");
    // A position taken from outside text must never end the process.
    s = "keep";
    s.Assign(src, 99, 1);
    EXPECT_EQ(Bytes(s), "");

    s = "self";
    // Assigning a string to itself, directly or through its own address, must not clear the source
    // before it is copied.
    s = s;
    EXPECT_EQ(Bytes(s), "self");
    s.Assign(&s);
    EXPECT_EQ(Bytes(s), "self");
}

TEST(qvStringAppend, OperatorsAndParts)
{
    qvString s("x");
    s += static_cast<const char*>(nullptr);
    EXPECT_EQ(Bytes(s), "x");
    s += false;
    EXPECT_EQ(Bytes(s), "xfalse");
    s = "";
    s += static_cast<unsigned char>(65);
    EXPECT_EQ(Bytes(s), "65");
    s += 'A';
    EXPECT_EQ(Bytes(s), "65A");
    s += -7;
    s += 8u;
    s += -9L;
    s += 10UL;
    s += static_cast<short>(-1);
    s += static_cast<unsigned short>(2);
    // The pieces after 65A are -7, 8, -9, 10, -1 and 2, joined without separators.
    EXPECT_EQ(Bytes(s), "65A-78-910-12");
    s = "";
    s += 0.5;
    s += 1.5f;
    EXPECT_EQ(Bytes(s), "+0.500000000000000+1.500000000000000");

    s = "";
    s += static_cast<const wchar_t*>(nullptr);
    // Each wide character is cut to its low byte, so 0x142 arrives as 0x42, the letter B.
    const wchar_t wide[] = {L'a', static_cast<wchar_t>(0x142), static_cast<wchar_t>(0x100), L'b', 0};
    s += wide;
    EXPECT_EQ(Bytes(s), "a\x42");   // 0x100 has a zero low byte and ends the text

    s = "mid";
    s.Append("!?", 1).Prepend("<<", 1);
    EXPECT_EQ(Bytes(s), "<mid!");
    // Position and count select the part: from 2 leaves 23 to append, and two characters from 1
    // give 12 to prepend.
    s.Append(qvString("0123"), 2, 9).Prepend(qvString("0123"), 1, 2);
    EXPECT_EQ(Bytes(s), "12<mid!23");
    // Positions at or past the end of the source add nothing.
    s.Append(qvString("ab"), 5, 1).Prepend(qvString("ab"), 2, 1);
    EXPECT_EQ(Bytes(s), "12<mid!23");
    s.Append(static_cast<const char*>(nullptr), 3);
    EXPECT_EQ(Bytes(s), "12<mid!23");
}

TEST(qvStringAccess, CharAtEmptyClearAndSubstrings)
{
    const qvString abc("abc");
    EXPECT_EQ(abc.CharAt(0), 'a');
    // Reading at the length or beyond gives a NUL, so callers can look ahead without checking the
    // range first.
    EXPECT_EQ(abc.CharAt(3), '\0');
    EXPECT_EQ(abc.CharAt(qvString::npos), '\0');

    const qvString blanks("\t \r\n\v\f");
    EXPECT_FALSE(blanks.IsEmpty());
    // With true, a text made only of whitespace counts as empty.
    EXPECT_TRUE(blanks.IsEmpty(true));
    EXPECT_FALSE(qvString(" x ").IsEmpty(true));
    EXPECT_TRUE(qvString().IsEmpty());
    EXPECT_TRUE(qvString().IsEmpty(true));

    EXPECT_EQ(Bytes(abc.Left(10)), "abc");
    EXPECT_EQ(Bytes(abc.Left(2)), "ab");
    EXPECT_EQ(Bytes(abc.Right(2)), "bc");
    EXPECT_EQ(Bytes(abc.Right(10)), "abc");
    EXPECT_EQ(Bytes(abc.Mid(1)), "bc");
    EXPECT_EQ(Bytes(abc.Mid(1, 1)), "b");
    EXPECT_EQ(Bytes(abc.Mid(3)), "");
    EXPECT_EQ(Bytes(abc.Mid(4, 2)), "");   // clamps instead of throwing
    EXPECT_EQ(Bytes(qvString().Left(3)), "");

    qvString secret("pin");
    // Taken before Wipe to look at the same memory afterwards. Wipe has to zero the buffer in
    // place and keep the length, or this check would not see it.
    const char* storage = secret.c_str();
    secret.Wipe();
    EXPECT_EQ(secret.Length(), 3u);
    EXPECT_EQ(std::string(storage, 3), std::string(3, '\0'));
    secret = "pin";
    secret.Clear(true);
    EXPECT_EQ(secret.Length(), 0u);
}

TEST(qvStringFormat, ReplacesTextAndReturnsLength)
{
    qvString s("old");
    // A null format empties the text and returns 0 instead of failing.
    EXPECT_EQ(s.Format(nullptr), 0u);
    EXPECT_TRUE(s.IsEmpty());
    EXPECT_EQ(s.Format("%s", "abc"), 3u);
    EXPECT_EQ(Bytes(s), "abc");

    // The texts are built while the table is initialised, so the loop only compares them.
    struct Case { qvString text; const char* expected; };
    const Case cases[] = {
        {qvString::FromFormat("%d|%5d|%-4d|%+d", 42, 7, 3, 9), "42|    7|3   |+9"},
        {qvString::FromFormat("%u %x %X %o %#x", 4294967295u, 255u, 255u, 8u, 255u),
         "4294967295 ff FF 10 0xff"},
        {qvString::FromFormat("%ld %lld %zu", -5L, -6LL, static_cast<size_t>(7)), "-5 -6 7"},
        {qvString::FromFormat("%c%c%%", 'o', 'k'), "ok%"},
        {qvString::FromFormat("[%*s][%-*s][%.2s]", 4, "ab", 3, "c", "xyz"), "[  ab][c  ][xy]"},
        {qvString::FromFormat("%.3f %e %g", 1.0, 1.5, 0.25), "1.000 1.500000e+00 0.25"},
        {qvString::FromFormat("%Lf", 2.5L), "2.500000"},
        {qvString::FromFormat("%ls", L"wide"), "wide"},
        {qvString(qvString::Formatted, "%s-%d", "n", 1), "n-1"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Bytes(c.text), c.expected);
}

TEST(qvStringFormat, OutputLargerThanEstimateIsComplete)
{
    // Items the estimate undercounts: a long double with many integer digits and a
    // long run of digits after the point.
    const qvString big = qvString::FromFormat("%Lf", std::ldexp(1.0L, 1100));
    ASSERT_EQ(big.Length(), 332u + 7u);   // 2^1100 has 332 digits
    EXPECT_EQ(std::string(big.c_str(), 4), "1358");
    EXPECT_EQ(std::string(big.c_str() + 332), ".000000");

    const std::string longText(5000, 'w');
    const qvString padded = qvString::FromFormat("%s|%s", longText.c_str(), longText.c_str());
    EXPECT_EQ(padded.Length(), 10001u);

    const qvString huge = qvString::FromFormat("%.600e", 1.0);
    // One digit, the point, 600 decimals and the four characters of e+00.
    EXPECT_EQ(huge.Length(), 1u + 1u + 600u + 4u);
}

TEST(qvStringFormat, EstimateKeepsDocumentedNumbers)
{
    EXPECT_EQ(Estimate(""), 1u);
    EXPECT_EQ(Estimate(nullptr), 1u);
    EXPECT_EQ(Estimate("abc"), 4u);
    EXPECT_EQ(Estimate("%d", 5), 33u);
    EXPECT_EQ(Estimate("%d", -2147483647), 33u);
    EXPECT_EQ(Estimate("%02d", 5), 33u);
    // Integers are allowed 32 characters, or width plus precision if that is more: 20+20, and 1
    // for the terminator, gives 41.
    EXPECT_EQ(Estimate("%20.20d", 5), 41u);
    // An f conversion allows 318 plus the precision: 318+15+1 = 334. The width counts only once it
    // is larger, as with 400 on the next line.
    EXPECT_EQ(Estimate("%2.15f", 1.0), 334u);
    EXPECT_EQ(Estimate("%400f", 1.0), 401u);
    EXPECT_EQ(Estimate("%e", 1.0), 129u);
    EXPECT_EQ(Estimate("%100.50g", 1.0), 151u);
    // A null string is counted as six characters, the length of "(null)".
    EXPECT_EQ(Estimate("%s", static_cast<const char*>(nullptr)), 7u);
    EXPECT_EQ(Estimate("%s", ""), 2u);
    EXPECT_EQ(Estimate("%s", "abcd"), 5u);
    EXPECT_EQ(Estimate("%*s", 10, "ab"), 11u);
    EXPECT_EQ(Estimate("%.8s", "ab"), 9u);
    EXPECT_EQ(Estimate("%.1s", "abc"), 4u);    // a precision below the length keeps the length
    EXPECT_EQ(Estimate("%c", 'x'), 3u);
    EXPECT_EQ(Estimate("%5c", 'x'), 6u);
    // The # flag adds two characters for the 0x prefix: 32+2+1 = 35.
    EXPECT_EQ(Estimate("%#x", 1), 35u);
    EXPECT_EQ(Estimate("%%"), 2u);
    EXPECT_EQ(Estimate("%n", static_cast<int*>(nullptr)), 1u);
    // A format that breaks off inside a conversion counts only the text before it.
    EXPECT_EQ(Estimate("ab%"), 3u);
    EXPECT_EQ(Estimate("ab%-+"), 3u);
    EXPECT_EQ(Estimate("%y"), 1u);
}

TEST(qvStringFormat, EstimateConsumesEveryArgumentInStep)
{
    // A wrongly consumed item would make the following %s read the wrong argument.
    EXPECT_EQ(Estimate("%lld%s", 1LL, "abcdefghij"), 32u + 10u + 1u);
    EXPECT_EQ(Estimate("%Lf%s", 1.0L, "abcdefghij"), 318u + 10u + 1u);
    EXPECT_EQ(Estimate("%p%s", nullptr, "abcdefghij"), 32u + 10u + 1u);
    EXPECT_EQ(Estimate("%*.*f%s", 1, 2, 1.0, "abcdefghij"), 320u + 10u + 1u);
    // A wide character may need up to MB_LEN_MAX bytes once converted, so two of them reserve
    // twice that.
    EXPECT_EQ(Estimate("%ls%s", L"ab", "abcdefghij"), 2u * MB_LEN_MAX + 10u + 1u);
    // Flags and conversions of the C library that the designed walk does not name.
    EXPECT_EQ(Estimate("%'d%s", 1234567, "abcdefghij"), 32u + 10u + 1u);
    EXPECT_EQ(Estimate("%b%s", 5u, "abcdefghij"), 32u + 10u + 1u);
    EXPECT_EQ(Estimate("%Zu%s", static_cast<size_t>(3), "abcdefghij"), 32u + 10u + 1u);
    EXPECT_EQ(Estimate("%I64d%s", 7, "abcdefghij"), 64u + 10u + 1u);
}

TEST(qvStringGuid, VersionFourTextAndUnique)
{
    // The third group must start with the version digit 4, and the fourth with 8, 9, a or b, which
    // marks the variant.
    const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
    const qvString a = qvString::NewGuidText();
    const qvString b = qvString::NewGuidText();
    EXPECT_EQ(a.Length(), 36u);
    EXPECT_TRUE(std::regex_match(a.c_str(), form)) << a.c_str();
    EXPECT_TRUE(std::regex_match(b.c_str(), form)) << b.c_str();
    EXPECT_NE(Bytes(a), Bytes(b));
}

TEST(qvStringTruth, WordsInAnyCaseUntrimmed)
{
    // The whole text must match a word regardless of case; blanks around it are not trimmed, so "
    // TRUE" is false.
    const char* truthy[] = {"Y", "y", "T", "1", "TRUE", "true", "tRuE", "YES", "yes", "On", "on"};
    for (const char* t : truthy)
        EXPECT_TRUE(qvString(t).IsTrue()) << t;
    const char* falsy[] = {"", "0", "2", " TRUE", "TRUE ", "YE", "no", "OFF", "TRUEX"};
    for (const char* t : falsy)
        EXPECT_FALSE(qvString(t).IsTrue()) << '"' << t << '"';
    EXPECT_TRUE(qvString("yes\0junk", 8).IsTrue());   // compared up to the first NUL
    // Ignoring case, the list above reduces to six words: Y, T, 1, TRUE, YES and ON.
    EXPECT_EQ(qvString::TruthWords.size(), 6u);
}

TEST(qvExceptionTest, CarriesMessageAndIsNotAString)
{
    try {
        throw qvException("Could not open %s (%d).", "f.txt", 5);
    } catch (const qvString&) {
        FAIL() << "a qvString handler caught the exception";
    } catch (const qvException& e) {
        EXPECT_EQ(Bytes(e.Message()), "Could not open f.txt (5).");
        const qvException copy(e);
        EXPECT_EQ(Bytes(copy.Message()), Bytes(e.Message()));
    }
    // A ready-made qvString is taken as it is and not used as a format, so the lone percent sign
    // survives.
    const qvException plain(qvString("100%"));
    EXPECT_EQ(Bytes(plain.Message()), "100%");
}
