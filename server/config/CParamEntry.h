#pragma once
// One merchant parameter: its key, its value and its type.

#include <string>

#include "server/config/CParamAttributes.h"

class CParamEntry {
public:
    CParamEntry() = default;
    CParamEntry(const CParamAttributes& attributes, const std::string& name, const std::string& value);
    virtual ~CParamEntry() = default;
    CParamEntry(const CParamEntry&) = default;
    CParamEntry& operator=(const CParamEntry&) = default;

    // Takes the value only when the type accepts it.
    bool SetValue(const std::string& value);

    const std::string& GetName() const { return m_Name; }
    const std::string& GetValue() const { return m_Value; }
    const CParamAttributes& GetAttributes() const { return m_Attributes; }

private:
    std::string m_Name;
    std::string m_Value;
    CParamAttributes m_Attributes;
};
