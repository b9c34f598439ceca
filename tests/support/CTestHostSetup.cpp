/*
 * Prepares process-wide settings, the parameter store and the TLS provider for exchanges with a
 * test host. The constructor sets the state folder, CA file and store secret before it starts the
 * provider, and only that last step can make the object ready. The static setters work on the
 * shared store and need no object.
 */
#include "tests/support/CTestHostSetup.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "server/common/CDeploymentSettings.h"
#include "server/config/CParamEntry.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "shell/ProcessObjects.h"
#include "server/net/CSspiProvider.h"
#include "tests/support/CTestCertificates.h"

namespace fs = std::filesystem;

CTestHostSetup::CTestHostSetup()
{
    if (std::getenv("KVT_STATE_DIR") == nullptr) {
        std::string folder = (fs::temp_directory_path() / "kvthostXXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr)
            return;
        // Being non-empty also tells the destructor that the folder and the variable are this
        // object's to remove.
        m_Folder = folder;
        ::setenv("KVT_STATE_DIR", (m_Folder + "/state").c_str(), 1);
    }
    g_DeploymentSettings.Set("CA_FILE", CTestCertificates::Shared().CaFile());
    // The parameter store keeps nothing without its secret.
    std::string secret;
    // A secret that is already set is kept.
    if (!g_DeploymentSettings.GetKey(kParamStoreSecretKey, secret))
        g_DeploymentSettings.SetKey(kParamStoreSecretKey, "HostTestParamStoreSecret-0mJ2xQ");
    m_Ready = g_SspiProvider.Init();
}

CTestHostSetup::~CTestHostSetup()
{
    g_ServerContext.m_Cancel.Reset();
    g_SspiProvider.Release();
    g_DeploymentSettings.Set("CA_FILE", "");
    if (!m_Folder.empty()) {
        ::unsetenv("KVT_STATE_DIR");
        // With an error code a failed removal does not throw out of the destructor.
        std::error_code ec;
        fs::remove_all(m_Folder, ec);
    }
}

bool CTestHostSetup::SetParam(unsigned number, const std::string& value)
{
    // Changes one value in a copy of the whole set and stores the set again; an unknown number or
    // refused value returns before anything is stored.
    CParamSettings settings = g_ProtectedStore.GetParams();
    if (!settings.IsFull())
        settings.SetDefaults();
    CParamMap map = settings.GetParamMap();
    CParamEntry* entry = map.Lookup(number);
    if (entry == nullptr || !entry->SetValue(value))
        return false;
    return settings.SetParamMap(map) && g_ProtectedStore.SetParams(settings);
}

bool CTestHostSetup::PointAt(const std::string& host, int port, const std::string& noConnect,
                             const std::string& verify)
{
    // Each value is stored on its own, so a refusal stops the chain but leaves the earlier ones in
    // place.
    return SetParam(kParamDestinationHost, host) && SetParam(kParamDestinationPort, std::to_string(port))
        && SetParam(kParamNoConnectOnStartup, noConnect) && SetParam(kParamVerifySslCertificate, verify);
}
