/*
 * Keeps the ids in flight in a list under one lock; each id from Acquire stays counted until
 * Release or Clear removes it.
 */
#include "server/queue/CActiveRequestTracker.h"

#include <algorithm>

int CActiveRequestTracker::Acquire()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (m_Stopping.IsSet())
        return 0;
    // After 999999 the increment gives 1000000, which becomes 1, so 0 is left to mean that no id
    // was given.
    if (++m_IdCounter > kLastId)
        m_IdCounter = 1;
    m_InFlight.push_back(m_IdCounter);
    return m_IdCounter;
}

bool CActiveRequestTracker::Release(int id)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    auto it = std::find(m_InFlight.begin(), m_InFlight.end(), id);
    if (it == m_InFlight.end())
        return false;
    m_InFlight.erase(it);
    return true;
}

int CActiveRequestTracker::Count()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    return static_cast<int>(m_InFlight.size());
}

void CActiveRequestTracker::Clear()
{
    std::lock_guard<std::mutex> guard(m_Lock);
    m_InFlight.clear();
}
