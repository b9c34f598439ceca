/*
 * Follows each change of TZ with tzset, so local time conversions use it.
 */
#include "CScopedTimeZone.h"

#include <ctime>

CScopedTimeZone::CScopedTimeZone(const char* zone)
{
    m_Zone.emplace("TZ", zone);
    tzset();
}

CScopedTimeZone::~CScopedTimeZone()
{
    m_Zone.reset();
    tzset();
}
