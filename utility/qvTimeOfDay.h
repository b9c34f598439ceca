/*
 * Holds a time of day in one signed integer, from which the hour, minute, second, day-fraction and
 * text forms are offered as views. The setters and parsers that return bool leave it to the caller
 * to check the result. Conversions in are explicit, apart from assignment from an integer.
 */
#pragma once
// A clock time without a date: whole seconds since midnight, -1 when unset, 86400 being
// the end of the day (24:00:00).

#include <cstdint>

#include "utility/qvString.h"

class qvTimeOfDay {
public:
    static constexpr std::int32_t kUnset = -1;
    static constexpr std::int32_t kEndOfDay = 86400;

    qvTimeOfDay() = default;
    explicit qvTimeOfDay(std::int32_t seconds);
    explicit qvTimeOfDay(double seconds);
    explicit qvTimeOfDay(const qvString& text);
    explicit qvTimeOfDay(const char* text);
    // Assigning a double also lands here, since the double constructor is explicit: t = 0.75
    // passes 0, not a day fraction.
    qvTimeOfDay& operator=(std::int32_t seconds);

    bool SetFromText(const qvString& text);
    static qvTimeOfDay Now();

    std::int32_t Seconds() const { return m_Seconds; }
    // Tests for the one sentinel, so -2 would count as set.
    bool IsSet() const { return m_Seconds != kUnset; }
    std::uint16_t Hour() const;
    std::uint16_t Minute() const;
    std::uint16_t Second() const;
    bool SetHour(std::uint16_t hour);
    bool SetMinute(std::uint16_t minute);
    bool SetSecond(std::uint16_t second);
    bool SetTime(std::uint16_t hour, std::uint16_t minute, std::uint16_t second);

    double ToDayFraction() const;
    void SetFromDayFraction(double fraction);

    qvString HourText(bool leadingZero) const;
    qvString MinuteText(bool leadingZero) const;
    qvString SecondText(bool leadingZero) const;
    qvString ToText(bool leadingZeros, bool twelveHour, char separator) const;
    qvString ToCompactText() const;

    bool IsNear(const qvTimeOfDay& other, std::int32_t tolerance) const;
    int Compare(const qvTimeOfDay& other) const;

    // The total needs 32 bits because 86400 exceeds 65535, the most a 16-bit part can hold.
    static bool PartsToSeconds(std::uint16_t hour, std::uint16_t minute, std::uint16_t second,
                               std::int32_t& seconds);
    static bool SecondsToParts(std::int32_t seconds, std::uint16_t& hour, std::uint16_t& minute,
                               std::uint16_t& second);
    static bool ParseTimeText(const qvString& text, qvTimeOfDay& target);

private:
    std::uint16_t Part(int which) const;
    bool SetOnePart(int which, std::uint16_t value);
    static qvString PartText(std::uint16_t value, bool leadingZero);

    // This initializer is what makes a default-constructed object unset.
    std::int32_t m_Seconds = kUnset;
};
