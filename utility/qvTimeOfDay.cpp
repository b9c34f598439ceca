/*
 * Keeps a time of day as one count of seconds since midnight in m_Seconds, with kUnset for no
 * time, and converts it to and from parts, day fractions and text. The text constructors and
 * SetFromText go through ParseTimeText, the part getters and setters use SecondsToParts and
 * PartsToSeconds, and the text output is built on the part getters. The conversions between parts
 * and seconds check no range, so each setter does its own checking before or after them.
 */
#include "utility/qvTimeOfDay.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>

qvTimeOfDay::qvTimeOfDay(std::int32_t seconds)
{
    *this = seconds;
}

qvTimeOfDay::qvTimeOfDay(double seconds)
{
    // Values just below zero pass because the cast truncates toward zero: -0.5 becomes 0. A value
    // out of range, or NaN, leaves m_Seconds as initialised.
    if (seconds > -1.0 && seconds <= kEndOfDay)
        m_Seconds = static_cast<std::int32_t>(seconds);
}

qvTimeOfDay::qvTimeOfDay(const qvString& text)
{
    ParseTimeText(text, *this);
}

qvTimeOfDay::qvTimeOfDay(const char* text)
{
    ParseTimeText(qvString(text), *this);
}

qvTimeOfDay& qvTimeOfDay::operator=(std::int32_t seconds)
{
    m_Seconds = (seconds >= 0 && seconds <= kEndOfDay) ? seconds : kUnset;
    return *this;
}

bool qvTimeOfDay::SetFromText(const qvString& text)
{
    // ParseTimeText leaves the target alone when it cannot use the text, so without this the
    // former time would survive.
    m_Seconds = kUnset;
    return ParseTimeText(text, *this);
}

qvTimeOfDay qvTimeOfDay::Now()
{
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    qvTimeOfDay result;
    if (localtime_r(&now, &tm) == nullptr)
        return result;
    result = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
    return result;
}

// which is 0 for hours, 1 for minutes and 2 for seconds, and must stay in that range because it
// indexes the array. An unset time gives 0, the same as midnight.
std::uint16_t qvTimeOfDay::Part(int which) const
{
    std::uint16_t parts[3] = {0, 0, 0};
    if (IsSet())
        SecondsToParts(m_Seconds, parts[0], parts[1], parts[2]);
    return parts[which];
}

std::uint16_t qvTimeOfDay::Hour() const { return Part(0); }
std::uint16_t qvTimeOfDay::Minute() const { return Part(1); }
std::uint16_t qvTimeOfDay::Second() const { return Part(2); }

// The single-part setters check only the part, so a total past 24:00 can result.
bool qvTimeOfDay::SetOnePart(int which, std::uint16_t value)
{
    if (!IsSet())
        m_Seconds = 0;
    std::uint16_t h = 0, m = 0, s = 0;
    SecondsToParts(m_Seconds, h, m, s);
    if (which == 0)
        h = value;
    else if (which == 1)
        m = value;
    else
        s = value;
    PartsToSeconds(h, m, s, m_Seconds);
    return true;
}

bool qvTimeOfDay::SetHour(std::uint16_t hour)
{
    return hour <= 24 && SetOnePart(0, hour);
}

bool qvTimeOfDay::SetMinute(std::uint16_t minute)
{
    return minute < 60 && SetOnePart(1, minute);
}

bool qvTimeOfDay::SetSecond(std::uint16_t second)
{
    return second <= 59 && SetOnePart(2, second);
}

bool qvTimeOfDay::SetTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second)
{
    // Rejected parts leave the time unset, whereas the single-part setters keep the former value
    // when they refuse.
    m_Seconds = kUnset;
    bool result = false;
    // 60 is let through and carries over: 10:60:00 is stored as 39600, which reads back as
    // 11:00:00.
    if (hour <= 24 && minute <= 60 && second <= 60) {
        PartsToSeconds(hour, minute, second, m_Seconds);
        result = true;
    }
    if (m_Seconds > kEndOfDay)
        m_Seconds = kUnset;
    return result;
}

double qvTimeOfDay::ToDayFraction() const
{
    return m_Seconds > 0 ? m_Seconds * 1.1574074074074073e-05 : 0.0;
}

void qvTimeOfDay::SetFromDayFraction(double x)
{
    m_Seconds = kUnset;
    double f = x;
    // Whole days are dropped: 2.75 becomes 0.75, stored as 64800, or 18:00:00. Exactly 1.0 stays
    // and becomes midnight below, and a negative value leaves the time unset.
    if (f > 1.0)
        f = f - std::trunc(f);
    if (f < 0)
        return;
    if (f == 1.0) {
        m_Seconds = 0;
        return;
    }
    // Rounded to the nearest second, as dates round theirs to the millisecond: a whole
    // second's fraction is a hair below its true value and would lose that second.
    const double secondsPerDay = std::pow(60.0, 2) * 24;
    m_Seconds = static_cast<std::int32_t>(std::trunc(secondsPerDay * f + 0.5));
    if (m_Seconds > kEndOfDay)
        m_Seconds = kUnset;
}

qvString qvTimeOfDay::PartText(std::uint16_t value, bool leadingZero)
{
    qvString text(qvString::Formatted, "%d", value);
    if (leadingZero && text.Length() == 1)
        text.Prepend(qvString("0"));
    return text;
}

qvString qvTimeOfDay::HourText(bool leadingZero) const
{
    return IsSet() ? PartText(Hour(), leadingZero) : qvString();
}

qvString qvTimeOfDay::MinuteText(bool leadingZero) const
{
    return IsSet() ? PartText(Minute(), leadingZero) : qvString();
}

qvString qvTimeOfDay::SecondText(bool leadingZero) const
{
    return IsSet() ? PartText(Second(), leadingZero) : qvString();
}

// leadingZeros affects only the hour; minutes and seconds always have two digits. In twelve-hour
// form hour 0 shows as 12 am and 12 as 12 pm, and 13:05:09 without leading zeros reads "1:05:09
// pm".
qvString qvTimeOfDay::ToText(bool leadingZeros, bool twelveHour, char separator) const
{
    if (!IsSet())
        return qvString();
    std::uint16_t hour = Hour();
    const char* marker = nullptr;
    if (twelveHour) {
        if (hour >= 12) {
            marker = "pm";
            if (hour > 12)
                hour = static_cast<std::uint16_t>(hour - 12);
        } else {
            marker = "am";
            if (hour == 0)
                hour = 12;
        }
    }
    qvString text = PartText(hour, leadingZeros);
    text += separator;
    text += MinuteText(true);
    text += separator;
    text += SecondText(true);
    if (marker != nullptr) {
        text += ' ';
        text += marker;
    }
    return text;
}

qvString qvTimeOfDay::ToCompactText() const
{
    qvString text = HourText(true);
    text += MinuteText(true);
    text += SecondText(true);
    return text;
}

// An unset time on either side counts as near. The distance does not wrap at midnight, so 23:59:59
// and 00:00:00 are 86399 seconds apart.
bool qvTimeOfDay::IsNear(const qvTimeOfDay& other, std::int32_t tolerance) const
{
    if (!IsSet() || !other.IsSet() || m_Seconds == other.m_Seconds)
        return true;
    if (tolerance > kEndOfDay)
        tolerance = kEndOfDay;
    return std::abs(m_Seconds - other.m_Seconds) <= tolerance;
}

int qvTimeOfDay::Compare(const qvTimeOfDay& other) const
{
    if (m_Seconds == other.m_Seconds)
        return 0;
    return m_Seconds > other.m_Seconds ? 1 : -1;
}

bool qvTimeOfDay::PartsToSeconds(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                                 std::int32_t& seconds)
{
    seconds = second + minute * 60 + hour * 3600;
    return true;
}

bool qvTimeOfDay::SecondsToParts(std::int32_t seconds, std::uint16_t& hour, std::uint16_t& minute,
                                 std::uint16_t& second)
{
    second = static_cast<std::uint16_t>(seconds % 60);
    minute = static_cast<std::uint16_t>((seconds / 60) % 60);
    hour = static_cast<std::uint16_t>(seconds / 3600);
    return hour < 24;
}

// Reads up to three numbers of at most two characters each, a space counting as one, so "130509"
// and "13:05:09" give the same time. In "9 pm" the first number takes the 9 and the space, the
// letters are passed over, and the marker makes it 21:00:00. Returns false only if the text has no
// digit.
bool qvTimeOfDay::ParseTimeText(const qvString& text, qvTimeOfDay& target)
{
    if (text.IsEmpty())
        return false;
    const std::string& s = text.Std();
    unsigned numbers[3] = {0, 0, 0};
    bool anyDigit = false;
    std::size_t i = 0;
    for (int n = 0; n < 3 && i < s.size(); ++n) {
        int taken = 0;
        while (i < s.size() && taken < 2) {
            const char ch = s[i];
            if (std::isdigit(static_cast<unsigned char>(ch))) {
                numbers[n] = numbers[n] * 10 + static_cast<unsigned>(ch - '0');
                anyDigit = true;
            } else if (ch != ' ') {
                break;
            }
            ++taken;
            ++i;
        }
        // A character that is neither digit nor space ends the number and is passed over;
        // after two characters a digit or space begins the next number.
        if (i < s.size() && taken < 2)
            ++i;
        else if (i < s.size() && taken == 2 &&
                 !(std::isdigit(static_cast<unsigned char>(s[i])) || s[i] == ' '))
            ++i;
    }
    if (!anyDigit)
        return false;
    const qvString lower = qvString::ToLower(text);
    const bool pm = lower.Find(qvString("pm")) != qvString::npos;
    const bool am = lower.Find(qvString("am")) != qvString::npos;
    // 12 pm stays 12 and 12 am becomes 0; with both markers pm decides.
    if (pm && numbers[0] < 12)
        numbers[0] += 12;
    else if (am && !pm && numbers[0] == 12)
        numbers[0] = 0;
    if (numbers[0] <= 24 && numbers[1] <= 60 && numbers[2] <= 60)
        target.m_Seconds = static_cast<std::int32_t>(numbers[2] + numbers[1] * 60 + numbers[0] * 3600);
    return true;
}

// Gives the 24-hour form, such as 09:05:00, or the empty text for an unset time.
qvString::qvString(const qvTimeOfDay& time) : qvString(time.ToText(true, false, ':')) {}

qvString& qvString::operator+=(const qvTimeOfDay& time)
{
    return Append(time.ToText(true, false, ':'));
}
