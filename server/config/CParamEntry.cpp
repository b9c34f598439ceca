/*
 * Stores the constructor's value unchecked; only SetValue asks the type, and a refused value
 * leaves the old one in place.
 */
#include "server/config/CParamEntry.h"

CParamEntry::CParamEntry(const CParamAttributes& attributes, const std::string& name, const std::string& value)
    : m_Name(name), m_Value(value), m_Attributes(attributes)
{
}

bool CParamEntry::SetValue(const std::string& value)
{
    if (!m_Attributes.Validate(value))
        return false;
    m_Value = value;
    return true;
}
