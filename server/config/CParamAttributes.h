#pragma once
// The type of one merchant parameter: its type code and length limits.

#include <cstdint>
#include <string>

class CParamAttributes {
public:
    // "NS1" digits, "YN1" switch, "AN1" letters and digits, "AN2" printable text,
    // "INV" an empty placeholder.
    CParamAttributes(const std::string& type = "INV", int32_t minimum = 0, int32_t maximum = 0);
    virtual ~CParamAttributes() = default;
    CParamAttributes(const CParamAttributes&) = default;
    CParamAttributes& operator=(const CParamAttributes&) = default;

    std::string DefaultValue() const;
    bool Validate(const std::string& value) const;

    const std::string& GetType() const { return m_Type; }
    int32_t GetMinimum() const { return m_Minimum; }
    int32_t GetMaximum() const { return m_Maximum; }
    // Only limited types have their lengths compared with the limits.
    bool IsLimited() const { return m_Limited; }

private:
    bool LengthAllowed(const std::string& value) const;

    std::string m_Type;
    int32_t m_Minimum;
    int32_t m_Maximum;
    bool m_Limited;
};
