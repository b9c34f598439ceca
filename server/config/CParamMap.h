#pragma once
// The merchant parameters of one set, by number.

#include <cstdint>
#include <map>
#include <string>

#include "server/config/CParamEntry.h"

class CParamMap {
public:
    using Entries = std::map<uint32_t, CParamEntry>;

    CParamMap() = default;
    virtual ~CParamMap() = default;
    CParamMap(const CParamMap&) = default;
    CParamMap& operator=(const CParamMap&) = default;

    // The empty text when the map holds no such number.
    std::string GetValue(uint32_t number) const;
    // True only for the exact text "Y": a lower-case y, a longer text or an absent
    // parameter are no.
    bool IsYes(uint32_t number) const;
    void Assign(const CParamMap& other);

    void SetAt(uint32_t number, const CParamEntry& entry) { m_Entries[number] = entry; }
    const CParamEntry* Lookup(uint32_t number) const;
    CParamEntry* Lookup(uint32_t number);
    void RemoveAll() { m_Entries.clear(); }
    std::size_t GetCount() const { return m_Entries.size(); }

    Entries::const_iterator begin() const { return m_Entries.begin(); }
    Entries::const_iterator end() const { return m_Entries.end(); }

private:
    Entries m_Entries;
};
