/*
 * Copies the old value before the change, because setenv can invalidate the pointer getenv
 * returned.
 */
#include "CScopedEnvironment.h"

#include <cstdlib>

CScopedEnvironment::CScopedEnvironment(const char* name, const char* value) : m_Name(name)
{
    const char* old = std::getenv(name);
    // An empty value still counts as set and is restored, not removed.
    m_HadValue = old != nullptr;
    if (m_HadValue)
        m_OldValue = old;
    if (value != nullptr)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

CScopedEnvironment::~CScopedEnvironment()
{
    if (m_HadValue)
        setenv(m_Name.c_str(), m_OldValue.c_str(), 1);
    else
        unsetenv(m_Name.c_str());
}
