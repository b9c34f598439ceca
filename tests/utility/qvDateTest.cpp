/*
 * Checks the calendar and clock arithmetic of qvDate against known dates, the limits of its range
 * and exact error texts. The table-driven tests build a date from parts, move or question it, and
 * read it back through GetParts in ExpectParts, while MessageOf turns a refused construction into
 * its text. Weekdays run from 1 for Sunday to 7 for Saturday. One test pins day numbers to known
 * dates and the day-by-day walk checks that each date follows from the one before, so the two
 * prove the calendar together. The time_t test sets a time zone first, as its expected numbers
 * hold only there.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <functional>
#include <limits>
#include <string>

#include "utility/qvDate.h"
#include "utility/qvException.h"
#include "tests/support/CScopedTimeZone.h"
#include "tests/support/ThrownMessage.h"

namespace {

// Construction alone runs the checks, so the exception's text is the whole result. An empty string
// means the parts were accepted; an exception of another type is not caught and fails the test.
std::string MessageOf(const qvDateParts& parts)
{
    try {
        qvDate date(parts);
    } catch (const qvException& e) {
        return e.Message().c_str();
    }
    return "";
}

// Compares field by field so that a failure names the field that differs. The reported line lies
// in here, which is why the loops set a SCOPED_TRACE to tell their cases apart. Callers may leave
// out trailing fields: {2024, 1, 6} means midnight.
void ExpectParts(const qvDate& date, const qvDateParts& want)
{
    qvDateParts got;
    date.GetParts(got);
    EXPECT_EQ(got.Year, want.Year);
    EXPECT_EQ(got.Month, want.Month);
    EXPECT_EQ(got.Day, want.Day);
    EXPECT_EQ(got.Hour, want.Hour);
    EXPECT_EQ(got.Minute, want.Minute);
    EXPECT_EQ(got.Second, want.Second);
    EXPECT_EQ(got.Millisecond, want.Millisecond);
}

} // namespace

// Fixes the absolute scale, which the round-trip tests cannot do. The numbers are Julian day
// numbers: 1 January 1970 and 1 January 2000 lie 2451545 - 2440588 = 10957 days apart.
TEST(qvDate, DayNumbersOfKnownDates)
{
    struct Case {
        qvDateParts parts;
        std::int64_t dayNumber;
        int dayOfWeek;
    } cases[] = {
        {{2000, 1, 1}, 2451545, 7},  // Saturday
        {{1970, 1, 1}, 2440588, 5},  // Thursday
        {{1858, 11, 17}, 2400001, 4}, // the modified Julian day epoch, a Wednesday
        {{2024, 2, 29}, 2460370, 5},
    };
    for (const auto& c : cases) {
        const qvDate date(c.parts);
        EXPECT_EQ(date.DayNumber(), c.dayNumber) << c.parts.Year;
        EXPECT_EQ(date.DayOfWeek(), c.dayOfWeek) << c.parts.Year;
    }
}

// Covers both ends of the range, a leap day, the last moment of a year and single milliseconds.
// 65535 is the largest year that 16 bits hold.
TEST(qvDate, PartsRoundTripAcrossTheRange)
{
    const qvDateParts cases[] = {
        {1, 1, 1, 0, 0, 0, 0},           {1, 12, 31, 23, 59, 59, 999},
        {1582, 10, 15, 12, 0, 0, 0},     {1900, 2, 28, 6, 30, 0, 0},
        {2000, 1, 1, 0, 0, 0, 0},        {2000, 2, 29, 0, 0, 0, 1},
        {2024, 1, 5, 13, 4, 5, 123},     {2024, 12, 31, 23, 59, 59, 999},
        {9999, 12, 31, 23, 59, 59, 999}, {65535, 12, 31, 23, 59, 59, 999},
    };
    for (const auto& parts : cases) {
        SCOPED_TRACE(parts.Year);
        const qvDate date(parts);
        ExpectParts(date, parts);
        // The text form holds four-digit years only.
        if (parts.Year >= 1000 && parts.Year <= 9999) {
            EXPECT_EQ(qvDate(date.ToString(), eDateIso8601).Compare(date), 0);
        }
    }
}

TEST(qvDate, EveryDayFromYear1To9999RoundTrips)
{
    qvDate previous;
    // The first weekday is taken from qvDate itself, so this walk proves only the sequence; the
    // absolute weekdays are checked in DayNumbersOfKnownDates.
    int weekday = qvDate(1, 1, 1).DayOfWeek();
    int wrong = 0;
    for (std::uint16_t year = 1; year <= 9999; ++year) {
        for (std::uint16_t month = 1; month <= 12; ++month) {
            const int days = qvDate::DaysInMonth(month, year);
            for (std::uint16_t day = 1; day <= days; ++day) {
                const qvDate date(year, month, day);
                qvDateParts got;
                date.GetParts(got);
                bool right = got.Year == year && got.Month == month && got.Day == day &&
                             date.DayOfWeek() == weekday;
                // On the first pass there is no day before, and previous is still unset. From then
                // on the day number must grow by exactly one, over month and year ends too, and
                // previous + 1 must arrive at the same date.
                if (previous.IsSet())
                    right = right && date.DayNumber() == previous.DayNumber() + 1 &&
                            (previous + 1).Compare(date) == 0;
                // Counts each wrong day but prints only the first four, so that one broken rule
                // does not flood the output with millions of lines.
                if (!right && ++wrong < 5)
                    ADD_FAILURE() << year << "-" << month << "-" << day;
                previous = date;
                // Steps 1 to 7 and then back to 1: 7 % 7 + 1 = 1.
                weekday = weekday % 7 + 1;
            }
        }
    }
    EXPECT_EQ(wrong, 0);
}

// A move past either end must throw and leave the date as it was. The two extreme counts also
// probe the integer arithmetic: subtracting the smallest 32-bit number means adding 2147483648
// days, which no longer fits in 32 bits, so the count must be widened before it is negated.
TEST(qvDate, ArithmeticNeverLeavesTheCalendar)
{
    const qvDateParts firstDay {1, 1, 1, 0, 0, 0, 0};
    const qvDateParts lastMoment {65535, 12, 31, 23, 59, 59, 999};
    struct Case {
        const char* what;
        qvDateParts start;
        std::function<void(qvDate&)> move;
    } cases[] = {
        {"a day before the first", firstDay, [](qvDate& d) { d.SubtractDays(1); }},
        {"adding -1 day to the first", firstDay, [](qvDate& d) { d.AddDays(-1); }},
        {"decrement of the first", firstDay, [](qvDate& d) { --d; }},
        {"the first minus one day", firstDay, [](qvDate& d) { d = d - 1; }},
        {"a millisecond before the first", firstDay, [](qvDate& d) { d.SubtractMilliseconds(1); }},
        {"a day after the last", lastMoment, [](qvDate& d) { d.AddDays(1); }},
        {"increment of the last", lastMoment, [](qvDate& d) { ++d; }},
        {"a millisecond after the last", lastMoment, [](qvDate& d) { d.AddMilliseconds(1); }},
        {"an hour after the last", lastMoment, [](qvDate& d) { d.AddHours(1); }},
        {"the largest count of days", {2024, 1, 5, 0, 0, 0, 0},
         [](qvDate& d) { d.AddDays(std::numeric_limits<std::int32_t>::max()); }},
        {"the smallest count of days", {2024, 1, 5, 0, 0, 0, 0},
         [](qvDate& d) { d.SubtractDays(std::numeric_limits<std::int32_t>::min()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        qvDate date(c.start);
        const qvDate before(date);
        EXPECT_EQ(ThrownMessage([&] { c.move(date); }),
                  "Invalid date: the result falls outside the years 1 through 65535.");
        EXPECT_EQ(date.Compare(before), 0);
        date.SetHour(0);   // the kept date still takes its setters
    }
    // The edges themselves are reachable.
    qvDate first(1, 1, 2);
    // Steps exactly onto each end, so that a limit check that is off by one shows up here.
    first.SubtractDays(1);
    ExpectParts(first, firstDay);
    qvDate last(65535, 12, 31, 23, 59, 59, 998);
    last.AddMilliseconds(1);
    ExpectParts(last, lastMoment);
}

// Each refused row breaks one field, and the text must name the value and the allowed range. The
// range of days depends on month and year: February ends at 29 in 2024 and 2000, but at 28 in 2023
// and in 1900, a century year not divisible by 400.
TEST(qvDate, ValidationMessages)
{
    struct Case {
        qvDateParts parts;
        const char* message;
    } cases[] = {
        {{0, 1, 1}, "Year cannot be zero."},
        {{2024, 0, 1}, "Invalid month: 0, valid months: 1 through 12."},
        {{2024, 13, 1}, "Invalid month: 13, valid months: 1 through 12."},
        {{2024, 1, 0}, "Invalid day: 0, valid days in Jan: 1 through 31."},
        {{2024, 2, 30}, "Invalid day: 30, valid days in Feb: 1 through 29."},
        {{2023, 2, 29}, "Invalid day: 29, valid days in Feb: 1 through 28."},
        {{1900, 2, 29}, "Invalid day: 29, valid days in Feb: 1 through 28."},
        {{2024, 4, 31}, "Invalid day: 31, valid days in Apr: 1 through 30."},
        {{2024, 1, 1, 24}, "Invalid hour: 24, valid hours: 0 through 23."},
        {{2024, 1, 1, 0, 60}, "Invalid minute: 60, valid minutes: 0 through 59."},
        {{2024, 1, 1, 0, 0, 60}, "Invalid second: 60, valid seconds: 0 through 59."},
        {{2024, 1, 1, 0, 0, 0, 1000},
         "Invalid millisecond: 1000, valid milliseconds: 0 through 999."},
        {{2000, 2, 29}, ""},
        {{2024, 2, 29}, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageOf(c.parts), c.message);
}

TEST(qvDate, FailedSettersLeaveTheValueAlone)
{
    qvDate date(2024, 1, 31);
    try {
        // 31 January cannot become 31 February: the setter checks the whole date, not the month
        // alone, and does not shorten the day. That is why the day is set to 29 before the month
        // below.
        date.SetMonth(2);
        FAIL() << "no throw";
    } catch (const qvException& e) {
        EXPECT_STREQ(e.Message().c_str(), "Invalid day: 31, valid days in Feb: 1 through 29.");
    }
    ExpectParts(date, {2024, 1, 31});
    date.SetDay(29);
    date.SetMonth(2);
    date.SetHour(7);
    ExpectParts(date, {2024, 2, 29, 7});

    // Setters and additions on an unset date do nothing and do not throw; in particular they do
    // not make it set.
    qvDate unset;
    unset.SetYear(2024);
    unset.AddDays(3);
    unset.AddHours(3);
    EXPECT_FALSE(unset.IsSet());
    EXPECT_EQ(unset.DayOfWeek(), 0);
    EXPECT_EQ(unset.ToNumber(), 0);
    EXPECT_TRUE(unset.MonthName(1).IsEmpty());
    // An unset date counts as a weekday, so IsWeekday does not prove that there is a date. Ask
    // IsSet first.
    EXPECT_TRUE(unset.IsWeekday());
    EXPECT_FALSE(unset.IsWeekend());
}

TEST(qvDate, TimeArithmetic)
{
    qvDate date(2024, 1, 5, 12, 0, 0);
    // 12 + 30 = 42 hours, which is one day and 18 hours.
    date.AddHours(30);
    ExpectParts(date, {2024, 1, 6, 18, 0, 0});

    date = qvDate(2024, 1, 5, 12, 0, 0);
    // A negative count turns the direction round, so this adds half an hour.
    date.SubtractMinutes(-30);
    ExpectParts(date, {2024, 1, 5, 12, 30, 0});

    date = qvDate(2024, 12, 31, 23, 59, 59, 999);
    // The carry runs through every field, from the millisecond up to the year.
    date.AddMilliseconds(1);
    ExpectParts(date, {2025, 1, 1});
    EXPECT_TRUE(date.HasNoTime());

    date.SubtractSeconds(1);
    ExpectParts(date, {2024, 12, 31, 23, 59, 59, 0});
    date.AddSeconds(86400 * 2);
    ExpectParts(date, {2025, 1, 2, 23, 59, 59, 0});

    qvDate day(2024, 2, 28);
    ++day;
    ExpectParts(day, {2024, 2, 29});
    ExpectParts(day + 1, {2024, 3, 1});
    // 29 February is day 60 of 2024, so 60 days back is the last day of 2023. The + and -
    // operators leave day itself unchanged, which the decrement below relies on.
    ExpectParts(day - 60, {2023, 12, 31});
    --day;
    ExpectParts(day, {2024, 2, 28});
}

TEST(qvDate, CalendarQuestions)
{
    const qvDate a(2024, 3, 1, 1, 0, 0);
    const qvDate b(2024, 2, 1, 23, 0, 0);
    // Counts calendar days and ignores the clock: the two moments are only 28 days and 2 hours
    // apart. The result has no sign, and an unset date gives 0; Compare tells which one is later.
    EXPECT_EQ(a.DaysBetween(b), 29);
    EXPECT_EQ(b.DaysBetween(a), 29);
    EXPECT_EQ(a.DaysBetween(qvDate()), 0);
    EXPECT_EQ(a.Compare(b), 1);
    EXPECT_EQ(b.Compare(a), -1);
    EXPECT_EQ(a.Compare(a), 0);

    const qvDate six(2024, 1, 5, 6, 0, 0);
    // The digits are the date as YYYYMMDD and the fraction is the part of the day gone by: 6 of 24
    // hours is .25. The conversion to long drops that fraction.
    EXPECT_DOUBLE_EQ(six.ToNumber(), 20240105.25);
    EXPECT_EQ(static_cast<long>(six), 20240105);
    EXPECT_EQ(six.SecondsOfDay(), 21600u);
    EXPECT_EQ(six.MillisecondsOfDay(), 21600000u);
    EXPECT_FALSE(six.HasNoTime());

    const qvDate last(2024, 12, 31);
    EXPECT_EQ(last.DayOfYear(), 366);
    EXPECT_EQ(last.DaysInYear(), 366);
    // The values fit (day of year - 1) / 7 + 1: day 7 gives 1, day 8 gives 2 and day 366 gives 53.
    // These are not ISO 8601 weeks, where 31 December 2024 belongs to week 1 of 2025.
    EXPECT_EQ(last.WeekOfYear(), 53);
    EXPECT_EQ(qvDate(2023, 12, 31).DayOfYear(), 365);
    EXPECT_EQ(qvDate(2024, 1, 7).WeekOfYear(), 1);
    EXPECT_EQ(qvDate(2024, 1, 8).WeekOfYear(), 2);
    EXPECT_TRUE(qvDate(2024, 1, 6).IsWeekend());
    EXPECT_TRUE(qvDate(2024, 1, 7).IsWeekend());
    EXPECT_TRUE(qvDate(2024, 1, 8).IsWeekday());

    const qvDate mid(2024, 6, 15, 10, 0, 0);
    // The result is at midnight: the 10:00 of mid is not carried over.
    qvDate copy = mid.LastDayOfYear();
    ExpectParts(copy, {2024, 12, 31});
    EXPECT_EQ(mid.PreviousYear(), 2023);
    EXPECT_EQ(mid.NextYear(), 2025);
    EXPECT_EQ(mid.TwoDigitYear(), 24);
    EXPECT_EQ(mid.CenturyYear(), 2000);
    EXPECT_STREQ(mid.MonthName(1).c_str(), "June");
    EXPECT_STREQ(mid.DayName(2).c_str(), "Sat");

    EXPECT_EQ(qvDate::DaysInMonth(2, 2024), 29);
    EXPECT_EQ(qvDate::DaysInMonth(2, 2100), 28);
    EXPECT_EQ(qvDate::MonthDays(2, true), 29);
    EXPECT_EQ(qvDate::MonthDays(12, false), 31);
    EXPECT_TRUE(qvDate::IsLeapYear(2000));
    EXPECT_FALSE(qvDate::IsLeapYear(1900));
    try {
        // A month out of range throws here, whereas MonthName answers it with an empty name.
        qvDate::MonthDays(13, false);
        FAIL() << "no throw";
    } catch (const qvException& e) {
        EXPECT_STREQ(e.Message().c_str(), "Index (13) is an invalid eMonths enum.");
    }
}

// Kind 1 is the full name, 2 three letters and 3 one letter. An unlisted kind such as 7 still
// gives a name, while a number outside the months or weekdays gives an empty one.
TEST(qvDate, NamesInEachLength)
{
    struct Case {
        bool month;
        int number;
        int kind;
        const char* name;
    } cases[] = {
        {true, 1, 1, "January"},   {true, 9, 2, "Sep"},  {true, 12, 3, "D"},
        {true, 5, 7, "May"},       {true, 0, 1, ""},     {true, 13, 1, ""},
        {false, 1, 1, "Sunday"},   {false, 4, 2, "Wed"}, {false, 7, 3, "S"},
        {false, 8, 1, ""},
    };
    for (const auto& c : cases) {
        const qvString name =
            c.month ? qvDate::MonthName(c.number, c.kind) : qvDate::DayName(c.number, c.kind);
        EXPECT_STREQ(name.c_str(), c.name);
    }
}

TEST(qvDate, TimeFractions)
{
    qvDate date(2024, 1, 5, 23, 59, 59, 999);
    ExpectParts(date, {2024, 1, 5, 23, 59, 59, 999});
    date.SetTimeFraction(0.5);
    ExpectParts(date, {2024, 1, 5, 12, 0, 0, 0});
    date.SetTimeFraction(0.0004 / 86400.0); // 0.4 ms rounds to 0 ms
    EXPECT_EQ(date.MillisecondsOfDay(), 0u);
    date.SetTimeFraction(0.0006 / 86400.0); // 0.6 ms rounds to 1 ms
    ExpectParts(date, {2024, 1, 5, 0, 0, 0, 1});
    // 0.9999999999 of a day is 86399999.99 ms, which would round up to the next midnight. The time
    // is held at the last millisecond instead, so setting a fraction never moves the date; 1.0
    // ends up at the same place.
    date.SetTimeFraction(0.9999999999);
    ExpectParts(date, {2024, 1, 5, 23, 59, 59, 999});
    date.SetTimeFraction(1.0);
    ExpectParts(date, {2024, 1, 5, 23, 59, 59, 999});
    date.SetTimeFraction(0);
    EXPECT_TRUE(date.HasNoTime());
    ExpectParts(date, {2024, 1, 5});
}

TEST(qvDate, TimeTRoundTripsThroughSummerTime)
{
    const CScopedTimeZone zone(CScopedTimeZone::kCentralEurope);
    struct Case {
        qvDateParts local;
        std::time_t utc;
    } cases[] = {
        {{2024, 1, 15, 12, 0, 0}, 1705316400}, // winter, UTC+1
        {{2024, 7, 1, 12, 0, 0}, 1719828000},  // summer, UTC+2
        {{2024, 3, 31, 1, 30, 0}, 1711845000}, // just before the change
        {{2024, 3, 31, 3, 30, 0}, 1711848600}, // just after it
    };
    for (const auto& c : cases) {
        // The two March cases look two hours apart on the clock but differ by 3600 seconds,
        // because the hour from 2:00 to 3:00 is skipped that night.
        SCOPED_TRACE(c.utc);
        const qvDate date(c.local);
        std::time_t t = 0;
        ASSERT_TRUE(date.GetTimeT(&t));
        EXPECT_EQ(t, c.utc);
        const qvDate back(&c.utc);
        ExpectParts(back, c.local);
    }
    std::time_t t = 0;
    EXPECT_FALSE(qvDate().GetTimeT(&t));
    EXPECT_FALSE(qvDate(2024, 1, 1).GetTimeT(nullptr));
    // A negative time is refused by the return value, without a throw, and the date keeps its old
    // value.
    const std::time_t bad = -1;
    qvDate date(2024, 1, 1);
    EXPECT_FALSE(date.SetFromTimeT(&bad));
    ExpectParts(date, {2024, 1, 1});

    EXPECT_STREQ(qvDate(2024, 1, 15, 12, 0, 0).TimeZoneName(false).c_str(), "CET");
    EXPECT_STREQ(qvDate(2024, 7, 1, 12, 0, 0).TimeZoneName(true).c_str(), "CEST");
    EXPECT_TRUE(qvDate().TimeZoneName(false).IsEmpty());
}

TEST(qvDate, NowAndTodayAreSet)
{
    const qvDate now = qvDate::Now();
    const qvDate today = qvDate::Today();
    ASSERT_TRUE(now.IsSet());
    EXPECT_TRUE(today.HasNoTime());
    // Midnight may pass between the two calls, so a difference of one day is allowed.
    EXPECT_LE(now.DaysBetween(today), 1);
}
