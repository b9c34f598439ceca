/*
 * Puts the process-wide settings and stores into the state a parameter download needs, and takes
 * them back down on destruction. One key table feeds both the live settings and the keys file
 * text, so the two agree. Because the state is global, two of these objects alive at once would
 * disturb each other.
 */
#include "CTestOlmsSetup.h"

#include <utility>

#include "server/common/CDeploymentSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"

namespace {

// Test values only; each mask byte 00 keeps its character.
const std::pair<const char*, const char*> kKeys[] = {
    {"TRIPLE_DES_KEY_TEXT", "Olms-Test-3DES"},
    {"TRIPLE_DES_KEY_MASK", "0000000000000000000000000000"},
    {"TRIPLE_DES_KEY_LITERAL", "0123456789"},
    {"LOGIN_KEY_TEXT", "Olms-Test-Login"},
    {"LOGIN_KEY_MASK", "000000000000000000000000000000"},
    {"SERVICE_KEY_TEXT", "Olms-Test-Service"},
    {"SERVICE_KEY_MASK", "0000000000000000000000000000000000"},
    {"KEY_EVEN_ADDEND", "3"},
    {"KEY_ODD_ADDEND", "5"},
    {"KEY_ZERO_REPLACEMENT", "7"},
    {kParamStoreSecretKey, "OlmsTestParamStoreSecret-LmJKz_HzS9"},
};

// The names PointAt sets; one added there belongs here too, or its value would outlast the test.
const char* const kOlmsSettings[] = {"OLMS_PRIMARY_HOST", "OLMS_SECONDARY_HOST", "OLMS_PORT"};

} // namespace

CTestOlmsSetup::CTestOlmsSetup()
{
    // Without the test host no keys are applied, and m_Ready stays false.
    if (!m_Host.Ready())
        return;
    ApplyKeys();
    m_Ready = g_CryptoKeyStore.Start() && g_ProtectedStore.LoadParams();
}

CTestOlmsSetup::~CTestOlmsSetup()
{
    // This also runs after a constructor that returned early. m_Host is destroyed after this body,
    // so the test host outlasts the stores' teardown.
    g_CryptoKeyStore.Stop();
    g_DeploymentSettings.ClearKeys("key settings not loaded");
    for (const char* name : kOlmsSettings)
        g_DeploymentSettings.Set(name, "");
}

void CTestOlmsSetup::ApplyKeys()
{
    g_DeploymentSettings.ClearKeys("");
    for (const auto& [name, value] : kKeys)
        g_DeploymentSettings.SetKey(name, value);
}

void CTestOlmsSetup::PointAt(const std::string& primary, const std::string& secondary, int port)
{
    g_DeploymentSettings.Set("OLMS_PRIMARY_HOST", primary);
    g_DeploymentSettings.Set("OLMS_SECONDARY_HOST", secondary);
    g_DeploymentSettings.Set("OLMS_PORT", std::to_string(port));
}

std::string CTestOlmsSetup::KeysFileText()
{
    std::string text;
    // Gives lines such as "KEY_EVEN_ADDEND=3", in table order.
    for (const auto& [name, value] : kKeys)
        text += std::string(name) + "=" + value + "\n";
    return text;
}
