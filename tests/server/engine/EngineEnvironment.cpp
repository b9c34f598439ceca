/*
 * Starts one engine setup for the whole test program and lends it out by reference, so tests share
 * its started stores.
 */
#include "EngineTestData.h"

#include <gtest/gtest.h>

namespace {

CTestEngineSetup* g_Setup = nullptr;

class EngineEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        g_Setup = new CTestEngineSetup;
        ASSERT_TRUE(g_Setup->Ready()) << "key store or parameter store did not start";
    }
    void TearDown() override
    {
        delete g_Setup;
        g_Setup = nullptr;
    }
};

// GoogleTest takes ownership and deletes the environment, so nothing here may.
[[maybe_unused]] testing::Environment* const g_Registered =
    testing::AddGlobalTestEnvironment(new EngineEnvironment);

} // namespace

// Valid only between SetUp and TearDown; outside them the pointer is null and must not be
// dereferenced.
const CTestEngineSetup& EngineSetup()
{
    return *g_Setup;
}

void RezarCredentialsFixture::SetUp()
{
    ASSERT_TRUE(CTestEngineSetup::SetRezarCredentials(CTestEngineSetup::kRezarUser,
                                                      CTestEngineSetup::kRezarPassword));
}

void RezarCredentialsFixture::SetCredentials(const std::string& user, const std::string& password)
{
    ASSERT_TRUE(CTestEngineSetup::SetRezarCredentials(user, password));
}
