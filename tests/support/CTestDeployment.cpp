/*
 * Writes two name=value files and a stored parameter set for a program to start from, and can load
 * the same key texts into this process. DevelopmentKeys is the single source for both sides: Write
 * copies it into keys.conf and takes the parameter store's secret from it, and
 * ApplyDevelopmentKeys sets it in g_DeploymentSettings. Write stops at its first failure, so files
 * already written stay behind when it returns false.
 */
#include "tests/support/CTestDeployment.h"

#include "platform/Files.h"
#include "server/common/CDeploymentSettings.h"
#include "server/config/CParamEntry.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"

std::map<std::string, std::string> CTestDeployment::DevelopmentKeys()
{
    const std::string tripleDes = "DeploymentTestTripleDes-";
    const std::string login = "DeploymentTestLoginKey";
    const std::string service = "DeploymentTestServiceKey";
    // Two mask digits for each character of the text: the 22 characters of the login text get 44.
    // Sizing the mask from the text keeps both in step when a text is changed.
    auto keepAll = [](const std::string& text) { return std::string(text.size() * 2, '0'); };
    return {
        {"TRIPLE_DES_KEY_TEXT", tripleDes}, {"TRIPLE_DES_KEY_MASK", keepAll(tripleDes)},
        {"TRIPLE_DES_KEY_LITERAL", "0123456789"}, {"LOGIN_KEY_TEXT", login},
        {"LOGIN_KEY_MASK", keepAll(login)}, {"SERVICE_KEY_TEXT", service},
        {"SERVICE_KEY_MASK", keepAll(service)}, {"KEY_EVEN_ADDEND", "0"},
        {"KEY_ODD_ADDEND", "0"}, {"KEY_ZERO_REPLACEMENT", "1"},
        {kParamStoreSecretKey, "DeploymentTestParamStoreSecret-SZ7h_m8nbgP6t1"},
    };
}

void CTestDeployment::ApplyDevelopmentKeys()
{
    g_DeploymentSettings.ClearKeys("");
    for (const auto& [name, value] : DevelopmentKeys())
        g_DeploymentSettings.SetKey(name, value);
}

bool CTestDeployment::Write(const std::string& configFolder, const std::string& stateFolder,
                            const std::map<unsigned, std::string>& params,
                            const std::map<std::string, std::string>& settings)
{
    if (!platform::MakeFolder(configFolder) || !platform::MakeFolder(stateFolder))
        return false;
    std::string keys;
    for (const auto& [name, value] : DevelopmentKeys())
        keys += name + "=" + value + "\n";
    std::string conf;
    for (const auto& [name, value] : settings)
        conf += name + "=" + value + "\n";
    if (!platform::WriteFileAtomic(platform::JoinPath(configFolder, "keys.conf"), keys, 0600)
        || !platform::WriteFileAtomic(platform::JoinPath(configFolder, "corvanta.conf"), conf, 0600))
        return false;

    std::map<unsigned, std::string> values = {
        {kParamRezarUserId, "778899"}, {kParamRezarPassword, "4321"}, {kParamNoConnectOnStartup, "Y"}};
    // The caller's values go over the test defaults number by number, so an entry for
    // kParamNoConnectOnStartup replaces the "Y" above.
    for (const auto& [number, value] : params)
        values[number] = value;
    CParamSettings set;
    set.SetDefaults();
    // The map is changed here and handed back by SetParamMap at the end. An unknown number or a
    // refused value ends Write before anything is stored.
    CParamMap map = set.GetParamMap();
    for (const auto& [number, value] : values) {
        CParamEntry* entry = map.Lookup(number);
        if (entry == nullptr || !entry->SetValue(value))
            return false;
    }
    // The program under test reads the stored set with the secret written above.
    const std::string secret = DevelopmentKeys().at(kParamStoreSecretKey);
    // The callback holds its own copy of the secret, so ApplyDevelopmentKeys need not have run in
    // this process.
    CProtectedStore store(stateFolder, {}, [secret](std::string& out) {
        out = secret;
        return true;
    });
    return set.SetParamMap(map) && store.SetParams(set);
}
