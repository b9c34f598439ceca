/*
 * Holds a date as one double, so comparing dates and moving them by days or hours can be plain
 * arithmetic on that number. Constructors, SetFromParts, SetFromTimeT and Parse bring values in
 * from calendar fields, clock time or text; GetParts, GetTimeT and the Format family take them
 * back out. The hour to millisecond shifts all funnel into AddTime, which differs between them
 * only by how many units make a day. Each object carries just its number, while the month tables
 * are shared by every value.
 */
#pragma once
// A calendar date with an optional time of day, held as one day number: the whole part is
// the Julian Day Number (proleptic Gregorian), the fraction the time of day. 0 is unset.

#include <cstdint>
#include <ctime>
#include <map>
#include <vector>

#include "utility/qvSecureString.h"
#include "utility/qvString.h"

// A date and time split into unsigned fields. A fresh value is zero throughout, including Month
// and Day, which no calendar date has, so it must be filled before it means anything.
struct qvDateParts {
    std::uint16_t Year = 0;
    std::uint16_t Month = 0;
    std::uint16_t Day = 0;
    std::uint16_t Hour = 0;
    std::uint16_t Minute = 0;
    std::uint16_t Second = 0;
    std::uint16_t Millisecond = 0;
};

// Counts from 1, so January is 1 and December is 12. The C library's tm_mon counts from 0 and
// needs 1 added before it is compared with these.
enum eMonths {
    eJanuary = 1,
    eFebruary,
    eMarch,
    eApril,
    eMay,
    eJune,
    eJuly,
    eAugust,
    eSeptember,
    eOctober,
    eNovember,
    eDecember
};

// Layouts of date texts; 0 asks the parser to find the layout itself.
enum eDateFormat : int {
    eDateFind = 0,
    // The numbers have gaps and are written out because Parse and ParseParts take the style as a
    // plain int; renumbering would change what such an int means.
    eDateIso8601 = 1,
    eDateMdyHms = 2,
    eDateMdyHm = 3,
    eDateMdyH = 4,
    eDateMdy = 5,
    eDateYmdHms = 6,
    eDateYmd = 9,
    eDateYdmHms = 10,
    eDateYdm = 13,
    eDateDmyHms = 14,
    eDateDmy = 17,
    eDateMonDyHmsZone = 18,
    eDateMonDyHms = 19,
    eDateMonDyZone = 24,
    eDateMonDy = 25,
    eDateDayMonDyHms = 26,
    eDateDayMonDy = 29,
    eDateDayMonDHmsZoneY = 30,
    eDateDayNameMonthDyHms = 31,
    eDateDayNameMonthDy = 34,
    eDateDayNameMonthDHmsZoneY = 35
};

// 1..4: 24-hour clock with milliseconds, seconds, minutes, hours; 5..8 the same on the
// 12-hour clock. 0 is no time.
enum eTimeFormat : int {
    eTimeNone = 0,
    eTimeHmsMs = 1,
    eTimeHms = 2,
    eTimeHm = 3,
    eTimeH = 4,
    // A 12-hour value is its 24-hour partner plus 4: eTimeHm is 3 and eTimeHm12 is 7.
    eTimeHmsMs12 = 5,
    eTimeHms12 = 6,
    eTimeHm12 = 7,
    eTimeH12 = 8
};

class qvDate {
public:
    qvDate() = default;
    qvDate(const qvDate& other) = default;
    qvDate& operator=(const qvDate& other) = default;
    explicit qvDate(const std::time_t* time);
    explicit qvDate(const qvDateParts& parts);
    // The time fields default to zero, so a call with only year, month and day means midnight at
    // the start of that day.
    qvDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour = 0,
           std::uint16_t minute = 0, std::uint16_t second = 0, std::uint16_t millisecond = 0);
    qvDate(const qvString& text, eDateFormat style);

    static qvDate Now();
    static qvDate Today();

    void SetFromParts(const qvDateParts& parts);
    void GetParts(qvDateParts& parts) const;
    bool SetFromTimeT(const std::time_t* time);
    bool GetTimeT(std::time_t* time) const;
    double ToNumber() const;
    // These casts are explicit so that a date does not slip into integer arithmetic unnoticed.
    // They go through ToNumber, not Value, and drop any fraction; the number must fit the target
    // type, since converting an out-of-range double is undefined.
    explicit operator int() const { return static_cast<int>(ToNumber()); }
    explicit operator unsigned int() const { return static_cast<unsigned int>(ToNumber()); }
    explicit operator long() const { return static_cast<long>(ToNumber()); }
    explicit operator unsigned long() const { return static_cast<unsigned long>(ToNumber()); }
    // The cast cuts off the time of day: 2451545.75, which is 18:00 on its day, gives 2451545.
    std::int64_t DayNumber() const { return static_cast<std::int64_t>(m_Value); }
    double Value() const { return m_Value; }
    double TimeFraction() const;
    std::uint32_t SecondsOfDay() const;
    // A day has 86400000 milliseconds, far more than the 16 bits of a qvDateParts field can hold.
    std::uint32_t MillisecondsOfDay() const;
    bool HasNoTime() const;
    // Strictly above zero, so a default-constructed date counts as unset, and so does a negative
    // number.
    bool IsSet() const { return m_Value > 0; }

    int DayOfWeek() const;
    bool IsWeekend() const;
    // The exact opposite of IsWeekend, so an unset date also gets a yes from one of the two; test
    // IsSet first where that matters.
    bool IsWeekday() const { return !IsWeekend(); }
    int DayOfYear() const;
    int WeekOfYear() const;
    int DaysInYear() const;
    bool IsLeapYear() const;
    static bool IsLeapYear(std::uint16_t year);
    static int DaysInMonth(int month, std::uint16_t year);
    static int MonthDays(int month, bool leapFebruary);
    int PreviousYear() const;
    int NextYear() const;
    int TwoDigitYear() const;
    int CenturyYear() const;
    qvDate LastDayOfYear() const;
    void SetToLastDayOfYear() { *this = LastDayOfYear(); }
    // kind 1 full name, 2 three letters, 3 first letter; anything else the full name.
    static qvString MonthName(int month, int kind);
    static qvString DayName(int dayOfWeek, int kind);
    qvString MonthName(int kind) const;
    qvString DayName(int kind) const;
    qvString TimeZoneName(bool abbreviate) const;
    std::int64_t DaysBetween(const qvDate& other) const;
    int Compare(const qvDate& other) const;

    void AddDays(std::int32_t n);
    void SubtractDays(std::int32_t n);
    qvDate operator+(std::int32_t n) const;
    qvDate operator-(std::int32_t n) const;
    // Only the prefix forms exist; date++ does not compile.
    qvDate& operator++();
    qvDate& operator--();
    // The second argument is the number of units in a day, so 6 hours stand for 6/24 = 0.25 of a
    // day.
    void AddHours(std::int32_t n) { AddTime(n, 24, true); }
    void AddMinutes(std::int32_t n) { AddTime(n, 1440, true); }
    void AddSeconds(std::int32_t n) { AddTime(n, 86400, true); }
    // A 32-bit count of milliseconds reaches only about 24.8 days; longer spans need AddDays or a
    // coarser unit.
    void AddMilliseconds(std::int32_t n) { AddTime(n, 86400000, true); }
    // The direction travels as a flag and n is not negated here, because negating the smallest
    // 32-bit integer would overflow.
    void SubtractHours(std::int32_t n) { AddTime(n, 24, false); }
    void SubtractMinutes(std::int32_t n) { AddTime(n, 1440, false); }
    void SubtractSeconds(std::int32_t n) { AddTime(n, 86400, false); }
    void SubtractMilliseconds(std::int32_t n) { AddTime(n, 86400000, false); }
    void SetYear(std::uint16_t value);
    void SetMonth(std::uint16_t value);
    void SetDay(std::uint16_t value);
    void SetHour(std::uint16_t value);
    void SetMinute(std::uint16_t value);
    void SetSecond(std::uint16_t value);
    void SetMillisecond(std::uint16_t value);
    void SetTimeFraction(double fraction);

    static void Validate(const qvDateParts& parts);

    // Text forms.
    qvString FormatDate(int dateStyle, char dateSeparator, bool dateLeadingZeros) const;
    qvString FormatTime(int timeStyle, char timeSeparator, bool timeLeadingZeros) const;
    qvString FormatDateTime(int dateStyle, bool twelveHour, char dateSeparator,
                            char timeSeparator, const qvString& joiner, bool dateLeadingZeros,
                            bool timeLeadingZeros) const;
    qvString ToString() const;
    qvString Format(int dateStyle, int timeStyle, char dateSeparator, char timeSeparator,
                    const qvString& joiner, bool dateLeadingZeros, bool timeLeadingZeros) const;
    qvString FormatPattern(const qvString& pattern) const;
    qvSecureString ToIsoTimestamp() const;
    void Parse(const qvString& text, int style);
    // Static: it fills the caller's parts and has no qvDate to change.
    static void ParseParts(const qvString& text, int style, qvDateParts& parts);

    // The month tables shared by every value, built on first use.
    struct MonthTables {
        // Full and short names sit in separate maps because the two sets overlap: "May" is both.
        std::map<qvString, int> FullNames;
        std::map<qvString, int> ShortNames;
        std::vector<int> Days;
    };
    static const MonthTables& InitMonthTables();

private:
    void AddTime(std::int32_t amount, std::uint32_t divisor, bool add);
    // The pointer to member picks the field, for example &qvDateParts::Hour, so one routine can
    // serve any field of the struct.
    void SetOnePart(std::uint16_t qvDateParts::*part, std::uint16_t value);
    qvString TimeText(int parts, bool twelveHour, const qvString& separator,
                      bool leadingZeros) const;
    qvString ZoneInitials() const;

    // Near 2.4 million a double moves in steps of about 40 microseconds of a day. Milliseconds
    // therefore survive, but only as near values, so reading them back calls for rounding rather
    // than cutting off.
    double m_Value = 0;
};
