/*
 * Checks a date-time value type through its text forms, field access, time zone output and
 * comparisons. Parsing is tested by formatting the result again, which shows both the verdict and
 * what the object holds afterwards. Text that names no real time leaves time 0, which prints as 1
 * January 1601, while a real date outside the accepted years is reported invalid but kept.
 */
#include <gtest/gtest.h>

#include <string>

#include "server/common/CDateTimeValue.h"
#include "tests/support/CScopedTimeZone.h"

namespace {

TEST(CDateTimeValue, CompactTextRoundTripsAndRefusesWhatIsNoValidTime)
{
    EXPECT_EQ(CDateTimeValue(2020, 1, 1, 0, 0, 0, 0).FormatCompact(), "20200101000000");
    EXPECT_EQ(CDateTimeValue(2019, 3, 7, 14, 5, 9, 0).FormatCompact(), "20190307140509");

    const struct {
        std::string text;
        bool valid;
        std::string compact;
    } cases[] = {
        {"20200101000000", true, "20200101000000"},
        {"20240229235959", true, "20240229235959"},
        {"20200501", true, "20200501000000"},                // a date only
        {"20091231235959", false, "20091231235959"},         // before 2010
        {"21160101000000", false, "21160101000000"},         // after 2115
        {"20200230000000", false, "16010101000000"},         // no such day: time 0
        {"20230229000000", false, "16010101000000"},
        {"20201301000000", false, "16010101000000"},
        {"2020010124", false, "16010101000000"},              // hour 24 does not convert
        {"abcd", false, "16010101000000"},
        {"", false, "16010101000000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Starts from an unrelated valid time, so a parse that fails without resetting the object
        // would show up as 2021 in the compact text.
        CDateTimeValue value(2021, 6, 6, 6, 6, 6, 0);
        EXPECT_EQ(value.ParseCompact(c.text), c.valid);
        EXPECT_EQ(value.FormatCompact(), c.compact);
    }
}

TEST(CDateTimeValue, FieldsTextAndOtherForms)
{
    const CDateTimeValue value(2021, 3, 4, 5, 6, 7, 89);
    EXPECT_EQ(value.FormatFields(), "2021:3:4:5:6:7:89");
    // The two US forms pad differently: this one pads hour and minute but not the second, the
    // short one pads minute and second but not the hour.
    EXPECT_EQ(value.FormatUsDateTime(), "3/4/2021 05:06:7");
    EXPECT_EQ(value.FormatUsDateTimeShort(), "3/4/2021 5:06:07");
    EXPECT_EQ(value.FormatDate(), "3/4/2021");
    const CSystemTime t = value.ToSystemTime();
    EXPECT_EQ(t.year, 2021);
    EXPECT_EQ(t.millisecond, 89);
    EXPECT_EQ(t.dayOfWeek, 4);   // a Thursday

    CDateTimeValue parsed;
    EXPECT_TRUE(parsed.ParseFields("2021:3:4:5:6:7:89"));
    EXPECT_TRUE(parsed.Equals(value));
    // Whatever it held before, a bad text leaves time 0.
    EXPECT_FALSE(parsed.ParseFields("2020:2:30:0:0:0:0"));
    EXPECT_EQ(parsed.Low(), 0u);
    EXPECT_EQ(parsed.High(), 0u);
    // A field past 16 bits does not wrap into a valid month (65537 would be 1).
    EXPECT_FALSE(parsed.ParseFields("2021:65537:4:5:6:7:0"));
    EXPECT_FALSE(parsed.ParseFields("2021:3:4:5:6:7:99999999999999"));
}

TEST(CDateTimeValue, LocalFormsFollowTheZone)
{
    // The rule puts standard time five hours behind UTC and daylight time four, from the second
    // Sunday in March to the first in November. So 03:04:05 becomes 22:04:05 of the day before in
    // January and 23:04:05 in July. The number in brackets stays 5 in both.
    CScopedTimeZone zone("EST5EDT,M3.2.0,M11.1.0");
    EXPECT_EQ(CDateTimeValue(2021, 1, 15, 3, 4, 5, 0).FormatLocalWithZone(), "1/14/2021 22:04:05 EST (5)");
    EXPECT_EQ(CDateTimeValue(2021, 7, 15, 3, 4, 5, 0).FormatLocalWithZone(), "7/14/2021 23:04:05 EDT (5)");
    EXPECT_EQ(CDateTimeValue(2021, 7, 15, 3, 4, 5, 0).FormatLocalDate(), "7/14/2021");
}

TEST(CDateTimeValue, ComparisonsAndDifference)
{
    const CDateTimeValue earlier(2020, 12, 31, 23, 59, 30, 0);
    const CDateTimeValue later(2021, 1, 1, 0, 1, 0, 0);
    EXPECT_TRUE(earlier.IsBefore(later));
    EXPECT_FALSE(earlier.IsBefore(earlier));
    EXPECT_TRUE(later.IsAfter(earlier));
    EXPECT_TRUE(earlier.Equals(CDateTimeValue(2020, 12, 31, 23, 59, 30, 0)));
    EXPECT_TRUE(earlier.NotEquals(later));
    // The gap is 90 seconds. Whole units are cut toward zero, so it gives 1 minute one way and -1,
    // not -2, the other. The day checks below do the same with one second less than two days.
    EXPECT_EQ(later.Difference(earlier).WholeMinutes(), 1);
    EXPECT_EQ(later.Difference(earlier).WholeDays(), 0);
    EXPECT_EQ(earlier.Difference(later).WholeMinutes(), -1);
    EXPECT_EQ(CDateTimeValue(2021, 1, 3, 0, 0, 0, 0).Difference(CDateTimeValue(2021, 1, 1, 0, 0, 1, 0)).WholeDays(), 1);
    EXPECT_EQ(CDateTimeValue(2021, 1, 1, 0, 0, 1, 0).Difference(CDateTimeValue(2021, 1, 3, 0, 0, 0, 0)).WholeDays(), -1);
    // The current time lies in the valid range.
    EXPECT_TRUE(CDateTimeValue().IsValid());
}

} // namespace
