#pragma once
// The thirteen numbered merchant parameters, their built-in table, their one-line
// stored text form and the start-up check.

#include <cstdint>
#include <string>

#include "server/config/CParamMap.h"

inline constexpr const char* kParamSettingsVersion = "1";
inline constexpr uint32_t kFirstParam = 0;
inline constexpr uint32_t kLastParam = 12;
inline constexpr uint32_t kParamCount = kLastParam - kFirstParam + 1;

// Parameter numbers.
enum : uint32_t {
    kParamNumParms = 0,
    kParamRezarUserId = 1,
    kParamRezarPassword = 2,
    kParamDestinationHost = 3,
    kParamDestinationPort = 4,
    kParamUseClientServerPassword = 5,
    kParamClientServerPassword = 6,
    kParamNoConnectOnStartup = 7,
    kParamVerifySslCertificate = 8,
    kParamTrayWhenMinimized = 9,
    kParamNumberOfLanes = 10,
    kParamLaneSpecial = 11,
    kParamLaneIds = 12,
};

// The deployment setting that names the Rezar transaction host of the defaults.
inline constexpr const char* kDefaultDestinationHostSetting = "DEFAULT_DESTINATION_HOST";
// Used when the deployment names no valid host.
inline constexpr const char* kBuiltInDestinationHost = "localhost";

// Parameters whose values are never shown: failure texts and dumps show "****".
bool IsPasswordParam(uint32_t number);
inline constexpr const char* kMaskedValue = "****";

class CParamSettings {
public:
    CParamSettings();
    virtual ~CParamSettings() = default;
    CParamSettings(const CParamSettings&) = default;
    CParamSettings& operator=(const CParamSettings&) = default;

    void SetDefaults();
    // "1;" and each value closed by ";", in number order.
    std::string Serialize() const;
    // Always leaves the defaults first; false when the text is not of version "1".
    bool Parse(const std::string& text);
    CParamMap GetParamMap() const { return m_Map; }
    // One value, without copying the map.
    std::string GetParamValue(uint32_t number) const { return m_Map.GetValue(number); }
    bool SetParamMap(const CParamMap& map);
    std::string GetVersion() const { return m_Version; }
    // A diagnostic description with the passwords masked.
    std::string Dump() const;

    // Every number 0..12 present, and no value holds the separator ";": only such a
    // set reads back from its positional text form as it was written.
    bool IsFull() const;
    bool HoldsSeparator() const;

private:
    std::string m_Version;
    CParamMap m_Map;
};

// The Rezar host the defaults carry: the deployment's, the same wherever defaults are built.
std::string DefaultDestinationHost();
// Whether a host name passes the rule of the DESTINATION HOST parameter.
bool IsUsableDestinationHost(const std::string& host);

bool ParamMapsEqual(const CParamMap& a, const CParamMap& b);

// The start-up check: false, with a notice, while the stored set is the defaults or
// of another version.
bool CheckParamSettings();
