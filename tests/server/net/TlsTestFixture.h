#pragma once
// A TLS credential that trusts the test CA, and a host per test.

#include <gtest/gtest.h>

#include "support/CScriptedTlsHost.h"
#include "support/CTestCertificates.h"
#include "server/common/CDeploymentSettings.h"
#include "server/net/CSspiProvider.h"

class TlsLinkFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_DeploymentSettings.Set("CA_FILE", CTestCertificates::Shared().CaFile());
        ASSERT_TRUE(m_Provider.Init());
    }
    void TearDown() override
    {
        m_Provider.Release();
        g_DeploymentSettings.Set("CA_FILE", "");
    }

    CSspiProvider m_Provider;
};
