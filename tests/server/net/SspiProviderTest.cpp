/*
 * Checks that the CA_FILE setting decides whether CSspiProvider starts, and that a credential is
 * there after a successful Init and gone after Release.
 */
#include <gtest/gtest.h>

#include "server/common/CDeploymentSettings.h"
#include "server/net/CSspiProvider.h"
#include "support/CTestCertificates.h"

namespace {

class SspiProviderTest : public ::testing::Test {
protected:
    // The settings are global, so a path left here would reach the tests that follow.
    void TearDown() override { g_DeploymentSettings.Set("CA_FILE", ""); }
};

TEST_F(SspiProviderTest, CaFileDecidesWhetherTheCredentialStarts)
{
    const struct {
        const char* name;
        std::string caFile;
        bool starts;
    } cases[] = {
        {"system store only", "", true},
        {"test CA", CTestCertificates::Shared().CaFile(), true},
        // A named file that cannot be read must not quietly fall back to fewer roots.
        {"missing file", "/nonexistent/ca.pem", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        g_DeploymentSettings.Set("CA_FILE", c.caFile);
        CSspiProvider provider;
        EXPECT_EQ(provider.Init(), c.starts);
        EXPECT_EQ(provider.GetCredential() != nullptr, c.starts);
        EXPECT_TRUE(provider.Release());
        EXPECT_EQ(provider.GetCredential(), nullptr);
        // Release must succeed when repeated, and also after an Init that failed.
        EXPECT_TRUE(provider.Release());
    }
}

} // namespace
