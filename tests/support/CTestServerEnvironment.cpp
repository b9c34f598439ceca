/*
 * Gives the test process one throwaway home: a temporary folder with log and state folders,
 * entered as the current folder, then loaded stores and a running key store. Start works in a
 * fixed order, a failing step returns through Fail with its reason, and g_Started is set only
 * after the last one, so later calls return at once. An exit handler stops the logger and key
 * store and removes the folder. The log readers use the same folder, so Start has to come first.
 */
#include "tests/support/CTestServerEnvironment.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "server/common/CDeploymentSettings.h"
#include "server/config/CParamSettings.h"
#include "server/config/CProtectedStore.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/log/CTrafficLog.h"
#include "tests/support/CTestDeployment.h"
#include "tests/support/CTestHostSetup.h"
#include "tests/support/WaitUntil.h"

namespace fs = std::filesystem;

namespace {

std::mutex g_Lock;
bool g_Started = false;
std::string g_Error;
std::string g_WorkFolder;

// The private folders go with the process; the logger is stopped first so that its
// writer no longer holds a file in them.
void RemoveWorkFolder()
{
    GetTrafficLog().Stop(2000);
    g_CryptoKeyStore.Stop();
    std::error_code ec;
    fs::remove_all(g_WorkFolder, ec);
}

bool Fail(const std::string& why)
{
    g_Error = why;
    return false;
}

} // namespace

bool CTestServerEnvironment::Start()
{
    std::lock_guard<std::mutex> guard(g_Lock);
    if (g_Started)
        return true;
    // mkdtemp replaces the six X in place, so it needs the string's own writable buffer.
    std::string folder = (fs::temp_directory_path() / "kvtlanesXXXXXX").string();
    if (!::mkdtemp(folder.data()))
        return Fail("no temporary folder");
    g_WorkFolder = folder;
    // Registered as soon as the folder exists, so a failure in a later step still leads to its
    // removal at exit.
    std::atexit(RemoveWorkFolder);
    std::error_code ec;
    fs::create_directories(folder + "/" + kLogFolder, ec);
    fs::create_directories(folder + "/state", ec);
    if (ec || ::chdir(folder.c_str()) != 0)
        return Fail("cannot prepare the working folder " + folder);
    ::setenv("KVT_STATE_DIR", (folder + "/state").c_str(), 1);

    CTestDeployment::ApplyDevelopmentKeys();
    if (!g_ProtectedStore.LoadParams())
        return Fail("parameter store does not load");
    if (!g_ProtectedStore.LoadInstallationRandom())
        return Fail("installation random value not established");
    if (!g_CryptoKeyStore.Start())
        return Fail("crypto key store does not start");
    g_Started = true;
    return true;
}

const std::string& CTestServerEnvironment::Error()
{
    return g_Error;
}

bool CTestServerEnvironment::SetClientPassword(bool use, const std::string& password)
{
    // The password is passed on even when use is false, but not when setting the flag fails.
    return CTestHostSetup::SetParam(kParamUseClientServerPassword, use ? "Y" : "N") &&
           CTestHostSetup::SetParam(kParamClientServerPassword, password);
}

std::string CTestServerEnvironment::LogText()
{
    std::vector<std::string> names;
    std::error_code ec;
    // With the error code a missing folder gives an empty text, not an exception.
    for (const auto& entry : fs::directory_iterator(g_WorkFolder + "/" + kLogFolder, ec))
        names.push_back(entry.path().string());
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string& name : names) {
        std::ifstream in(name, std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        text += content.str();
    }
    return text;
}

bool CTestServerEnvironment::WaitForLog(const std::string& text, int timeoutMs)
{
    return WaitUntil([&] { return LogText().find(text) != std::string::npos; }, timeoutMs);
}
