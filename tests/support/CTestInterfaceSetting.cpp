/*
 * Builds the surroundings of an interface controller test in process-wide objects and puts them
 * back afterwards. Apply works in steps and stops at the first that fails, with the reason in
 * *error. The scripted host is not stopped by Restore; it lives as long as the object.
 */
#include "tests/support/CTestInterfaceSetting.h"

#include "server/common/CDeploymentSettings.h"
#include "server/common/CRunMode.h"
#include "server/common/CTestSettings.h"
#include "shell/ProcessObjects.h"
#include "server/config/CProtectedStore.h"
#include "server/host/CRezarExchange.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestOlmsSetup.h"
#include "tests/support/CTestProgram.h"
#include "tests/support/CTestServerEnvironment.h"

CTestInterfaceSetting::CTestInterfaceSetting() : m_Host(CTestCertificates::Shared().Valid()) {}

bool CTestInterfaceSetting::Apply(std::string* error)
{
    if (!CTestServerEnvironment::Start()) {
        *error = CTestServerEnvironment::Error();
        return false;
    }
    if (!m_HostSetup.Ready() || !m_Host.Start(CScriptedTlsHost::NeverReply())) {
        *error = "the scripted Rezar host did not start";
        return false;
    }
    // Taken before PointAt overwrites the parameters, as Restore writes this copy back.
    m_SavedParams = g_ProtectedStore.GetParams();
    // The port is known only once the host has started. "N" lets the start-up connect to it.
    if (!CTestHostSetup::PointAt("localhost", m_Host.Port(), "N")) {
        *error = "the parameters refused the host";
        return false;
    }
    // With nothing listening on the port, a connection is refused at once instead of running into
    // a timeout.
    CTestOlmsSetup::PointAt("localhost", "localhost", CTestProgram::ClosedLoopbackPort());
    // Any free port: the lanes read it from the server.
    g_TestSettings.Set(kTestClientPort, "0");
    g_TestSettings.Set(kTestClientGraceMs, "100");
    if (!g_RunMode.SetFromCommandLine("")) {
        *error = "the run mode was not set";
        return false;
    }
    return true;
}

void CTestInterfaceSetting::Restore()
{
    for (const char* name : {kTestClientPort, kTestClientGraceMs})
        g_TestSettings.Set(name, "");
    for (const char* name : {"OLMS_PRIMARY_HOST", "OLMS_SECONDARY_HOST", "OLMS_PORT"})
        g_DeploymentSettings.Set(name, "");
    g_ProtectedStore.SetParams(m_SavedParams);
    g_RunMode.SetFromCommandLine("");
    // Cancel state and reply timeout are not set by Apply; they are cleared here in case a test
    // run changed them.
    g_ServerContext.m_Cancel.Reset();
    g_ServerContext.m_ReplyTimeoutMs = 0;
}
