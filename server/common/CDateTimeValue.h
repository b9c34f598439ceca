#pragma once
// A point in time kept in UTC as a file-time count (100-nanosecond intervals since
// 1 January 1601), with its fixed text forms and two parsers.

#include <cstdint>
#include <string>

#include "server/common/CTimeSpanValue.h"

// The calendar fields of a system-time record.
struct CSystemTime {
    uint16_t year = 0;
    uint16_t month = 0;
    uint16_t dayOfWeek = 0;
    uint16_t day = 0;
    uint16_t hour = 0;
    uint16_t minute = 0;
    uint16_t second = 0;
    uint16_t millisecond = 0;
};

class CDateTimeValue {
public:
    // Now.
    CDateTimeValue();
    CDateTimeValue(int year, int month, int day, int hour, int minute, int second, int millisecond);
    virtual ~CDateTimeValue() = default;
    CDateTimeValue(const CDateTimeValue&) = default;
    CDateTimeValue& operator=(const CDateTimeValue&) = default;

    // Fields that form no real date and time leave the stored time unchanged.
    bool SetFromFields(int year, int month, int day, int hour, int minute, int second, int millisecond);

    std::string FormatCompact() const;
    bool ParseCompact(const std::string& text);
    std::string FormatUsDateTime() const;
    std::string FormatUsDateTimeShort() const;
    std::string FormatDate() const;
    std::string FormatFields() const;
    bool ParseFields(const std::string& text);
    std::string FormatLocalDate() const;
    std::string FormatLocalWithZone() const;

    bool IsValid() const;
    bool IsBefore(const CDateTimeValue& other) const;
    bool IsAfter(const CDateTimeValue& other) const;
    bool Equals(const CDateTimeValue& other) const;
    bool NotEquals(const CDateTimeValue& other) const;
    CTimeSpanValue Difference(const CDateTimeValue& other) const;
    CSystemTime ToSystemTime() const;

    uint32_t Low() const { return m_Low; }
    uint32_t High() const { return m_High; }

private:
    uint64_t Time() const { return (static_cast<uint64_t>(m_High) << 32) | m_Low; }
    void SetTime(uint64_t time);
    // The local calendar fields, or the UTC ones when the conversion fails.
    CSystemTime ToLocalTime() const;

    uint32_t m_Low = 0;
    uint32_t m_High = 0;
};
