/*
 * Checks how qvDate writes itself as text and reads text back, for its numbered date and time
 * styles, for strftime patterns and for the exact messages on malformed input. The reading tests
 * go through ParseMessage, which runs ParseParts and then Validate and returns the error text, and
 * SameParts compares the fields. Formatting answers an unknown style or an unset date with an
 * empty text, whereas parsing throws. The last test joins both directions by reading back what
 * Format wrote. Tests whose text carries a zone name set the time zone first, since the expected
 * CET and CEST depend on it.
 */
#include <gtest/gtest.h>

#include <string>

#include "utility/qvDate.h"
#include "utility/qvException.h"
#include "tests/support/CScopedTimeZone.h"

namespace {

// Empty when the text parses; else the message thrown.
std::string ParseMessage(const char* text, int style, qvDateParts& parts)
{
    // Starts from zeros because the expected rows list only the fields their text holds:
    // "1/5/2024" has to compare equal to a row with the time left at 00:00.
    parts = qvDateParts{};
    try {
        qvDate::ParseParts(qvString(text), style, parts);
        // Checks the ranges after the reading, so a text of the right form with an impossible date
        // still gives a message.
        qvDate::Validate(parts);
    } catch (const qvException& e) {
        return e.Message().c_str();
    }
    return "";
}

// Returns a bool rather than reporting each field, so that the caller can print the text that was
// read beside the failure.
bool SameParts(const qvDateParts& a, const qvDateParts& b)
{
    return a.Year == b.Year && a.Month == b.Month && a.Day == b.Day && a.Hour == b.Hour &&
           a.Minute == b.Minute && a.Second == b.Second && a.Millisecond == b.Millisecond;
}

} // namespace

// The moment is chosen to tell the forms apart: month 1 and day 5 show the order, one-digit
// numbers show the leading zeros and hour 13 shows the clock. Style 10 puts the day before the
// month, hence 2024/05/01. A date-only style such as 5 drops the time even when a time style is
// given, and style 1 keeps its dashes and colons whatever separators are passed. Time styles 5, 6
// and 8 use the 12-hour clock, and date style 0 writes the time alone. Time style 9 and date style
// 36 do not exist and give an empty text.
TEST(qvDateText, FormatsEachStyle)
{
    const qvDate date(2024, 1, 5, 13, 4, 5, 123);
    const qvString space(" ");
    struct Case {
        int dateStyle;
        int timeStyle;
        char dateSep;
        char timeSep;
        bool dateZeros;
        bool timeZeros;
        const char* text;
    } cases[] = {
        {1, 0, '/', '.', false, true, "2024-01-05T13:04:05.123"},
        {1, 0, 0, 0, true, false, "2024-01-05T13:4:5.123"},
        {2, 2, '/', ':', true, true, "01/05/2024 13:04:05"},
        {2, 6, '/', ':', false, true, "1/5/2024 01:04:05 pm"},
        {3, 3, '-', ':', true, true, "01-05-2024 13:04"},
        {4, 4, '.', ':', true, true, "01.05.2024 13"},
        {5, 2, '/', ':', true, true, "01/05/2024"},
        {6, 2, '-', ':', true, true, "2024-01-05 13:04:05"},
        {9, 0, 0, 0, true, true, "20240105"},
        {10, 2, '/', ':', true, true, "2024/05/01 13:04:05"},
        {17, 0, '.', 0, false, true, "5.1.2024"},
        {19, 2, 0, ':', true, true, "Jan 5 2024 13:04:05"},
        {21, 3, 0, ':', true, true, "Jan 5 2024 13:04"},
        {23, 4, 0, ':', true, true, "Jan 5 2024 13"},
        {25, 2, 0, ':', true, true, "Jan 5 2024"},
        {27, 3, 0, ':', true, true, "Fri, Jan 5, 2024 13:04"},
        {29, 0, 0, 0, true, true, "Fri, Jan 5, 2024"},
        {31, 2, 0, ':', true, true, "Friday, January 5, 2024 13:04:05"},
        {34, 0, 0, 0, true, true, "Friday, January 5, 2024"},
        {0, 1, 0, ':', true, true, "13:04:05.123"},
        {0, 5, 0, '.', true, false, "1.4.5.123 pm"},
        {0, 3, 0, 'h', true, true, "13h04"},
        {0, 8, 0, ':', true, true, "01 pm"},
        {0, 9, 0, ':', true, true, ""},
        {36, 2, 0, ':', true, true, ""},
    };
    // The two style numbers are printed with a failure, as the expected text alone does not
    // identify the row.
    for (const auto& c : cases)
        EXPECT_STREQ(date.Format(c.dateStyle, c.timeStyle, c.dateSep, c.timeSep, space,
                                 c.dateZeros, c.timeZeros)
                         .c_str(),
                     c.text)
            << c.dateStyle << "/" << c.timeStyle;
}

TEST(qvDateText, EntryPointsAndClocks)
{
    const qvDate date(2024, 1, 5, 13, 4, 5, 123);
    EXPECT_STREQ(date.ToString().c_str(), "2024-01-05T13:04:05.123");
    EXPECT_STREQ(date.ToIsoTimestamp().c_str(), "2024-01-05T13:04:05.123");
    EXPECT_STREQ(qvString(date).c_str(), "2024-01-05T13:04:05.123");
    // Appending a date to a string uses the same ISO form as ToString.
    qvString appended("at ");
    appended += date;
    EXPECT_STREQ(appended.c_str(), "at 2024-01-05T13:04:05.123");
    // Midnight is written out in full; the time is not left off when it is zero.
    EXPECT_STREQ(qvDate(2024, 1, 5).ToString().c_str(), "2024-01-05T00:00:00.000");
    EXPECT_STREQ(qvDate(2024, 1, 5, 0, 0, 0, 7).ToIsoTimestamp().c_str(),
                 "2024-01-05T00:00:00.007");
    // Milliseconds keep three digits also without leading zeros elsewhere.
    EXPECT_STREQ(qvDate(2024, 1, 5, 9, 3, 1, 7).FormatTime(1, ':', false).c_str(), "9:3:1.007");

    const qvString space(" ");
    // The 12-hour clock has no hour 0: half past midnight is 12:30 am, noon is 12:00 pm and 13:00
    // is 01:00 pm. The second argument switches this clock on.
    EXPECT_STREQ(qvDate(2024, 1, 5, 0, 30, 0)
                     .FormatDateTime(2, true, '/', ':', space, true, true)
                     .c_str(),
                 "01/05/2024 12:30:00 am");
    EXPECT_STREQ(qvDate(2024, 1, 5, 13, 0, 0)
                     .FormatDateTime(2, true, '/', ':', space, true, true)
                     .c_str(),
                 "01/05/2024 01:00:00 pm");
    EXPECT_STREQ(qvDate(2024, 1, 5, 12, 0, 0)
                     .FormatDateTime(2, true, '/', ':', space, true, true)
                     .c_str(),
                 "01/05/2024 12:00:00 pm");
    // With the 12-hour clock off there is no am or pm, and the joiner given stands between date
    // and time.
    EXPECT_STREQ(qvDate(2024, 1, 5, 13, 0, 0)
                     .FormatDateTime(6, false, '-', ':', qvString("T"), true, true)
                     .c_str(),
                 "2024-01-05T13:00:00");

    const qvDate midnight(2024, 1, 5);
    EXPECT_STREQ(midnight.FormatDate(29, 0, true).c_str(), "Fri, Jan 5, 2024");
    // A style with a time part, asked for without a time style, runs on the 12-hour clock
    // with neither joiner nor separator.
    EXPECT_STREQ(midnight.FormatDate(26, 0, true).c_str(), "Fri, Jan 5, 2024120000 am");
    EXPECT_TRUE(date.FormatTime(9, ':', true).IsEmpty());
    EXPECT_STREQ(date.FormatTime(2, ':', true).c_str(), "13:04:05");

    const qvDate unset;
    // An unset date gives an empty text from each of these calls, so a caller has to check for it
    // before putting the result into a message.
    EXPECT_TRUE(unset.ToString().IsEmpty());
    EXPECT_TRUE(unset.FormatTime(1, ':', true).IsEmpty());
    EXPECT_TRUE(unset.ToIsoTimestamp().IsEmpty());
    EXPECT_TRUE(unset.FormatPattern(qvString("%Y")).IsEmpty());
}

TEST(qvDateText, PatternsAndZones)
{
    const CScopedTimeZone zone(CScopedTimeZone::kCentralEurope);
    const qvDate summer(2024, 7, 1, 12, 0, 0);
    // 1 July is day 183 of a leap year: 182 days lie before it. The offset and the zone name are
    // those of summer time.
    EXPECT_STREQ(summer.FormatPattern(qvString("%Y-%m-%d %H:%M %a %j %z %Z")).c_str(),
                 "2024-07-01 12:00 Mon 183 +0200 CEST");
    // Style 18 adds the zone name at the end, which style 19 leaves out. The January date gets
    // CET, the July one CEST.
    EXPECT_STREQ(qvDate(2024, 1, 5, 13, 4, 5).Format(18, 2, 0, ':', qvString(" "), true, true).c_str(),
                 "Jan 5 2024 13:04:05 CET");
    EXPECT_STREQ(qvDate(2024, 1, 5, 13, 4, 5).FormatDate(24, 0, true).c_str(), "Jan 5 2024 CET");
    // Styles 30 and 35 carry their own time between the day and the zone, even when only the date
    // is asked for, and write it here without leading zeros: 13:4:5.
    EXPECT_STREQ(qvDate(2024, 1, 5, 13, 4, 5).FormatDate(30, 0, true).c_str(),
                 "Fri Jan 5 13:4:5 CET 2024");
    EXPECT_STREQ(summer.FormatDate(35, 0, true).c_str(), "Monday July 1 12:0:0 CEST 2024");
    // Each %c writes 24 characters: 10 of them fit pattern length + 1000 bytes, 100 do not.
    std::string fits;
    std::string overflows;
    for (int i = 0; i < 10; ++i)
        fits += "%c";
    for (int i = 0; i < 100; ++i)
        overflows += "%c";
    // The pattern has 20 characters, which leaves room for 1020 bytes; 240 are needed.
    EXPECT_EQ(summer.FormatPattern(qvString(fits)).Length(), 240u);
    // 200 characters leave room for 1200 bytes where 2400 are needed. The result is then empty,
    // not cut short.
    EXPECT_TRUE(summer.FormatPattern(qvString(overflows)).IsEmpty());
}

// Shows what the reader tolerates: separators may be missing altogether, month names may be in
// lower case, and style 25 takes a number for the month. Style 9 reads only the date, so the 99
// after 20240105 is ignored. In styles 12 and 13 the day comes before the month, so 20240501 is 5
// January. A zone name is passed over without converting the time: 13:04:05 CET stays 13:04:05.
// Style 0 finds the form from the text itself.
TEST(qvDateText, ParsesEachForm)
{
    struct Case {
        const char* text;
        int style;
        qvDateParts parts;
    } cases[] = {
        {"20240105", 1, {2024, 1, 5}},
        {"2024-01-05", 1, {2024, 1, 5}},
        {"2024/01/05T13:04:05", 1, {2024, 1, 5, 13, 4, 5}},
        {"20240105T130405", 1, {2024, 1, 5, 13, 4, 5}},
        {"2024-01-05T13:04:05.123", 1, {2024, 1, 5, 13, 4, 5, 123}},
        {"01/05/2024 13:04:05", 2, {2024, 1, 5, 13, 4, 5}},
        {"1/5/2024 1:04:05 pm", 2, {2024, 1, 5, 13, 4, 5}},
        {"1/5/2024 12:04:05 am", 2, {2024, 1, 5, 0, 4, 5}},
        {"01052024130405", 2, {2024, 1, 5, 13, 4, 5}},
        {"1/5/2024 13:04", 3, {2024, 1, 5, 13, 4}},
        {"1/5/2024", 5, {2024, 1, 5}},
        {"2024-01-05 08:09:10", 6, {2024, 1, 5, 8, 9, 10}},
        {"2024010599", 9, {2024, 1, 5}},
        {"2024.05.01 13", 12, {2024, 1, 5, 13}},
        {"20240501", 13, {2024, 1, 5}},
        {"5.1.2024", 17, {2024, 1, 5}},
        {"Jan 5 2024", 18, {2024, 1, 5}},
        {"january 5 2024 13:04", 18, {2024, 1, 5, 13, 4}},
        {"1 5 2024", 25, {2024, 1, 5}},
        {"Fri, Jan 5, 2024 13:04:05", 26, {2024, 1, 5, 13, 4, 5}},
        {"Friday, January 5, 2024", 29, {2024, 1, 5}},
        {"Fri Jan 5 13:04:05 CET 2024", 30, {2024, 1, 5, 13, 4, 5}},
        {"Friday January 5 13:04:05 CET 2024", 35, {2024, 1, 5, 13, 4, 5}},
        {"1/5/2024", 0, {2024, 1, 5}},
        {"2024-01-05T13:04:05.123", 0, {2024, 1, 5, 13, 4, 5, 123}},
        {"Friday, January 5, 2024", 0, {2024, 1, 5}},
    };
    for (const auto& c : cases) {
        qvDateParts parts;
        EXPECT_EQ(ParseMessage(c.text, c.style, parts), "") << c.text;
        EXPECT_TRUE(SameParts(parts, c.parts)) << c.text;
    }
}

// The texts are compared in full, so changing the wording or the final full stop of a message
// breaks a row here. Ten digits are too few for style 2 and fifteen too many, where the fourteen
// of 01052024130405 parse. ISO text needs two-digit months and days and takes no trailing Z, and
// pm must be set off by a space. 70000 is refused because a year ends at 65535. Style 36, which
// Format answers with an empty text, throws here.
TEST(qvDateText, RefusesMalformedText)
{
    struct Case {
        const char* text;
        int style;
        const char* message;
    } cases[] = {
        {"2024", 1, "Date string too short: \"2024\"."},
        {"20240105", 36, "Unknown date format type."},
        {"2024-01-05T13:04:05Z", 1,
         "Date string does not conform to ISO8601 standard: \"2024-01-05T13:04:05Z\"."},
        {"2024-1-5", 1, "Date string does not conform to ISO8601 standard: \"2024-1-5\"."},
        {"0105202413", 2, "Date/Time string too short: \"0105202413\"."},
        {"010520241304051", 2, "Date/Time string too long: \"010520241304051\"."},
        {"1/5/2024 1:04:05pm", 2,
         "Date/Time string contains an unknown component at the end of the string: "
         "\"1/5/2024 1:04:05pm\"."},
        {"1/5/2024 10:00", 5,
         "Date/Time string contains too many formatting characters: \"1/5/2024 10:00\""},
        {"1/52024 10", 2, "Date/Time string contains too few formatting characters: \"1/52024 10\""},
        {"1/5/2024 1", 5, "Date/Time string contains too many formatting characters: \"1/5/2024 1\""},
        {"1/5/2024/7", 5, "Date/Time string contains too many formatting characters: \"1/5/2024/7\""},
        {"1/5/2024 7:1:2:3pm", 2,
         "Date/Time string contains an unknown component at the end of the string: "
         "\"1/5/2024 7:1:2:3pm\"."},
        {"1/5/2024 7:1:2 x", 2,
         "Date/Time string contains too many formatting characters: \"1/5/2024 7:1:2 x\""},
        {"1/5/70000", 5, "Date/Time string holds a number out of range: \"1/5/70000\"."},
        {"Foo 5 2024", 18, "Invalid month name: \"Foo\"."},
        {"13 5 2024", 18, "Invalid month name: \"13\"."},
        {"Jan2024x", 18,
         "Dates of this format must contain at least three parts. Only 1 parts were found in: "
         "\"Jan2024x\"."},
        {"Jan 5 2024 1:2 CET x", 18,
         "Dates of this format must contain at least three parts and no more than five. 6 parts "
         "were found in: \"Jan 5 2024 1:2 CET x\"."},
        {"Fri, Jan 5, 2024", 26,
         "Dates of this format must contain at least three parts. Only 4 parts were found in: "
         "\"Fri, Jan 5, 2024\"."},
        {"Fri Jan 5 1:4:5 U", 30, "Date string too short: \"Fri Jan 5 1:4:5 U\"."},
        {"Fri Jan 5 13:04:05 CET 2024 x", 30,
         "Dates of this format must contain six parts. 7 parts were found in: \"Fri Jan 5 "
         "13:04:05 CET 2024 x\"."},
        {"Fri Jan 5 13:04 CET 2024    ", 30,
         "Dates of this format must contain three time parts. 2 time parts were found in: "
         "\"Fri Jan 5 13:04 CET 2024    \"."},
        {"Jan 5 2024", 0, "Year cannot be zero."},
    };
    for (const auto& c : cases) {
        qvDateParts parts;
        EXPECT_EQ(ParseMessage(c.text, c.style, parts), c.message) << c.text;
    }
}

// Differs from the setters, which keep the old value when they fail: after a failed Parse the
// former date is gone and the object is unset. It can be used again, as the second Parse shows.
TEST(qvDateText, ParseLeavesAFailedValueUnset)
{
    qvDate date(2024, 1, 5);
    try {
        date.Parse(qvString("2024-02-30"), eDateIso8601);
        FAIL() << "no throw";
    } catch (const qvException& e) {
        EXPECT_STREQ(e.Message().c_str(), "Invalid day: 30, valid days in Feb: 1 through 29.");
    }
    EXPECT_FALSE(date.IsSet());
    date.Parse(qvString("2024-02-29T23:59:59.999"), eDateIso8601);
    EXPECT_STREQ(date.ToString().c_str(), "2024-02-29T23:59:59.999");
}

// Neither date has milliseconds, because time style 2 does not write them and they could not be
// read back.
TEST(qvDateText, EveryStyleReadsBackWhatItWrites)
{
    const CScopedTimeZone zone(CScopedTimeZone::kCentralEurope);
    const qvString space(" ");
    // One date whose numbers all have two digits, and one whose numbers all have one.
    for (const qvDate& date : {qvDate(2024, 11, 23, 17, 45, 30), qvDate(2024, 1, 5, 1, 2, 3)}) {
        for (int style = 1; style <= 35; ++style) {
            if (style >= 18 && style <= 24 && style % 2 == 0)
                continue; // these carry the zone after the time, which the reader skips only in some forms
            const qvString text = date.Format(style, 2, '/', ':', space, true, true);
            qvDateParts parts;
            // Stops the whole test at the first text that cannot be read, since its parts would
            // mean nothing in the comparison below.
            ASSERT_EQ(ParseMessage(text.c_str(), style, parts), "") << style << ": " << text.c_str();
            qvDateParts want;
            date.GetParts(want);
            // Works out how much of the time the style keeps: 0 for hours, minutes and seconds, 1
            // for hours and minutes, 2 for hours, 3 for the date alone. The numeric styles repeat
            // this in fours, the month-name styles in pairs with and without the zone, and the
            // weekday styles in fours from 26 and from 31. Style 8 gives (8 - 2) % 4 = 2, style 23
            // gives (23 - 18) / 2 = 2 and style 34 gives 34 - 31 = 3.
            const int kind = style == 1 || style == 30 || style == 35 ? 0
                             : style <= 17                            ? (style - 2) % 4
                             : style <= 25                            ? (style - 18) / 2
                                           : (style - (style >= 31 ? 31 : 26));
            // The three tests build on each other: kind 3 clears all of the time, kind 2 the
            // minutes and seconds, kind 1 only the seconds. For style 8, 17:45:30 is therefore
            // expected back as 17:00:00.
            if (kind >= 3)
                want.Hour = 0;
            if (kind >= 2)
                want.Minute = 0;
            if (kind >= 1)
                want.Second = 0;
            EXPECT_TRUE(SameParts(parts, want)) << style << ": " << text.c_str();
        }
    }
}
