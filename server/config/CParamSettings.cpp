/*
 * Builds, writes, reads back and compares the thirteen merchant parameters. One constant table
 * gives each number its key, type, range and default; SetDefaults turns the rows into entries, and
 * Parse starts from those entries and lays the stored values over them. Serialize writes values
 * without their numbers, so position alone links a value to its parameter, which is why IsFull and
 * HoldsSeparator exist as tests for a set about to be written. CheckParamSettings sets the
 * process's stored parameters against freshly built defaults to tell whether setup was done.
 */
#include "server/config/CParamSettings.h"

#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/CTimedMessageBox.h"
#include "server/common/SplitHelpers.h"
#include "server/config/CProtectedStore.h"

namespace {

constexpr const char* kNotSetNotice = "Configuration not Set! - Use Setup | Merchant Parameters";
constexpr const char* kReadProblemNotice = "Problem reading Configuration File - Use Setup | Merchant Parameters";

// The rows must stay in number order: IsUsableDestinationHost uses a parameter number directly as
// the index of its row.
struct ParamRow {
    uint32_t number;
    const char* key;
    const char* type;
    int32_t minimum;
    int32_t maximum;
    // none: the type's own default value
    const char* literalDefault;
};

// The destination host's literal default comes from the deployment (see SetDefaults).
const ParamRow kParamTable[kParamCount] = {
    {kParamNumParms, "NUMPARMS", "NS1", 1, 2, "12"},
    {kParamRezarUserId, "REZAR USER ID", "NS1", 1, 20, nullptr},
    {kParamRezarPassword, "REZAR PASSWORD", "NS1", 1, 20, nullptr},
    {kParamDestinationHost, "DESTINATION HOST", "AN2", 1, 30, ""},
    {kParamDestinationPort, "DESTINATION PORT", "NS1", 1, 5, "50020"},
    {kParamUseClientServerPassword, "USE ZENT CLIENT/SERVER PASSWORD", "YN1", 0, 0, nullptr},
    {kParamClientServerPassword, "ZENT CLIENT/SERVER PASSWORD", "AN2", 0, 12, nullptr},
    {kParamNoConnectOnStartup, "DO NOT CONNECT TO HOST ON STARTUP", "YN1", 0, 0, "N"},
    {kParamVerifySslCertificate, "VERIFY SSL CERTIFICATE", "YN1", 0, 0, "Y"},
    {kParamTrayWhenMinimized, "GO TO SYSTEM TRAY WHEN MINIMIZED", "YN1", 0, 0, "N"},
    {kParamNumberOfLanes, "NUMBER OF LANES", "NS1", 1, 2, "1"},
    {kParamLaneSpecial, "LANE SPECIAL", "AN1", 2, 6, nullptr},
    {kParamLaneIds, "LANE IDS", "AN2", 1, 300, nullptr},
};

} // namespace

bool IsPasswordParam(uint32_t number)
{
    return number == kParamRezarPassword || number == kParamClientServerPassword;
}

// Judges the host by the same type and range that SetDefaults gives the entry, so the two cannot
// drift apart when the row changes.
bool IsUsableDestinationHost(const std::string& host)
{
    const ParamRow& row = kParamTable[kParamDestinationHost];
    return CParamAttributes(row.type, row.minimum, row.maximum).Validate(host);
}

// The deployment's host is used only if it passes the parameter's own rule; otherwise the built-in
// one takes its place.
std::string DefaultDestinationHost()
{
    const std::string host = g_DeploymentSettings.Get(kDefaultDestinationHostSetting, kBuiltInDestinationHost);
    return IsUsableDestinationHost(host) ? host : std::string(kBuiltInDestinationHost);
}

// Leaves the map empty: a new object is not full until SetDefaults, Parse or SetParamMap has run.
CParamSettings::CParamSettings()
    : m_Version(kParamSettingsVersion)
{
}

void CParamSettings::SetDefaults()
{
    m_Version = kParamSettingsVersion;
    // Entries of an earlier set must not survive under numbers the table does not hold.
    m_Map.RemoveAll();
    for (const ParamRow& row : kParamTable) {
        const CParamAttributes attributes(row.type, row.minimum, row.maximum);
        std::string value;
        // Tested before the literal, because this row has a literal too and would otherwise take
        // it instead of the deployment's host.
        if (row.number == kParamDestinationHost)
            value = DefaultDestinationHost();
        else if (row.literalDefault != nullptr)
            value = row.literalDefault;
        else
            value = attributes.DefaultValue();
        m_Map.SetAt(row.number, CParamEntry(attributes, row.key, value));
    }
}

std::string CParamSettings::Serialize() const
{
    std::string text = std::string(kParamSettingsVersion) + ";";
    // An absent number is skipped without a placeholder, so all later values move one place
    // forward. Without number 3, for instance, the port would be read back as the host.
    for (uint32_t n = kFirstParam; n <= kLastParam; ++n) {
        if (const CParamEntry* entry = m_Map.Lookup(n))
            text += entry->GetValue() + ";";
    }
    return text;
}

bool CParamSettings::Parse(const std::string& text)
{
    CIndexedMap tokens;
    SplitIndexed(';', text, tokens);
    // Done before the version test, so a refused text leaves a complete default set, and each
    // Lookup in the loop below finds an entry to fill.
    SetDefaults();
    if (LookupIndexed(tokens, 1) != kParamSettingsVersion)
        return false;
    // Token 1 is the version, so parameter n is token n + 2: number 0 is token 2 and number 12 is
    // token 14.
    for (uint32_t n = kFirstParam; n <= kLastParam; ++n) {
        // An invalid value is dropped; the entry keeps its default.
        if (CParamEntry* entry = m_Map.Lookup(n))
            entry->SetValue(LookupIndexed(tokens, n + 2));
    }
    return true;
}

// Replaces the entries only. The version stays as it was, and neither completeness nor separators
// are tested here.
bool CParamSettings::SetParamMap(const CParamMap& map)
{
    m_Map.RemoveAll();
    for (const auto& [number, entry] : map)
        m_Map.SetAt(number, entry);
    return true;
}

bool CParamSettings::IsFull() const
{
    for (uint32_t n = kFirstParam; n <= kLastParam; ++n)
        if (m_Map.Lookup(n) == nullptr)
            return false;
    return true;
}

bool CParamSettings::HoldsSeparator() const
{
    for (const auto& [number, entry] : m_Map)
        if (entry.GetValue().find(';') != std::string::npos)
            return true;
    return false;
}

std::string CParamSettings::Dump() const
{
    std::string text = "Param Settings:\n";
    text += std::string("Ver=") + kParamSettingsVersion + "\n";
    for (uint32_t n = kFirstParam; n <= kLastParam; ++n) {
        const CParamEntry* entry = m_Map.Lookup(n);
        if (entry == nullptr)
            continue;
        const CParamAttributes& a = entry->GetAttributes();
        // The mask is chosen by number, not by key or type, so a new password parameter must be
        // added to IsPasswordParam to stay out of this text.
        text += "No." + std::to_string(n) + " " + entry->GetName() + "." + a.GetType() + "." +
                std::to_string(a.GetMinimum()) + "." + std::to_string(a.GetMaximum()) + "." +
                (IsPasswordParam(n) ? std::string(kMaskedValue) : entry->GetValue()) + "\n";
    }
    return text;
}

// With equal counts, finding each number of a in b proves that both hold the same numbers, so b
// needs no second pass.
bool ParamMapsEqual(const CParamMap& a, const CParamMap& b)
{
    if (a.GetCount() != b.GetCount())
        return false;
    for (const auto& [number, entry] : a) {
        const CParamEntry* other = b.Lookup(number);
        if (other == nullptr)
            return false;
        const CParamAttributes& x = entry.GetAttributes();
        const CParamAttributes& y = other->GetAttributes();
        if (x.GetType() != y.GetType() || x.GetMinimum() != y.GetMinimum() || x.GetMaximum() != y.GetMaximum() ||
            x.IsLimited() != y.IsLimited() || entry.GetName() != other->GetName() ||
            entry.GetValue() != other->GetValue())
            return false;
    }
    return true;
}

bool CheckParamSettings()
{
    // When started as a service, the notices below are shown in their quiet form.
    const bool quiet = g_RunMode.StartedAsService();
    CParamSettings defaults;
    defaults.SetDefaults();
    const CParamSettings stored = g_ProtectedStore.GetParams();
    // An untouched installation is recognised by equality with the defaults. These include the
    // deployment's host, so both sides must be built from the same deployment setting.
    if (ParamMapsEqual(defaults.GetParamMap(), stored.GetParamMap()) && defaults.GetVersion() == stored.GetVersion()) {
        ShowTimedNotice(kNotSetNotice, true, quiet, 0);
        return false;
    }
    if (g_ProtectedStore.GetParams().GetVersion() == defaults.GetVersion())
        return true;
    ShowTimedNotice(kReadProblemNotice, true, quiet, 0);
    return false;
}
