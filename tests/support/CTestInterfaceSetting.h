#pragma once
// What a test of the interface controller sets around it: the server's test
// environment, a scripted Rezar host that never replies and merchant parameters
// pointing at it (it is tried at the start-up), an OLMS that never answers (the download fails at once on loopback), any
// free port for the lanes with a short grace period, and the interactive run mode.
// Restore puts everything back.

#include <string>

#include "server/config/CParamSettings.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTestHostSetup.h"

class CTestInterfaceSetting {
public:
    CTestInterfaceSetting();
    // The reason in *error when something could not be set.
    bool Apply(std::string* error);
    void Restore();
    CScriptedTlsHost& Host() { return m_Host; }

private:
    CTestHostSetup m_HostSetup;
    CScriptedTlsHost m_Host;
    CParamSettings m_SavedParams;
};
