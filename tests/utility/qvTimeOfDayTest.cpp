/*
 * Checks qvTimeOfDay, which holds a time as seconds since midnight with -1 for unset. The tests
 * feed it loose text, numbers, single parts and day fractions, then read back the seconds or a
 * text form. They also fix how an unset time behaves and that 24:00:00 is kept as 86400.
 */
#include <gtest/gtest.h>

#include "utility/qvTimeOfDay.h"

TEST(qvTimeOfDay, ParsesLooseText)
{
    // The result tells whether the text could be read, not whether the time is valid: "25:00"
    // returns true and leaves the time unset. 13:04:05 is 13 * 3600 + 4 * 60 + 5 = 47045, and a
    // lone "7" counts as hours.
    struct Case {
        const char* text;
        bool result;
        std::int32_t seconds;
    } cases[] = {
        {"13:04:05", true, 47045},  {"130405", true, 47045},   {"1:4:5 pm", true, 47045},
        {"1:04 PM", true, 47040},   {" 9: 5", true, 32700},    {"12:30 am", true, 1800},
        {"12:30 pm", true, 45000},  {"24:00:00", true, 86400}, {"25:00", true, -1},
        {"10:61", true, -1},        {"no digits", false, -1},  {"", false, -1},
        {"7", true, 25200},         {"9.30.15", true, 34215},
    };
    for (const auto& c : cases) {
        qvTimeOfDay time;
        EXPECT_EQ(time.SetFromText(qvString(c.text)), c.result) << c.text;
        EXPECT_EQ(time.Seconds(), c.seconds) << c.text;
    }
    // A failed read leaves the target as it was; a read out of range keeps it too.
    qvTimeOfDay kept(3600);
    EXPECT_FALSE(qvTimeOfDay::ParseTimeText(qvString("abc"), kept));
    EXPECT_TRUE(qvTimeOfDay::ParseTimeText(qvString("30:00"), kept));
    EXPECT_EQ(kept.Seconds(), 3600);
}

TEST(qvTimeOfDay, LimitsOfTheNumericForms)
{
    struct Case {
        double seconds;
        std::int32_t want;
    } cases[] = {{86400, 86400}, {86401, -1}, {-5, -1}, {-0.5, 0}, {0, 0}, {3600.9, 3600}};
    // Fractions are cut toward zero, so -0.5 becomes midnight while -5 is unset.
    for (const auto& c : cases) {
        EXPECT_EQ(qvTimeOfDay(c.seconds).Seconds(), c.want) << c.seconds;
        // Only whole values have an integer twin; for those both constructors must agree.
        if (c.seconds == static_cast<std::int32_t>(c.seconds) && c.seconds >= -5) {
            EXPECT_EQ(qvTimeOfDay(static_cast<std::int32_t>(c.seconds)).Seconds(),
                      c.seconds < 0 ? -1 : c.want);
        }
    }
    EXPECT_STREQ(qvTimeOfDay(86400).ToText(true, false, ':').c_str(), "24:00:00");

    qvTimeOfDay time;
    // 24:00:01 passes the check of the single parts but lies past the end of the day, so the call
    // succeeds and the time is unset. A minute of 61 fails the check itself.
    EXPECT_TRUE(time.SetTime(24, 0, 1));
    EXPECT_FALSE(time.IsSet());
    EXPECT_TRUE(time.SetTime(24, 0, 0));
    EXPECT_EQ(time.Seconds(), 86400);
    EXPECT_FALSE(time.SetTime(10, 61, 0));
    EXPECT_FALSE(time.IsSet());

    time = 37800; // 10:30:00
    EXPECT_TRUE(time.SetHour(24));
    EXPECT_EQ(time.Seconds(), 88200);
    EXPECT_FALSE(time.SetHour(25));
    EXPECT_FALSE(time.SetMinute(60));
    EXPECT_FALSE(time.SetSecond(60));
    qvTimeOfDay fresh;
    // Setting one part of an unset time counts the other parts as zero.
    EXPECT_TRUE(fresh.SetMinute(5));
    EXPECT_EQ(fresh.Seconds(), 300);
    EXPECT_EQ(qvTimeOfDay().Hour(), 0);
}

TEST(qvTimeOfDay, TextForms)
{
    struct Case {
        std::int32_t seconds;
        bool zeros;
        bool twelve;
        char separator;
        const char* text;
    } cases[] = {
        {1800, true, true, ':', "12:30:00 am"},  {45000, true, true, ':', "12:30:00 pm"},
        {47045, true, true, ':', "01:04:05 pm"}, {47045, false, false, '.', "13.04.05"},
        {32700, false, true, ':', "9:05:00 am"}, {0, true, false, ':', "00:00:00"},
        {-1, true, false, ':', ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(qvTimeOfDay(c.seconds).ToText(c.zeros, c.twelve, c.separator).c_str(), c.text);
    EXPECT_STREQ(qvTimeOfDay(32700).ToCompactText().c_str(), "090500");
    EXPECT_STREQ(qvTimeOfDay(32700).HourText(false).c_str(), "9");
    EXPECT_TRUE(qvTimeOfDay().MinuteText(true).IsEmpty());
    EXPECT_STREQ(qvString(qvTimeOfDay(47045)).c_str(), "13:04:05");
    qvString text("at ");
    text += qvTimeOfDay(47045);
    EXPECT_STREQ(text.c_str(), "at 13:04:05");
}

TEST(qvTimeOfDay, FractionsAndComparisons)
{
    struct Case {
        double fraction;
        std::int32_t seconds;
    } cases[] = {{0.5, 43200}, {1.25, 21600}, {1.0, 0}, {0.0, 0}, {-0.25, -1}, {0.75, 64800}};
    for (const auto& c : cases) {
        // Starts from 100 so that a call that changed nothing would show. Whole days are dropped:
        // 1.25 leaves 0.25, which is 21600 seconds.
        qvTimeOfDay time(100);
        time.SetFromDayFraction(c.fraction);
        EXPECT_EQ(time.Seconds(), c.seconds) << c.fraction;
    }
    EXPECT_DOUBLE_EQ(qvTimeOfDay(43200).ToDayFraction(), 0.5);
    EXPECT_EQ(qvTimeOfDay().ToDayFraction(), 0.0);

    const qvTimeOfDay ten(36000);
    // The tolerance is inclusive, and an unset time counts as near to any other in these cases.
    EXPECT_TRUE(ten.IsNear(qvTimeOfDay(36030), 30));
    EXPECT_FALSE(ten.IsNear(qvTimeOfDay(36030), 29));
    EXPECT_TRUE(ten.IsNear(qvTimeOfDay(), 0));
    EXPECT_TRUE(ten.IsNear(qvTimeOfDay(0), 100000));
    EXPECT_EQ(ten.Compare(qvTimeOfDay(36001)), -1);
    EXPECT_EQ(ten.Compare(qvTimeOfDay()), 1);
    EXPECT_EQ(ten.Compare(qvTimeOfDay(36000)), 0);
    EXPECT_TRUE(qvTimeOfDay::Now().IsSet());
}

TEST(qvTimeOfDay, EverySecondOfTheDaySurvivesItsDayFraction)
{
    // Many fractions, such as 1 / 86400, have no exact binary form, so reading one back without
    // rounding could land a second early. Counting the losses gives one report instead of
    // thousands.
    int lost = 0;
    int first = -1;
    for (std::int32_t t = 0; t < 86400; ++t) {
        qvTimeOfDay time;
        time.SetFromDayFraction(qvTimeOfDay(t).ToDayFraction());
        if (time.Seconds() != t) {
            ++lost;
            if (first < 0)
                first = t;
        }
    }
    EXPECT_EQ(lost, 0) << "first at " << first;
}
