#include "CScopedTimeZone.h"

#include <cstdlib>
#include <ctime>

CScopedTimeZone::CScopedTimeZone(const char* zone)
{
    const char* old = std::getenv("TZ");
    m_HadZone = old != nullptr;
    if (m_HadZone)
        m_OldZone = old;
    setenv("TZ", zone, 1);
    tzset();
}

CScopedTimeZone::~CScopedTimeZone()
{
    if (m_HadZone)
        setenv("TZ", m_OldZone.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}
