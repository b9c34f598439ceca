/*
 * Finds merchant parameters by number in an ordered map; Lookup hands out a pointer into the map
 * itself, good only until the map is cleared or assigned, and nullptr for an absent number.
 */
#include "server/config/CParamMap.h"

std::string CParamMap::GetValue(uint32_t number) const
{
    const CParamEntry* entry = Lookup(number);
    return entry != nullptr ? entry->GetValue() : std::string();
}

bool CParamMap::IsYes(uint32_t number) const
{
    return GetValue(number) == "Y";
}

void CParamMap::Assign(const CParamMap& other)
{
    if (&other == this)
        return;
    m_Entries = other.m_Entries;
}

const CParamEntry* CParamMap::Lookup(uint32_t number) const
{
    auto it = m_Entries.find(number);
    return it == m_Entries.end() ? nullptr : &it->second;
}

CParamEntry* CParamMap::Lookup(uint32_t number)
{
    auto it = m_Entries.find(number);
    return it == m_Entries.end() ? nullptr : &it->second;
}
