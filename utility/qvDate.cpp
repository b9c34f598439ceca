/*
 * Keeps a date and its time of day in one double: the whole part is a day number, the fraction the
 * time. Text and C library times are turned into qvDateParts, which SetFromParts checks and packs
 * into m_Value; GetParts takes the value apart again for formatting, calendar questions and the
 * single-part setters. A value of zero or less means no date, and calendar questions and
 * formatters answer it with zero, false or empty text. Arithmetic and part setters check before
 * they write, so a refused change leaves the date alone, while a failed Parse clears it.
 */
#include "utility/qvDate.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <time.h>

#include "utility/qvException.h"

namespace {

constexpr double kMillisecondFraction = 1.1574074074074074e-8; // 1 / 86400000
constexpr std::int64_t kMillisecondsPerDay = 86400000;
// Moves the March-based count of DayNumberOf onto the stored day numbers. GetParts subtracts the
// same value, so the two must change together.
constexpr std::int64_t kDayNumberBase = 1721119;

const char* const kMonthNames[12] = {"January", "February", "March",     "April",
                                     "May",     "June",     "July",      "August",
                                     "September", "October", "November", "December"};
const char* const kDayNames[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
// February stands at 28 here; MonthDays and DaysInMonth add the leap day.
const int kMonthDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};

// Kind 2 cuts the name to three letters and kind 3 to one; other values give it in full. September
// becomes "Sep" or "S".
qvString NameOfLength(const char* name, int kind)
{
    if (kind == 2)
        return qvString(name, 3);
    if (kind == 3)
        return qvString(name, 1);
    return qvString(name);
}

// Counts years from March, so that the leap day is the last day of the counted year and needs no
// special case. 1 January 2000 becomes month 10 of 1999: 693960 days for 19 centuries, 36159 for
// 99 years, 306 for the months and 1 for the day, plus the base, gives 2451545. The parts must
// already be valid: a year of 0 in January would wrap the unsigned y.
std::int64_t DayNumberOf(const qvDateParts& parts)
{
    std::uint64_t y = parts.Year;
    std::uint64_t m = parts.Month;
    const std::uint64_t d = parts.Day;
    // March becomes month 0 and February month 11, so January and February belong to the year
    // before.
    if (m > 2) {
        m -= 3;
    } else {
        m += 9;
        y -= 1;
    }
    const std::uint64_t c = y / 100;
    const std::uint64_t ya = y - 100 * c;
    return static_cast<std::int64_t>(146097 * c / 4 + 1461 * ya / 4 + (153 * m + 2) / 5 + d +
                                     kDayNumberBase);
}

// The LL factors widen the products; 23 hours are 82800000 ms, and the sum for a valid time stays
// below one day.
std::int64_t MillisecondsOf(const qvDateParts& parts)
{
    return parts.Millisecond + parts.Second * 1000LL + parts.Minute * 60000LL +
           parts.Hour * 3600000LL;
}

// A move that would leave the years a qvDateParts holds is refused; the date stays.
void CheckInCalendar(std::int64_t dayNumber)
{
    // The limits are the first and last day that 16-bit years can express. They are worked out
    // once, on the first call.
    static const std::int64_t first = DayNumberOf(qvDateParts{1, 1, 1, 0, 0, 0, 0});
    static const std::int64_t last = DayNumberOf(qvDateParts{65535, 12, 31, 0, 0, 0, 0});
    if (dayNumber < first || dayNumber > last)
        throw qvException("Invalid date: the result falls outside the years %d through %d.", 1, 65535);
}

// Without a time the value is exactly whole, which HasNoTime relies on. With a time, a double near
// day 2451545 has steps of about 0.04 ms, fine enough for DayAndMilliseconds to round back to the
// same millisecond.
double ValueOf(std::int64_t dayNumber, std::int64_t ms)
{
    if (ms == 0)
        return static_cast<double>(dayNumber);
    return static_cast<double>(dayNumber) + static_cast<double>(ms) * kMillisecondFraction;
}

// Below one second the hour, minute and second are not written, so callers set them to zero first.
// 47045123 ms gives 13:04:05 and 123 ms.
void SplitMilliseconds(std::int64_t ms, qvDateParts& parts)
{
    if (ms >= 1000) {
        const std::int64_t seconds = ms / 1000;
        parts.Hour = static_cast<std::uint16_t>(seconds / 3600);
        parts.Minute = static_cast<std::uint16_t>((seconds % 3600) / 60);
        parts.Second = static_cast<std::uint16_t>(seconds % 60);
    }
    parts.Millisecond = static_cast<std::uint16_t>(ms % 1000);
}

// Rounds the fraction of value to the nearest millisecond; a value a hair below midnight
// belongs to the next day.
void DayAndMilliseconds(double value, std::int64_t& day, std::int64_t& ms)
{
    // The cast cuts toward zero, which is the day only for positive values; callers turn away
    // values of zero or less before they come here.
    day = static_cast<std::int64_t>(value);
    ms = 0;
    if (value > static_cast<double>(day)) {
        // Adding 0.5 rounds to the nearest millisecond. A fraction of 0.9999999999 comes to
        // 86400000 ms, which is then carried over as 0 ms of the following day.
        ms = static_cast<std::int64_t>((value - static_cast<double>(day)) * 86400000.0 + 0.5);
        if (ms >= kMillisecondsPerDay) {
            ++day;
            ms -= kMillisecondsPerDay;
        }
    }
}

void FillTm(const qvDateParts& parts, std::tm& tm)
{
    // Callers pass an uninitialized tm, so the weekday, day of year, summer-time and zone fields
    // have to be cleared here. The C library counts months from 0 and years from 1900.
    std::memset(&tm, 0, sizeof tm);
    tm.tm_sec = parts.Second;
    tm.tm_min = parts.Minute;
    tm.tm_hour = parts.Hour;
    tm.tm_mday = parts.Day;
    tm.tm_mon = parts.Month - 1;
    tm.tm_year = parts.Year - 1900;
}

bool IsDigit(char ch)
{
    // A plain char may be negative for bytes above 127, and isdigit is undefined for such values.
    return std::isdigit(static_cast<unsigned char>(ch)) != 0;
}

bool AllDigits(const std::string& text, std::size_t from, std::size_t count)
{
    // A range that runs past the end is refused here, so callers can test a field without checking
    // the length first. An empty range counts as all digits.
    if (from + count > text.size())
        return false;
    for (std::size_t i = from; i < from + count; ++i)
        if (!IsDigit(text[i]))
            return false;
    return true;
}

// Numbers that do not fit a 16-bit part are refused instead of keeping their low bits.
std::uint16_t PartNumber(const std::string& digits, const qvString& whole)
{
    // The whole text is passed along only for the error message, so the user sees the full input
    // and not just the piece that failed.
    const qvString piece(digits);
    const long value = piece.ToLong();
    if (value < 0 || value > 65535)
        throw qvException("Date/Time string holds a number out of range: \"%s\".", whole.c_str());
    return static_cast<std::uint16_t>(value);
}

std::uint16_t PartNumber(const qvString& piece, const qvString& whole)
{
    return PartNumber(piece.Std(), whole);
}

void SplitTime(const qvString& piece, qvDateParts& parts, const qvString& whole)
{
    std::vector<qvString> hms;
    // Empty pieces are dropped and missing ones become zero, so "13:04" reads as 13:04:00. Pieces
    // after the third are not looked at.
    piece.Split(":", hms, true, false);
    while (hms.size() < 3)
        hms.emplace_back("0");
    parts.Hour = PartNumber(hms[0], whole);
    parts.Minute = PartNumber(hms[1], whole);
    parts.Second = PartNumber(hms[2], whole);
}

std::uint16_t LookupMonth(const qvString& piece, const qvString& whole)
{
    const auto& tables = qvDate::InitMonthTables();
    // The table keys are lower case, so the piece has to be lowered before the lookup. Short names
    // are tried first, then full names, and last a month number from 1 to 12.
    const qvString lower = qvString::ToLower(piece);
    auto found = tables.ShortNames.find(lower);
    if (found != tables.ShortNames.end())
        return static_cast<std::uint16_t>(found->second);
    found = tables.FullNames.find(lower);
    if (found != tables.FullNames.end())
        return static_cast<std::uint16_t>(found->second);
    const std::uint16_t month = PartNumber(piece, whole);
    if (month < 1 || month > 12)
        throw qvException("Invalid month name: \"%s\".", piece.c_str());
    return month;
}

// Accepts the date as 20240115 or with two equal separators as 2024-01-15, and after a "T" the
// time as 130405, 13:04:05 or 13:04:05.123. Only the shape is checked here; a month of 13 passes
// and is refused later by Validate.
void ParseIso(const qvString& text, qvDateParts& parts)
{
    const std::string& s = text.Std();
    auto fail = [&]() { throw qvException("Date string does not conform to ISO8601 standard: \"%s\".", text.c_str()); };
    qvString datePart = text;
    qvString timePart;
    const std::size_t p = s.find('T');
    if (p != std::string::npos) {
        // The "T" stands at 8 behind a compact date and at 10 behind a separated one, so the
        // digits around it are expected at 7 and 9 or at 9 and 11. The length tests come first and
        // keep the indexes inside the text.
        const bool digitsAround = (s.size() > 9 && IsDigit(s[7]) && IsDigit(s[9])) ||
                                  (s.size() > 11 && IsDigit(s[9]) && IsDigit(s[11]));
        if (p < 8 || s.size() <= 9 || !digitsAround)
            fail();
        datePart = qvString::Trimmed(qvString(s.substr(0, p)));
        timePart = qvString::Trimmed(qvString(s.substr(p + 1)));
    }
    const std::string& d = datePart.Std();
    if (d.size() == 8 && AllDigits(d, 0, 8)) {
        parts.Year = PartNumber(d.substr(0, 4), text);
        parts.Month = PartNumber(d.substr(4, 2), text);
        parts.Day = PartNumber(d.substr(6, 2), text);
    } else if (d.size() == 10 && !IsDigit(d[4]) && d[4] == d[7] && AllDigits(d, 0, 4) &&
               AllDigits(d, 5, 2) && AllDigits(d, 8, 2)) {
        parts.Year = PartNumber(d.substr(0, 4), text);
        parts.Month = PartNumber(d.substr(5, 2), text);
        parts.Day = PartNumber(d.substr(8, 2), text);
    } else {
        fail();
    }
    if (timePart.IsEmpty())
        return;
    std::string t = timePart.Std();
    if (t.size() < 6 || t.size() > 12)
        fail();
    // Twelve characters is the length of 13:04:05.123. The milliseconds are cut off here, so that
    // the shorter rest can go through the same tests as a time without them.
    if (t.size() == 12) {
        const std::size_t dot = t.find('.');
        if (dot != std::string::npos) {
            parts.Millisecond = PartNumber(t.substr(dot + 1), text);
            t = t.substr(0, dot);
        }
    }
    if (t.size() == 6 && AllDigits(t, 0, 6)) {
        parts.Hour = PartNumber(t.substr(0, 2), text);
        parts.Minute = PartNumber(t.substr(2, 2), text);
        parts.Second = PartNumber(t.substr(4, 2), text);
    } else if (t.size() == 8 && !IsDigit(t[2]) && t[2] == t[5] && AllDigits(t, 0, 2) &&
               AllDigits(t, 3, 2) && AllDigits(t, 6, 2)) {
        parts.Hour = PartNumber(t.substr(0, 2), text);
        parts.Minute = PartNumber(t.substr(3, 2), text);
        parts.Second = PartNumber(t.substr(6, 2), text);
    } else {
        fail();
    }
}

// Styles 2 to 17 are four orders of the date times four lengths of the time. Style 8 gives group 1
// and time kind 2: year, month, day, then the hour. Text of digits only is cut at fixed widths;
// other text is read number by number, whatever the separators are.
void ParseNumeric(const qvString& text, int style, qvDateParts& parts)
{
    const std::string s = text.Std();
    const int group = (style - 2) / 4; // 0 MDY, 1 YMD, 2 YDM, 3 DMY
    const int timeKind = (style - 2) % 4; // 0 h:m:s, 1 h:m, 2 h, 3 none
    const bool hasTime = timeKind != 3;
    const bool hasMinutes = timeKind <= 1;
    const bool hasSeconds = timeKind == 0;
    // Pointers to members let one loop fill the parts in the order of any group, instead of four
    // copies of the same code.
    std::uint16_t qvDateParts::*order[4][3] = {
        {&qvDateParts::Month, &qvDateParts::Day, &qvDateParts::Year},
        {&qvDateParts::Year, &qvDateParts::Month, &qvDateParts::Day},
        {&qvDateParts::Year, &qvDateParts::Day, &qvDateParts::Month},
        {&qvDateParts::Day, &qvDateParts::Month, &qvDateParts::Year}};

    if (AllDigits(s, 0, s.size())) {
        if (hasTime && s.size() != 14)
            throw qvException("Date/Time string too %s: \"%s\".", s.size() < 14 ? "short" : "long",
                              text.c_str());
        std::size_t pos = 0;
        // The year takes four digits and the others two, so each order uses eight in all and the
        // time starts at 8. As MDY, 01152024130405 reads as 15 January 2024, 13:04:05.
        for (auto member : order[group]) {
            const std::size_t width = member == &qvDateParts::Year ? 4 : 2;
            parts.*member = PartNumber(s.substr(pos, width), text);
            pos += width;
        }
        if (hasTime) {
            parts.Hour = PartNumber(s.substr(8, 2), text);
            if (hasMinutes)
                parts.Minute = PartNumber(s.substr(10, 2), text);
            if (hasSeconds)
                parts.Second = PartNumber(s.substr(12, 2), text);
        }
        return;
    }

    std::size_t n = 0;
    // The separators are counted to tell a date alone from one with a time: 01/15/2024 has two,
    // and 01/15/2024 13:04:05 has five. A marker such as " pm" adds three more, which gives the
    // limit of eight.
    for (char ch : s)
        if (!IsDigit(ch))
            ++n;
    qvString tail = qvString::ToLower(text.Right(2));
    const bool marked = tail == qvString("am") || tail == qvString("pm");
    bool inRange;
    bool few;
    if (hasTime) {
        inRange = n >= 3 && n <= (marked ? 8u : 5u);
        few = n < 3u + (hasMinutes ? 1u : 0u) + (hasSeconds ? 1u : 0u);
    } else {
        inRange = n == 2;
        few = n < 2;
    }
    if (!inRange)
        throw qvException("Date/Time string contains too %s formatting characters: \"%s\"",
                          few ? "few" : "many", text.c_str());

    auto trailing = [&]() {
        throw qvException(
            "Date/Time string contains an unknown component at the end of the string: \"%s\".",
            text.c_str());
    };
    int dateCount = 0;
    int timeCount = 0;
    std::string number;
    std::string marker;
    // Runs one step past the last character, so that a number at the very end is stored as well.
    for (std::size_t i = 0; i <= s.size(); ++i) {
        const bool end = i == s.size();
        const char ch = end ? '\0' : s[i];
        if (!end && IsDigit(ch)) {
            number += ch;
            continue;
        }
        if (!number.empty()) {
            // The first three numbers are the date in the order of the group, the next three the
            // time. A number beyond those is an error.
            const std::uint16_t value = PartNumber(number, text);
            number.clear();
            if (dateCount < 3) {
                parts.*order[group][dateCount++] = value;
            } else if (!hasTime) {
                throw qvException("Date string should not contain a time portion: \"%s\"",
                                  text.c_str());
            } else if (timeCount == 0) {
                parts.Hour = value;
                ++timeCount;
            } else if (timeCount == 1) {
                parts.Minute = value;
                ++timeCount;
            } else if (timeCount == 2) {
                parts.Second = value;
                ++timeCount;
            } else {
                trailing();
            }
            continue;
        }
        if (!hasTime || timeCount < 3)
            continue;
        if (!marked) {
            if (!end)
                trailing();
            continue;
        }
        const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower == 'a' || lower == 'p') {
            if (!marker.empty())
                trailing();
            marker = lower;
        } else if (lower == 'm') {
            if (marker.size() != 1)
                trailing();
            marker += 'm';
        } else if (ch == ' ' && !marker.empty()) {
            trailing();
        }
        // This can run again at the end of the text, and the second run changes nothing: 12 am has
        // become 0, and 1 pm has become 13, which is no longer below 12. 12 pm stays 12.
        if (marker == "am" && parts.Hour == 12)
            parts.Hour = 0;
        else if (marker == "pm" && parts.Hour < 12)
            parts.Hour = static_cast<std::uint16_t>(parts.Hour + 12);
    }
}

void SplitAtSpaces(const qvString& text, std::vector<qvString>& pieces)
{
    // Dropping empty pieces makes several spaces in a row count as one.
    text.Split(" ", pieces, true, false);
}

void ParseMonthFirst(const qvString& text, qvDateParts& parts)
{
    std::vector<qvString> pieces;
    SplitAtSpaces(text, pieces);
    const int count = static_cast<int>(pieces.size());
    if (count < 3)
        throw qvException("Dates of this format must contain at least three parts. Only %d parts "
                          "were found in: \"%s\".",
                          count, text.c_str());
    if (count > 5)
        throw qvException("Dates of this format must contain at least three parts and no more "
                          "than five. %d parts were found in: \"%s\".",
                          count, text.c_str());
    // The order is month, day, year, then the time if there is one. A month may be given as a name
    // or as a number, since LookupMonth takes both.
    parts.Month = LookupMonth(pieces[0], text);
    parts.Day = PartNumber(pieces[1], text);
    parts.Year = PartNumber(pieces[2], text);
    if (count > 3 && !pieces[3].IsEmpty())
        SplitTime(pieces[3], parts, text);
}

void ParseDayNameFirst(const qvString& text, int style, qvDateParts& parts)
{
    std::vector<qvString> pieces;
    SplitAtSpaces(text, pieces);
    const int count = static_cast<int>(pieces.size());
    if (style == 30 || style == 35) {
        // The shortest text these styles write ("Sun Jan 1 0:0:0 U 1"); the six parts
        // below hold the form.
        if (text.Length() < 19)
            throw qvException("Date string too short: \"%s\".", text.c_str());
        if (count != 6)
            throw qvException(
                "Dates of this format must contain six parts. %d parts were found in: \"%s\".",
                count, text.c_str());
        std::vector<qvString> hms;
        pieces[3].Split(":", hms, true, false);
        if (hms.size() != 3)
            throw qvException("Dates of this format must contain three time parts. %d time parts "
                              "were found in: \"%s\".",
                              static_cast<int>(hms.size()), text.c_str());
        // The pieces are weekday, month, day, time, zone and year. The weekday and the zone are
        // not read, so the time is taken as written, without any shift.
        parts.Month = LookupMonth(pieces[1], text);
        parts.Day = PartNumber(pieces[2], text);
        parts.Hour = PartNumber(hms[0], text);
        parts.Minute = PartNumber(hms[1], text);
        parts.Second = PartNumber(hms[2], text);
        parts.Year = PartNumber(pieces[5], text);
        return;
    }
    const bool hasTime = style != 29 && style != 34;
    const int needed = hasTime ? 5 : 4;
    if (count < needed)
        throw qvException("Dates of this format must contain at least three parts. Only %d parts "
                          "were found in: \"%s\".",
                          count, text.c_str());
    // The comma in "Mon, Jan 15, 2024" stays on its piece after splitting at spaces, so "15," has
    // to be trimmed before it is read as a number.
    const qvString edges(" ,;.-_");
    for (auto& piece : pieces)
        piece.Trim(edges, true);
    parts.Month = LookupMonth(pieces[1], text);
    parts.Day = PartNumber(pieces[2], text);
    parts.Year = PartNumber(pieces[3], text);
    if (hasTime) {
        SplitTime(pieces[4], parts, text);
    } else {
        parts.Hour = 0;
        parts.Minute = 0;
        parts.Second = 0;
    }
}

} // namespace

// ---- construction -------------------------------------------------------------------

qvDate::qvDate(const std::time_t* time)
{
    // The result is dropped, so a time that cannot be used does not throw here.
    SetFromTimeT(time);
}

qvDate::qvDate(const qvDateParts& parts)
{
    SetFromParts(parts);
}

qvDate::qvDate(std::uint16_t year, std::uint16_t month, std::uint16_t day, std::uint16_t hour,
               std::uint16_t minute, std::uint16_t second, std::uint16_t millisecond)
{
    SetFromParts(qvDateParts{year, month, day, hour, minute, second, millisecond});
}

qvDate::qvDate(const qvString& text, eDateFormat style)
{
    // Text that cannot be read makes the constructor throw, since Parse passes its exceptions on.
    Parse(text, style);
}

qvDate qvDate::Now()
{
    timespec now{};
    // One clock reading supplies both the seconds and the milliseconds. Two readings could fall on
    // either side of a full second and not belong together.
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm tm{};
    qvDate date;
    if (localtime_r(&now.tv_sec, &tm) == nullptr)
        return date;
    // The C library may report second 60 for a leap second. Validate refuses values above 59, so
    // it is held at 59.
    date.SetFromParts(qvDateParts{static_cast<std::uint16_t>(tm.tm_year + 1900),
                                  static_cast<std::uint16_t>(tm.tm_mon + 1),
                                  static_cast<std::uint16_t>(tm.tm_mday),
                                  static_cast<std::uint16_t>(tm.tm_hour),
                                  static_cast<std::uint16_t>(tm.tm_min),
                                  static_cast<std::uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec),
                                  static_cast<std::uint16_t>(now.tv_nsec / 1000000)});
    return date;
}

qvDate qvDate::Today()
{
    // Leaves the time parts at zero, so the value is whole and HasNoTime is true for it.
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    qvDate date;
    if (localtime_r(&now, &tm) == nullptr)
        return date;
    date.SetFromParts(qvDateParts{static_cast<std::uint16_t>(tm.tm_year + 1900),
                                  static_cast<std::uint16_t>(tm.tm_mon + 1),
                                  static_cast<std::uint16_t>(tm.tm_mday)});
    return date;
}

// ---- conversions --------------------------------------------------------------------

void qvDate::SetFromParts(const qvDateParts& parts)
{
    // Throws before m_Value is written, so a bad set of parts leaves the date as it was. The
    // setters and SetFromTimeT depend on this order.
    Validate(parts);
    m_Value = ValueOf(DayNumberOf(parts), MillisecondsOf(parts));
}

void qvDate::GetParts(qvDateParts& parts) const
{
    if (m_Value <= 0) {
        parts.Year = parts.Month = parts.Day = 0;
        parts.Hour = parts.Minute = parts.Second = 0;
        return;
    }
    std::int64_t dayNumber = 0;
    std::int64_t ms = 0;
    // Undoes DayNumberOf, with the rounding to milliseconds done first because it can move the
    // day. For day number 2451545, j is 730426, c is 19, y is 99 and m is 10 with day 1, which is
    // January of the year after 1999.
    DayAndMilliseconds(m_Value, dayNumber, ms);
    const std::int64_t j = dayNumber - kDayNumberBase;
    const std::int64_t c = (4 * j - 1) / 146097;
    std::int64_t d = (4 * j - 1 - 146097 * c) / 4;
    const std::int64_t y = (4 * d + 3) / 1461;
    d = (4 * d + 3 - 1461 * y + 4) / 4;
    const std::int64_t m = (5 * d - 3) / 153;
    const std::int64_t day = (5 * d - 3 - 153 * m + 5) / 5;
    std::int64_t year = 100 * c + y;
    std::int64_t month;
    // The months were counted from March: 0 to 9 are March to December, while 10 and 11 are
    // January and February of the next calendar year.
    if (m < 10) {
        month = m + 3;
    } else {
        month = m - 9;
        ++year;
    }
    parts.Year = static_cast<std::uint16_t>(year);
    parts.Month = static_cast<std::uint16_t>(month);
    parts.Day = static_cast<std::uint16_t>(day);
    // These must be zero before the call below, which does not write them for times under one
    // second.
    parts.Hour = parts.Minute = parts.Second = 0;
    SplitMilliseconds(ms, parts);
}

// Reads the time in the local zone. It returns false instead of throwing, and the date then keeps
// its former value.
bool qvDate::SetFromTimeT(const std::time_t* time)
{
    // The C library uses -1 as its error value, so it is taken as no time, although it is also the
    // last second before 1970.
    if (time == nullptr || *time == static_cast<std::time_t>(-1))
        return false;
    std::tm tm{};
    if (localtime_r(time, &tm) == nullptr)
        return false;
    // Has to come before the casts to 16 bits, where a year such as 65537 would wrap to 1 and pass
    // as valid.
    if (tm.tm_year + 1900 < 1 || tm.tm_year + 1900 > 65535)
        return false;
    try {
        SetFromParts(qvDateParts{static_cast<std::uint16_t>(tm.tm_year + 1900),
                                 static_cast<std::uint16_t>(tm.tm_mon + 1),
                                 static_cast<std::uint16_t>(tm.tm_mday),
                                 static_cast<std::uint16_t>(tm.tm_hour),
                                 static_cast<std::uint16_t>(tm.tm_min),
                                 static_cast<std::uint16_t>(tm.tm_sec > 59 ? 59 : tm.tm_sec), 0});
    } catch (const qvException&) {
        return false;
    }
    return true;
}

bool qvDate::GetTimeT(std::time_t* time) const
{
    if (time == nullptr || m_Value <= 0)
        return false;
    // The parts are taken as local time, and milliseconds are lost because time_t counts whole
    // seconds. The target is written only on success.
    qvDateParts parts;
    GetParts(parts);
    std::tm tm;
    FillTm(parts, tm);
    // Let the C library decide whether summer time applies, so a summer date is not an
    // hour off.
    tm.tm_isdst = -1;
    const std::time_t result = mktime(&tm);
    if (result == static_cast<std::time_t>(-1))
        return false;
    *time = result;
    return true;
}

double qvDate::ToNumber() const
{
    if (m_Value <= 0)
        return 0;
    qvDateParts parts;
    GetParts(parts);
    // Gives the date as readable digits with the time behind the point: noon on 15 January 2024 is
    // 20240115.5.
    return parts.Year * 10000.0 + parts.Month * 100.0 + parts.Day + TimeFraction();
}

double qvDate::TimeFraction() const
{
    return m_Value - std::trunc(m_Value);
}

std::uint32_t qvDate::SecondsOfDay() const
{
    const double fraction = TimeFraction();
    if (m_Value <= 0 || fraction == 0)
        return 0;
    // The half rounds to the nearest second. A fraction stored slightly too small would otherwise
    // give the second before.
    return static_cast<std::uint32_t>(fraction * 86400 + 0.5);
}

std::uint32_t qvDate::MillisecondsOfDay() const
{
    if (m_Value <= 0)
        return 0;
    std::int64_t day = 0;
    std::int64_t ms = 0;
    // Uses the same rounding as GetParts, so the two agree about the time. The day is needed only
    // for the call.
    DayAndMilliseconds(m_Value, day, ms);
    return static_cast<std::uint32_t>(ms);
}

bool qvDate::HasNoTime() const
{
    return m_Value > 0 && m_Value == std::trunc(m_Value);
}

// ---- calendar questions -------------------------------------------------------------

int qvDate::DayOfWeek() const
{
    if (m_Value <= 0)
        return 0;
    // A day number divisible by 7 is a Monday, so adding 2 gives Monday 2 to Saturday 7, and the 8
    // for Sunday becomes 1. 2451545 leaves 5, which makes 1 January 2000 a 7, a Saturday. Zero is
    // kept for no date.
    const int dow = static_cast<int>(DayNumber() % 7) + 2;
    return dow == 8 ? 1 : dow;
}

bool qvDate::IsWeekend() const
{
    const int dow = DayOfWeek();
    // Without a date DayOfWeek gives 0, which is neither end of the week, so the answer is false.
    return dow == 1 || dow == 7;
}

int qvDate::DayOfYear() const
{
    if (m_Value <= 0)
        return 0;
    qvDateParts parts;
    GetParts(parts);
    // Counts from 1 January of the same year as day 1, so 31 December is 365 or 366.
    const std::int64_t first = DayNumberOf(qvDateParts{parts.Year, 1, 1});
    return static_cast<int>(DayNumber() - first + 1);
}

int qvDate::WeekOfYear() const
{
    const int day = DayOfYear();
    if (day == 0 || DaysInYear() == 0)
        return 0;
    // Weeks are blocks of seven days from 1 January, whatever weekday that is: days 1 to 7 are
    // week 1, and day 365 is in week 53. These are not the ISO week numbers.
    return (day - 1) / 7 + 1;
}

int qvDate::DaysInYear() const
{
    if (m_Value <= 0)
        return 0;
    return IsLeapYear() ? 366 : 365;
}

bool qvDate::IsLeapYear() const
{
    if (m_Value <= 0)
        return false;
    qvDateParts parts;
    GetParts(parts);
    return IsLeapYear(parts.Year);
}

bool qvDate::IsLeapYear(std::uint16_t year)
{
    // Full centuries are leap years only when divisible by 400: 2000 is one, 1900 is not.
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int qvDate::DaysInMonth(int month, std::uint16_t year)
{
    // Asks for the plain length and adds the leap day here, because the year is known only at this
    // level. A month outside 1 to 12 throws in MonthDays.
    const int days = MonthDays(month, false);
    if (days != 0 && month == 2 && IsLeapYear(year))
        return days + 1;
    return days;
}

int qvDate::MonthDays(int month, bool leapFebruary)
{
    if (month < 1 || month > 12)
        throw qvException("Index (%d) is an invalid eMonths enum.", month);
    const int days = InitMonthTables().Days[month - 1];
    return (month == 2 && leapFebruary) ? days + 1 : days;
}

namespace {
// Returns an int, so that the year after 65535 does not wrap as it would in the 16-bit part.
int YearOf(const qvDate& date)
{
    qvDateParts parts;
    date.GetParts(parts);
    return parts.Year;
}
} // namespace

int qvDate::PreviousYear() const
{
    return m_Value <= 0 ? 0 : YearOf(*this) - 1;
}

int qvDate::NextYear() const
{
    return m_Value <= 0 ? 0 : YearOf(*this) + 1;
}

int qvDate::TwoDigitYear() const
{
    return m_Value <= 0 ? 0 : YearOf(*this) % 100;
}

int qvDate::CenturyYear() const
{
    // Cuts off the last two digits: 1999 becomes 19 and then 1900.
    return m_Value <= 0 ? 0 : static_cast<int>(YearOf(*this) * 0.01) * 100;
}

qvDate qvDate::LastDayOfYear() const
{
    if (m_Value <= 0)
        return qvDate();
    // The time of day is not carried over; the result is 31 December at midnight.
    return qvDate(static_cast<std::uint16_t>(YearOf(*this)), 12, 31);
}

qvString qvDate::MonthName(int month, int kind)
{
    if (month < 1 || month > 12)
        return qvString();
    return NameOfLength(kMonthNames[month - 1], kind);
}

qvString qvDate::DayName(int dayOfWeek, int kind)
{
    if (dayOfWeek < 1 || dayOfWeek > 7)
        return qvString();
    return NameOfLength(kDayNames[dayOfWeek - 1], kind);
}

qvString qvDate::MonthName(int kind) const
{
    if (m_Value <= 0)
        return qvString();
    qvDateParts parts;
    GetParts(parts);
    return MonthName(parts.Month, kind);
}

qvString qvDate::DayName(int kind) const
{
    // Without a date DayOfWeek gives 0, for which the static form returns empty text, so no check
    // is needed here.
    return DayName(DayOfWeek(), kind);
}

qvString qvDate::TimeZoneName(bool abbreviate) const
{
    std::time_t t = 0;
    // Goes through time_t and back, so that the C library decides which name holds on this date: a
    // summer date gets the summer-time name where there is one.
    if (!GetTimeT(&t))
        return qvString();
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr)
        return qvString();
    char buffer[80] = {};
    std::strftime(buffer, sizeof buffer, "%Z", &tm);
    qvString name(buffer);
    if (!abbreviate || name.IsEmpty())
        return name;
    std::vector<qvString> pieces;
    name.Split(" ", pieces, true, false);
    // The C library here already gives abbreviations ("CET"); only a name of several
    // words is cut to its initials.
    if (pieces.size() < 2)
        return name;
    qvString initials;
    // Takes the first letter of each word, so "Central European Time" becomes "CET".
    for (const auto& piece : pieces)
        initials += piece.CharAt(0);
    return initials;
}

std::int64_t qvDate::DaysBetween(const qvDate& other) const
{
    if (m_Value == 0 || other.m_Value == 0)
        return 0;
    // Works on whole day numbers, so the times of day do not count, and the order of the two dates
    // does not matter.
    return std::llabs(DayNumber() - other.DayNumber());
}

int qvDate::Compare(const qvDate& other) const
{
    // Compares the doubles exactly. Equal parts go through the same arithmetic in SetFromParts and
    // so give equal values.
    if (m_Value == other.m_Value)
        return 0;
    return m_Value > other.m_Value ? 1 : -1;
}

// ---- arithmetic and setters ---------------------------------------------------------

void qvDate::AddDays(std::int32_t n)
{
    if (m_Value <= 0)
        return;
    // The check comes first, so a move out of the calendar throws and leaves the date in place.
    // DayNumber() makes the sum 64 bits wide, so a large n cannot overflow.
    CheckInCalendar(DayNumber() + n);
    // A day is 1 in this value, so the time in the fraction stays as it is.
    m_Value += n;
}

void qvDate::SubtractDays(std::int32_t n)
{
    if (m_Value <= 0)
        return;
    // Subtracting in 64 bits avoids negating n, which would overflow for the smallest 32-bit
    // value.
    CheckInCalendar(DayNumber() - static_cast<std::int64_t>(n));
    m_Value -= n;
}

qvDate qvDate::operator+(std::int32_t n) const
{
    qvDate result(*this);
    result.AddDays(n);
    return result;
}

qvDate qvDate::operator-(std::int32_t n) const
{
    qvDate result(*this);
    result.SubtractDays(n);
    return result;
}

qvDate& qvDate::operator++()
{
    AddDays(1);
    return *this;
}

qvDate& qvDate::operator--()
{
    SubtractDays(1);
    return *this;
}

// The divisor tells how many of the unit make one day: an amount of 90 with 1440 moves the date by
// 0.0625 days, which is one hour and thirty minutes. A negative amount turns the direction round,
// also when subtracting.
void qvDate::AddTime(std::int32_t amount, std::uint32_t divisor, bool add)
{
    if (amount == 0 || m_Value <= 0)
        return;
    // Taking the amount in 64 bits first keeps the smallest 32-bit value from overflowing.
    long double fraction = static_cast<long double>(std::llabs(amount)) / divisor;
    if (amount < 0)
        fraction = -fraction;
    const long double value = add ? m_Value + fraction : m_Value - fraction;
    // Keep the value on a whole millisecond so sums of times compare and print exactly.
    std::int64_t day = static_cast<std::int64_t>(std::floor(value));
    std::int64_t ms = static_cast<std::int64_t>(std::llround((value - day) * 86400000.0L));
    // Rounding can reach a full day, which has to count as midnight of the next one.
    if (ms >= kMillisecondsPerDay) {
        ++day;
        ms -= kMillisecondsPerDay;
    }
    CheckInCalendar(day);
    m_Value = ValueOf(day, ms);
}

// The new part is checked together with the others, so the order of calls matters. Setting month 2
// on 31 January throws and leaves the date unchanged; to reach 15 February, set the day first.
// Without a date the call does nothing.
void qvDate::SetOnePart(std::uint16_t qvDateParts::*part, std::uint16_t value)
{
    if (m_Value <= 0)
        return;
    qvDateParts parts;
    GetParts(parts);
    parts.*part = value;
    SetFromParts(parts);
}

void qvDate::SetYear(std::uint16_t value) { SetOnePart(&qvDateParts::Year, value); }
void qvDate::SetMonth(std::uint16_t value) { SetOnePart(&qvDateParts::Month, value); }
void qvDate::SetDay(std::uint16_t value) { SetOnePart(&qvDateParts::Day, value); }
void qvDate::SetHour(std::uint16_t value) { SetOnePart(&qvDateParts::Hour, value); }
void qvDate::SetMinute(std::uint16_t value) { SetOnePart(&qvDateParts::Minute, value); }
void qvDate::SetSecond(std::uint16_t value) { SetOnePart(&qvDateParts::Second, value); }
void qvDate::SetMillisecond(std::uint16_t value) { SetOnePart(&qvDateParts::Millisecond, value); }

void qvDate::SetTimeFraction(double fraction)
{
    // A fraction outside 0 up to 1 is ignored without an error, and so is a call without a date.
    if (m_Value <= 0 || fraction >= 1)
        return;
    if (fraction == 0) {
        m_Value = std::trunc(m_Value);
        return;
    }
    if (fraction < 0)
        return;
    // A fraction of 0.75 gives 64800000 ms, which is 18:00.
    std::int64_t ms = static_cast<std::int64_t>(fraction * 86400000 + 0.5);
    // A fraction a hair below 1 would round to 24:00, which is not a time of this day.
    if (ms >= kMillisecondsPerDay)
        ms = kMillisecondsPerDay - 1;
    qvDateParts parts;
    GetParts(parts);
    // SplitMilliseconds leaves these alone below one second, so the old time would otherwise
    // remain.
    parts.Hour = parts.Minute = parts.Second = 0;
    SplitMilliseconds(ms, parts);
    SetFromParts(parts);
}

void qvDate::Validate(const qvDateParts& parts)
{
    if (parts.Year == 0)
        throw qvException("Year cannot be zero.");
    // The month has to pass before the days are looked up, because DaysInMonth throws a different
    // message for a month that does not exist.
    if (parts.Month < 1 || parts.Month > 12)
        throw qvException("Invalid month: %d, valid months: %d through %d.", parts.Month, 1, 12);
    // The number of days depends on the year: 29 February passes for 2000 and is refused for 1900.
    // The parts are unsigned, so the checks below need only an upper limit.
    const int days = DaysInMonth(parts.Month, parts.Year);
    if (parts.Day < 1 || parts.Day > days)
        throw qvException("Invalid day: %d, valid days in %s: %d through %d.", parts.Day,
                          MonthName(parts.Month, 2).c_str(), 1, days);
    if (parts.Hour > 23)
        throw qvException("Invalid hour: %d, valid hours: %d through %d.", parts.Hour, 0, 23);
    if (parts.Minute > 59)
        throw qvException("Invalid minute: %d, valid minutes: %d through %d.", parts.Minute, 0,
                          59);
    if (parts.Second > 59)
        throw qvException("Invalid second: %d, valid seconds: %d through %d.", parts.Second, 0,
                          59);
    if (parts.Millisecond > 999)
        throw qvException("Invalid millisecond: %d, valid milliseconds: %d through %d.",
                          parts.Millisecond, 0, 999);
}

const qvDate::MonthTables& qvDate::InitMonthTables()
{
    // Built once, on the first call; C++ makes other threads wait until a static local is ready.
    // The keys are lower case to match LookupMonth, and "may" is in both name tables.
    static const MonthTables tables = [] {
        MonthTables built;
        for (int month = 1; month <= 12; ++month) {
            built.FullNames.emplace(qvString::ToLower(qvString(kMonthNames[month - 1])), month);
            built.ShortNames.emplace(qvString::ToLower(qvString(kMonthNames[month - 1], 3)),
                                     month);
        }
        built.Days.assign(kMonthDays, kMonthDays + 12);
        return built;
    }();
    return tables;
}

// ---- text forms ---------------------------------------------------------------------

qvString qvDate::FormatDate(int dateStyle, char dateSeparator, bool dateLeadingZeros) const
{
    return Format(dateStyle, eTimeNone, dateSeparator, '\0', qvString(), dateLeadingZeros, true);
}

qvString qvDate::FormatTime(int timeStyle, char timeSeparator, bool timeLeadingZeros) const
{
    return Format(eDateFind, timeStyle, '\0', timeSeparator, qvString(), true, timeLeadingZeros);
}

qvString qvDate::FormatDateTime(int dateStyle, bool twelveHour, char dateSeparator,
                                char timeSeparator, const qvString& joiner,
                                bool dateLeadingZeros, bool timeLeadingZeros) const
{
    return Format(dateStyle, twelveHour ? eTimeHms12 : eTimeHms, dateSeparator, timeSeparator,
                  joiner, dateLeadingZeros, timeLeadingZeros);
}

qvString qvDate::ToString() const
{
    return FormatDate(eDateIso8601, '\0', true);
}

qvString qvDate::ZoneInitials() const
{
    return TimeZoneName(true);
}

// parts: 4 with milliseconds, 3 seconds, 2 minutes, 1 hours only.
qvString qvDate::TimeText(int partCount, bool twelveHour, const qvString& separator,
                          bool leadingZeros) const
{
    qvDateParts parts;
    GetParts(parts);
    int hour = parts.Hour;
    const char* marker = nullptr;
    // Hour 0 is shown as 12 am and 13 as 1 pm, while 12 stays 12 and gets "pm".
    if (twelveHour) {
        marker = hour >= 12 ? "pm" : "am";
        if (hour == 0)
            hour = 12;
        else if (hour > 12)
            hour -= 12;
    }
    const char* pattern = nullptr;
    switch (partCount) {
    case 4: pattern = leadingZeros ? "%02d%s%02d%s%02d.%03d" : "%d%s%d%s%d.%03d"; break;
    case 3: pattern = leadingZeros ? "%02d%s%02d%s%02d" : "%d%s%d%s%d"; break;
    case 2: pattern = leadingZeros ? "%02d%s%02d" : "%d%s%d"; break;
    default: pattern = leadingZeros ? "%02d" : "%d"; break;
    }
    // One argument list serves all the patterns; a shorter pattern leaves the later arguments
    // unused. The order of the arguments must therefore match the longest pattern.
    qvString text(qvString::Formatted, pattern, hour, separator.c_str(), parts.Minute,
                  separator.c_str(), parts.Second, parts.Millisecond);
    if (marker != nullptr) {
        text += ' ';
        text += marker;
    }
    return text;
}

qvString qvDate::Format(int dateStyle, int timeStyle, char dateSeparator, char timeSeparator,
                        const qvString& joiner, bool dateLeadingZeros,
                        bool timeLeadingZeros) const
{
    if (m_Value <= 0)
        return qvString();
    const qvString timeSep = timeSeparator == '\0' ? qvString() : qvString(timeSeparator);
    // As a date style this value asks for the time alone, which is how FormatTime uses it.
    if (dateStyle == eDateFind) {
        if (timeStyle < 1 || timeStyle > 8)
            return qvString();
        // Styles 1 to 4 run from milliseconds down to hours only, and 5 to 8 repeat that in
        // twelve-hour form. Style 6 gives three parts: hours, minutes and seconds with a marker.
        const int partCount = 4 - (timeStyle - 1) % 4;
        return TimeText(partCount, timeStyle >= 5, timeSep, timeLeadingZeros);
    }
    if (dateStyle < 1 || dateStyle > 35)
        return qvString();

    qvDateParts parts;
    GetParts(parts);
    const qvString dateSep = dateSeparator == '\0' ? qvString() : qvString(dateSeparator);
    const char* numeric = dateLeadingZeros ? "%02d%s%02d%s%02d" : "%d%s%d%s%d";
    const qvString month3 = MonthName(parts.Month, 2);
    const qvString day3 = DayName(DayOfWeek(), 2);
    qvString text;
    int partCount = 0; // time parts appended after the date
    if (dateStyle == 1) {
        // Style 1 has fixed separators, so the date separator and the date zeros passed in have no
        // effect on it.
        text.Format("%02d%s%02d%s%02d", parts.Year, "-", parts.Month, "-", parts.Day);
        partCount = 4;
    } else if (dateStyle <= 17) {
        // Uses the same split into order and time length as ParseNumeric, so a style writes its
        // parts in the order in which it reads them. Style 5 is month, day, year with no time
        // part.
        const int group = (dateStyle - 2) / 4;
        int a = parts.Month, b = parts.Day, c = parts.Year;
        if (group == 1) {
            a = parts.Year; b = parts.Month; c = parts.Day;
        } else if (group == 2) {
            a = parts.Year; b = parts.Day; c = parts.Month;
        } else if (group == 3) {
            a = parts.Day; b = parts.Month; c = parts.Year;
        }
        text.Format(numeric, a, dateSep.c_str(), b, dateSep.c_str(), c);
        partCount = 3 - (dateStyle - 2) % 4;
    } else if (dateStyle <= 25) {
        text.Format("%s %d %d", month3.c_str(), parts.Day, parts.Year);
        // The styles come in pairs of equal length: 18 and 19 show seconds, 20 and 21 minutes, 22
        // and 23 hours, 24 and 25 no time. The even one of each pair gets the zone at the end.
        partCount = 3 - (dateStyle - 18) / 2;
    } else if (dateStyle == 30 || dateStyle == 35) {
        const bool full = dateStyle == 35;
        // Here the time stands inside the text, in 24 hours and without leading zeros, so the
        // general time step below is skipped. The temporary names live until the end of this
        // statement, which keeps their c_str() pointers valid for the call.
        text.Format("%s %s %d %d:%d:%d %s %d", full ? DayName(DayOfWeek(), 1).c_str() : day3.c_str(),
                    full ? MonthName(parts.Month, 1).c_str() : month3.c_str(), parts.Day,
                    parts.Hour, parts.Minute, parts.Second, ZoneInitials().c_str(), parts.Year);
        return text;
    } else {
        const bool full = dateStyle >= 31;
        text.Format("%s, %s %d, %d", full ? DayName(DayOfWeek(), 1).c_str() : day3.c_str(),
                    full ? MonthName(parts.Month, 1).c_str() : month3.c_str(), parts.Day,
                    parts.Year);
        // Both groups count down alike: 26 and 31 show seconds, 29 and 34 only the date.
        partCount = 3 - (dateStyle - (full ? 31 : 26));
    }

    if (partCount > 0) {
        const bool iso = dateStyle == 1;
        // How many time parts appear was settled by the date style; the time style only decides
        // here between 24 and twelve hours.
        const bool twelveHour = !iso && !(timeStyle >= 2 && timeStyle <= 4);
        const qvString timeText =
            TimeText(partCount, twelveHour, iso ? qvString(":") : timeSep, timeLeadingZeros);
        if (text.IsEmpty())
            return timeText;
        text += iso ? qvString("T") : joiner;
        text += timeText;
    }
    if ((dateStyle == 18 || dateStyle == 20 || dateStyle == 22 || dateStyle == 24) &&
        !text.IsEmpty()) {
        text += ' ';
        text += ZoneInitials();
    }
    return text;
}

// Runs a strftime pattern over the date. It never throws: without a date or after a failure the
// result is empty text.
qvString qvDate::FormatPattern(const qvString& pattern) const
{
    if (m_Value <= 0)
        return qvString();
    try {
        qvDateParts parts;
        GetParts(parts);
        std::tm tm;
        FillTm(parts, tm);
        // The C library counts weekdays from Sunday as 0 and days of the year from 0, both one
        // less than the methods here.
        tm.tm_wday = DayOfWeek() - 1;
        tm.tm_yday = DayOfYear() - 1;
        // Zone names and offsets follow the C library's own summer-time rule for the date.
        std::tm probe = tm;
        probe.tm_isdst = -1;
        if (mktime(&probe) != static_cast<std::time_t>(-1)) {
            tm.tm_isdst = probe.tm_isdst;
            tm.tm_gmtoff = probe.tm_gmtoff;
            tm.tm_zone = probe.tm_zone;
        }
        const std::size_t size = pattern.Length() + 1000;
        std::unique_ptr<char[]> buffer(new char[size]());
        const std::size_t n = std::strftime(buffer.get(), size, pattern.c_str(), &tm);
        // strftime returns 0 both when the result does not fit and when it is empty; the two
        // cannot be told apart here.
        if (n == 0)
            return qvString();
        return qvString(buffer.get(), n);
    } catch (...) {
        return qvString();
    }
}

qvSecureString qvDate::ToIsoTimestamp() const
{
    if (m_Value <= 0)
        return qvSecureString();
    qvDateParts parts;
    GetParts(parts);
    // Writes the local parts as they are, with no zone mark. The milliseconds always have three
    // digits.
    return qvSecureString(qvString(qvString::Formatted, "%d-%02d-%02dT%02d:%02d:%02d.%03d",
                                   parts.Year, parts.Month, parts.Day, parts.Hour, parts.Minute,
                                   parts.Second, parts.Millisecond));
}

void qvDate::Parse(const qvString& text, int style)
{
    // Cleared first and again in the handlers, so failed text never leaves the old date behind, in
    // contrast to the setters.
    m_Value = 0;
    try {
        qvDateParts parts;
        ParseParts(text, style, parts);
        SetFromParts(parts);
    } catch (const qvException&) {
        m_Value = 0;
        throw;
    } catch (...) {
        m_Value = 0;
        // Other exceptions are turned into a qvException, so callers have one type to catch.
        throw qvException("Failed to properly create an instance of \"qvDate\".");
    }
}

void qvDate::ParseParts(const qvString& text, int style, qvDateParts& parts)
{
    // Eight characters is the length of a compact date such as 20240115; the fixed-width reading
    // in ParseNumeric relies on it.
    if (text.Length() < 8)
        throw qvException("Date string too short: \"%s\".", text.c_str());
    if (style < 0 || style > 35)
        throw qvException("Unknown date format type.");
    // Tries the styles in number order and takes the first whose parts also pass Validate. For
    // 01/02/2024 the month-first style 5 wins and gives 2 January. 15/01/2024 fails there on month
    // 15 and is accepted by style 17 as 15 January.
    if (style == eDateFind) {
        const bool digitFirst = IsDigit(text.CharAt(0));
        const int first = digitFirst ? 1 : 26;
        const int last = digitFirst ? 25 : 35;
        for (int tryStyle = first; tryStyle <= last; ++tryStyle) {
            try {
                ParseParts(text, tryStyle, parts);
                Validate(parts);
                return;
            } catch (const qvException&) {
                // Clears what the failed style had filled in, so that no number from it gets mixed
                // into the next try.
                parts = qvDateParts{};
            }
        }
        // When no style fits, the parts are all zero, and SetFromParts in Parse refuses the year
        // 0.
        return;
    }
    if (style == 1)
        ParseIso(text, parts);
    else if (style <= 17)
        ParseNumeric(text, style, parts);
    else if (style <= 25)
        ParseMonthFirst(text, parts);
    else
        ParseDayNameFirst(text, style, parts);
}

// ---- qvString conversions -----------------------------------------------------------

qvString::qvString(const qvDate& date) : qvString(date.FormatDate(eDateIso8601, '\0', true)) {}

qvString& qvString::operator+=(const qvDate& date)
{
    // Without a date the formatted text is empty, so nothing is added.
    return Append(date.FormatDate(eDateIso8601, '-', true));
}
