/*
 * Holds a signed time span in one 64-bit field that starts at zero, is filled from a low and a
 * high half, and is read raw or in whole units.
 */
#pragma once
// The difference of two points in time, in 100-nanosecond intervals.

#include <cstdint>

class CTimeSpanValue {
public:
    CTimeSpanValue() = default;
    CTimeSpanValue(uint32_t low, int32_t high) { Set(low, high); }
    virtual ~CTimeSpanValue() = default;
    CTimeSpanValue(const CTimeSpanValue&) = default;
    CTimeSpanValue& operator=(const CTimeSpanValue&) = default;

    bool Set(uint32_t low, int32_t high);
    int64_t WholeDays() const;
    int32_t WholeMinutes() const;
    int64_t Span() const { return m_Span; }

private:
    int64_t m_Span = 0;
};
