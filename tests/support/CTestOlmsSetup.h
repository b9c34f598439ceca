#pragma once
// What a parameter download needs around it in tests: the test host setup (state
// folder, TLS credential trusting the test CA), key settings of its own, a started
// key store, the parameter store loaded (the defaults on a fresh folder), and the
// deployment settings pointing at a test OLMS. Undone by the destructor.

#include <string>

#include "CTestHostSetup.h"

class CTestOlmsSetup {
public:
    CTestOlmsSetup();
    ~CTestOlmsSetup();
    CTestOlmsSetup(const CTestOlmsSetup&) = delete;
    CTestOlmsSetup& operator=(const CTestOlmsSetup&) = delete;

    bool Ready() const { return m_Ready; }
    static void PointAt(const std::string& primary, const std::string& secondary, int port);
    // The key settings of these tests into g_DeploymentSettings.
    static void ApplyKeys();
    // The same key settings as the lines of a keys file.
    static std::string KeysFileText();

private:
    CTestHostSetup m_Host;
    bool m_Ready = false;
};
