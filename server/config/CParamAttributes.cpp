/*
 * Decides by type code which values a merchant parameter may take and what its default is. The
 * constructor marks the types whose length is limited, and the default and the validation both
 * rely on that mark.
 */
#include "server/config/CParamAttributes.h"

CParamAttributes::CParamAttributes(const std::string& type, int32_t minimum, int32_t maximum)
    : m_Type(type),
      m_Minimum(minimum),
      m_Maximum(maximum),
      m_Limited(type == "NS1" || type == "AN1" || type == "AN2")
{
}

std::string CParamAttributes::DefaultValue() const
{
    if (m_Type == "NS1" || m_Type == "AN1") {
        if (!m_Limited)
            return "";
        // A minimum of 4 gives "0000"; a minimum of 0 still gives one "0".
        return std::string(m_Minimum > 0 ? static_cast<std::size_t>(m_Minimum) : 1, '0');
    }
    if (m_Type == "AN2") {
        if (m_Limited && m_Minimum > 0)
            return std::string(static_cast<std::size_t>(m_Minimum), '0');
        return "";
    }
    if (m_Type == "YN1")
        return "N";
    return "";
}

bool CParamAttributes::LengthAllowed(const std::string& value) const
{
    if (!m_Limited)
        return true;
    // Made signed, because comparing an unsigned size with a negative limit would turn the limit
    // into a huge number.
    const auto length = static_cast<int64_t>(value.size());
    return length >= m_Minimum && length <= m_Maximum;
}

bool CParamAttributes::Validate(const std::string& value) const
{
    if (m_Type == "NS1") {
        if (!LengthAllowed(value))
            return false;
        // An empty value has nothing to refuse here, so it passes when the minimum is 0.
        for (unsigned char c : value)
            if (c < '0' || c > '9')
                return false;
        return true;
    }
    if (m_Type == "YN1")
        return value == "Y" || value == "N";
    if (m_Type == "AN1" || m_Type == "AN2") {
        if (!LengthAllowed(value))
            return false;
        const bool printable = m_Type == "AN2";
        for (unsigned char c : value) {
            const bool ok = printable ? (c >= 0x20 && c <= 0x7F)
                                      : ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'));
            if (!ok)
                return false;
        }
        return true;
    }
    // "INV" and unknown codes accept nothing, not even an empty value.
    return false;
}
