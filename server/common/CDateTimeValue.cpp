/*
 * Converts between a 64-bit UTC count of 100-nanosecond intervals and calendar fields, and builds
 * the text forms, parsers and comparisons on that. The count, kept as two 32-bit halves, is all an
 * object stores; fields are worked out anew for each call. Fields go in through SetFromFields and
 * FieldsToTime, which refuse what is no real date, and come out through TimeToFields. The parsers
 * fill a separate value first, store its count whatever came of it, and let IsValid judge the
 * result.
 */
#include "server/common/CDateTimeValue.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdarg>
#include <cstdlib>
#include <algorithm>
#include <ctime>

#include "server/common/SplitHelpers.h"

namespace {

constexpr uint64_t kIntervalsPerMs = 10000;
constexpr uint64_t kIntervalsPerSecond = 10000000;
constexpr uint64_t kIntervalsPerDay = kIntervalsPerSecond * 86400;
// 1 January 1601 to 1 January 1970.
constexpr int64_t kDaysFrom1601To1970 = 134774;
// Beyond this the count has no calendar form.
constexpr uint64_t kLargestTime = 0x7FFFFFFFFFFFFFFFull;

// Days since 1 January 1970 of a proleptic Gregorian date.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d)
{
    // Years are counted from March, so that the leap day falls at the end and one formula gives
    // the month starts. 1 January 1970 thus lies in month index 10 of 1969: day 306 of that year,
    // day 135080 of era 4, and 4 * 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil through the same March-based year. Day 0 becomes 719468, day 135080 of era
// 4; taking out the leap days leaves year 369 of the era, day 306 and month index 10, so m is 1
// and the last line moves 1969 on to 1970.
void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d)
{
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y += m <= 2;
}

bool IsLeap(unsigned y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

unsigned DaysInMonth(unsigned y, unsigned m)
{
    static const unsigned kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && IsLeap(y) ? 29 : kDays[m - 1];
}

// The system-time to file-time conversion: only real dates and times convert.
bool FieldsToTime(const CSystemTime& t, uint64_t& time)
{
    // The month must be tested before the day, because DaysInMonth indexes its table with it. A
    // second of 60 is refused. The upper year limit keeps the count within kLargestTime, so
    // whatever converts here also converts back.
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 ||
        t.day > DaysInMonth(t.year, t.month) || t.hour > 23 || t.minute > 59 || t.second > 59 ||
        t.millisecond > 999)
        return false;
    const int64_t days = DaysFromCivil(t.year, t.month, t.day) + kDaysFrom1601To1970;
    time = static_cast<uint64_t>(days) * kIntervalsPerDay +
           (t.hour * 3600ull + t.minute * 60ull + t.second) * kIntervalsPerSecond + t.millisecond * kIntervalsPerMs;
    return true;
}

CSystemTime TimeToFields(uint64_t time)
{
    CSystemTime t;
    // A count with no calendar form gives an all-zero record, whose year 0 fails IsValid.
    if (time > kLargestTime)
        return t;
    const int64_t days = static_cast<int64_t>(time / kIntervalsPerDay) - kDaysFrom1601To1970;
    uint64_t rest = time % kIntervalsPerDay;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, y, m, d);
    t.year = static_cast<uint16_t>(y);
    t.month = static_cast<uint16_t>(m);
    t.day = static_cast<uint16_t>(d);
    // The remainder is negative before 1970, -6 at the least; 11 is Thursday's index 4 plus a 7
    // that lifts it above zero. Day -1 gives 10 % 7 = 3, a Wednesday.
    t.dayOfWeek = static_cast<uint16_t>((days % 7 + 11) % 7);   // 1 January 1970 was a Thursday
    t.hour = static_cast<uint16_t>(rest / (3600 * kIntervalsPerSecond));
    rest %= 3600 * kIntervalsPerSecond;
    t.minute = static_cast<uint16_t>(rest / (60 * kIntervalsPerSecond));
    rest %= 60 * kIntervalsPerSecond;
    t.second = static_cast<uint16_t>(rest / kIntervalsPerSecond);
    t.millisecond = static_cast<uint16_t>(rest % kIntervalsPerSecond / kIntervalsPerMs);
    return t;
}

// The C library's decimal conversion, kept inside int for text of any length.
int ReadDecimal(const std::string& text)
{
    errno = 0;
    // Reading stops at the first character that is no digit, and text without a leading number
    // gives 0: "12ab" is 12.
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char buffer[128];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    // vsnprintf returns the length the full text would have had, so it is capped at 127, the most
    // the buffer holds before its terminator.
    return n < 0 ? std::string() : std::string(buffer, std::min<size_t>(static_cast<size_t>(n), sizeof buffer - 1));
}

} // namespace

CDateTimeValue::CDateTimeValue()
{
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    SetTime(static_cast<uint64_t>(kDaysFrom1601To1970) * kIntervalsPerDay + static_cast<uint64_t>(sinceEpoch) * kIntervalsPerMs);
}

// Refused fields leave both halves at their initial zero, so the object then holds 1 January 1601
// and not the current time.
CDateTimeValue::CDateTimeValue(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    SetFromFields(year, month, day, hour, minute, second, millisecond);
}

// The result is true on each path; whether the fields were taken shows only in the stored time.
bool CDateTimeValue::SetFromFields(int year, int month, int day, int hour, int minute, int second, int millisecond)
{
    // A field that does not fit the record's 16 bits would wrap into a different,
    // valid-looking date; it converts to nothing instead.
    for (int field : {year, month, day, hour, minute, second, millisecond})
        if (field < 0 || field > 0xFFFF)
            return true;
    CSystemTime t;
    t.year = static_cast<uint16_t>(year);
    t.month = static_cast<uint16_t>(month);
    t.day = static_cast<uint16_t>(day);
    t.hour = static_cast<uint16_t>(hour);
    t.minute = static_cast<uint16_t>(minute);
    t.second = static_cast<uint16_t>(second);
    t.millisecond = static_cast<uint16_t>(millisecond);
    uint64_t time = 0;
    if (FieldsToTime(t, time))
        SetTime(time);
    return true;
}

void CDateTimeValue::SetTime(uint64_t time)
{
    m_Low = static_cast<uint32_t>(time);
    m_High = static_cast<uint32_t>(time >> 32);
}

CSystemTime CDateTimeValue::ToSystemTime() const
{
    return TimeToFields(Time());
}

CSystemTime CDateTimeValue::ToLocalTime() const
{
    const uint64_t time = Time();
    const uint64_t epoch = static_cast<uint64_t>(kDaysFrom1601To1970) * kIntervalsPerDay;
    // Before 1970 the subtraction below would wrap, so such counts keep their UTC fields.
    if (time < epoch || time > kLargestTime)
        return ToSystemTime();
    const std::time_t seconds = static_cast<std::time_t>((time - epoch) / kIntervalsPerSecond);
    std::tm local{};
    if (localtime_r(&seconds, &local) == nullptr)
        return ToSystemTime();
    CSystemTime t;
    // tm counts years from 1900 and months from 0. It carries no milliseconds, so those come from
    // the count itself.
    t.year = static_cast<uint16_t>(local.tm_year + 1900);
    t.month = static_cast<uint16_t>(local.tm_mon + 1);
    t.day = static_cast<uint16_t>(local.tm_mday);
    t.dayOfWeek = static_cast<uint16_t>(local.tm_wday);
    t.hour = static_cast<uint16_t>(local.tm_hour);
    t.minute = static_cast<uint16_t>(local.tm_min);
    t.second = static_cast<uint16_t>(local.tm_sec);
    t.millisecond = static_cast<uint16_t>(time % kIntervalsPerSecond / kIntervalsPerMs);
    return t;
}

// Writes the layout that ParseCompact cuts up: 5 March 2024, 09:07:02 UTC becomes 20240305090702.
// Milliseconds are dropped, so a round trip lands on the start of the second.
std::string CDateTimeValue::FormatCompact() const
{
    const CSystemTime t = ToSystemTime();
    return Format("%04d%02d%02d%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
}

bool CDateTimeValue::ParseCompact(const std::string& text)
{
    // Year 0 is refused, so this starts at count 0 and stays there if the text forms no real date.
    // A failed parse therefore replaces the object's earlier time with 1601. A real date outside
    // IsValid's years is stored as well, though the result is false.
    CDateTimeValue parsed(0, 0, 0, 0, 0, 0, 0);
    parsed.SetFromFields(ReadDecimal(SafeMid(text, 0, 4)), ReadDecimal(SafeMid(text, 4, 2)),
                         ReadDecimal(SafeMid(text, 6, 2)), ReadDecimal(SafeMid(text, 8, 2)),
                         ReadDecimal(SafeMid(text, 10, 2)), ReadDecimal(SafeMid(text, 12, 2)), 0);
    SetTime(parsed.Time());
    return IsValid();
}

// Unpadded, with milliseconds last, as in 2024:3:5:9:7:2:45; ParseFields reads the same order.
std::string CDateTimeValue::FormatFields() const
{
    const CSystemTime t = ToSystemTime();
    return Format("%d:%d:%d:%d:%d:%d:%d", t.year, t.month, t.day, t.hour, t.minute, t.second, t.millisecond);
}

bool CDateTimeValue::ParseFields(const std::string& text)
{
    CIndexedMap tokens;
    SplitIndexed(':', text, tokens);
    int fields[7];
    for (unsigned i = 0; i < 7; ++i)
        fields[i] = ReadDecimal(LookupIndexed(tokens, i + 1));
    CDateTimeValue parsed(0, 0, 0, 0, 0, 0, 0);
    parsed.SetFromFields(fields[0], fields[1], fields[2], fields[3], fields[4], fields[5], fields[6]);
    SetTime(parsed.Time());
    return IsValid();
}

std::string CDateTimeValue::FormatUsDateTime() const
{
    const CSystemTime t = ToSystemTime();
    return Format("%d/%d/%d %02d:%02d:%d", t.month, t.day, t.year, t.hour, t.minute, t.second);
}

// Leaves the hour bare and pads the second, as in 3/5/2024 9:07:02, where FormatUsDateTime gives
// 3/5/2024 09:07:2.
std::string CDateTimeValue::FormatUsDateTimeShort() const
{
    const CSystemTime t = ToSystemTime();
    return Format("%d/%d/%d %d:%02d:%02d", t.month, t.day, t.year, t.hour, t.minute, t.second);
}

std::string CDateTimeValue::FormatDate() const
{
    const CSystemTime t = ToSystemTime();
    return Format("%d/%d/%d", t.month, t.day, t.year);
}

std::string CDateTimeValue::FormatLocalDate() const
{
    const CSystemTime t = ToLocalTime();
    return Format("%d/%d/%d", t.month, t.day, t.year);
}

std::string CDateTimeValue::FormatLocalWithZone() const
{
    // Must come first: it sets the global timezone read below, which localtime_r need not do.
    tzset();
    const CSystemTime t = ToLocalTime();
    // The zone's name at the stored time; the bias is the zone's base one (standard
    // time), in minutes UTC minus local, as the system reports it.
    const uint64_t epoch = static_cast<uint64_t>(kDaysFrom1601To1970) * kIntervalsPerDay;
    const std::time_t seconds =
        Time() >= epoch && Time() <= kLargestTime ? static_cast<std::time_t>((Time() - epoch) / kIntervalsPerSecond) : 0;
    std::tm local{};
    std::string name;
    if (localtime_r(&seconds, &local) != nullptr && local.tm_zone != nullptr)
        name = local.tm_zone;
    // timezone is in seconds west of UTC: a zone five hours behind has 18000, so 300 minutes and a
    // printed 5. Part hours are cut off, so 330 minutes ahead prints -5.
    const long biasMinutes = timezone / 60;
    return Format("%d/%d/%d %d:%02d:%02d %s (%d)", t.month, t.day, t.year, t.hour, t.minute, t.second, name.c_str(),
                  static_cast<int>(biasMinutes / 60));
}

// The fields come from the count and are real whenever the year is not 0, so the year window is
// what decides.
bool CDateTimeValue::IsValid() const
{
    const CSystemTime t = ToSystemTime();
    return t.year >= 2010 && t.year <= 2115 && t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 &&
           t.hour <= 24 && t.minute <= 59 && t.second <= 59 && t.millisecond <= 999;
}

bool CDateTimeValue::IsBefore(const CDateTimeValue& other) const
{
    // The low halves count only when the high ones tie.
    if (m_High != other.m_High)
        return m_High < other.m_High;
    return m_Low < other.m_Low;
}

bool CDateTimeValue::IsAfter(const CDateTimeValue& other) const
{
    return other.IsBefore(*this);
}

bool CDateTimeValue::Equals(const CDateTimeValue& other) const
{
    return !IsBefore(other) && !other.IsBefore(*this);
}

bool CDateTimeValue::NotEquals(const CDateTimeValue& other) const
{
    return !Equals(other);
}

CTimeSpanValue CDateTimeValue::Difference(const CDateTimeValue& other) const
{
    // The subtraction wraps when other is later, and the signed high half then carries the sign: a
    // count of 1 less 3 gives low 0xFFFFFFFE and high -1.
    const uint64_t span = Time() - other.Time();
    return CTimeSpanValue(static_cast<uint32_t>(span), static_cast<int32_t>(static_cast<uint32_t>(span >> 32)));
}
