// One key store, parameter store and TLS credential for the whole program.
#include <gtest/gtest.h>

#include "support/CTestEngineSetup.h"
#include "support/CTestHostSetup.h"

namespace {

CTestEngineSetup* g_Engine = nullptr;
CTestHostSetup* g_Host = nullptr;

class HostEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        g_Engine = new CTestEngineSetup; // first: it names the state folder
        g_Host = new CTestHostSetup;
        ASSERT_TRUE(g_Engine->Ready());
        ASSERT_TRUE(g_Host->Ready());
    }
    void TearDown() override
    {
        delete g_Host;
        delete g_Engine;
    }
};
[[maybe_unused]] testing::Environment* const g_Registered = testing::AddGlobalTestEnvironment(new HostEnvironment);

} // namespace
