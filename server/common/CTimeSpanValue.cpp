/*
 * Joins two 32-bit halves into one signed count of 100-nanosecond intervals and divides it into
 * whole days or minutes, cut toward zero.
 */
#include "server/common/CTimeSpanValue.h"

namespace {
constexpr int64_t kIntervalsPerDay = 864000000000LL;
constexpr int64_t kIntervalsPerMinute = 600000000LL;
} // namespace

bool CTimeSpanValue::Set(uint32_t low, int32_t high)
{
    // The halves are joined unsigned, then read as signed: low 0xFFFFFFFF with high -1 gives -1.
    m_Span = static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) | low);
    return true;
}

int64_t CTimeSpanValue::WholeDays() const
{
    return m_Span / kIntervalsPerDay;
}

int32_t CTimeSpanValue::WholeMinutes() const
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(m_Span / kIntervalsPerMinute)));
}
