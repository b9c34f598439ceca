#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "support/CSoakDriver.h"

namespace {

int EnvInt(const char* name, int fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != '\0' ? std::atoi(text) : fallback;
}

// The built program, killed for real, or the server's parts in this process, where
// the sanitizers watch them.
class SoakTest : public ::testing::TestWithParam<bool> {};

// Every fault kind, one restart of each kind and two host outages over a few hundred
// exchanges; KVT_SOAK_EXCHANGES, KVT_SOAK_SEED, KVT_SOAK_LANES, KVT_SOAK_RESTARTS and
// the outage and pause settings make the long run of scripts/soak.sh.
TEST_P(SoakTest, NoMoneyIsLostUnderFaultsAndRestarts)
{
    CSoakOptions options;
    options.m_Exchanges = EnvInt("KVT_SOAK_EXCHANGES", 300);
    options.m_Seed = static_cast<uint64_t>(EnvInt("KVT_SOAK_SEED", 7));
    options.m_Lanes = EnvInt("KVT_SOAK_LANES", 12);
    const int restarts = EnvInt("KVT_SOAK_RESTARTS", 1);
    options.m_OrderlyRestarts = restarts;
    options.m_KillRestarts = restarts;
    // Host outages under load; the long run gives them their real length and the
    // server's own pauses between reversal tries.
    options.m_OutageMs = EnvInt("KVT_SOAK_OUTAGE_MS", 1500);
    options.m_ReversalPauseMs = EnvInt("KVT_SOAK_REVERSAL_PAUSE_MS", 400);
    options.m_ReversalLongestPauseMs = EnvInt("KVT_SOAK_REVERSAL_LONGEST_PAUSE_MS", 3000);
    options.m_DrainLimitMs = EnvInt("KVT_SOAK_DRAIN_MS", options.m_DrainLimitMs);
    if (GetParam())
        options.m_Program = KVT_CORVANTA_PATH;
    CSoakDriver driver(options);
    const CSoakReport report = driver.Run();
    std::printf("%s\n", report.Summary().c_str());
    for (int count : report.m_Faults)
        EXPECT_GT(count, 0) << "a fault kind never came up";
    EXPECT_EQ(report.m_OrderlyRestarts, restarts);
    EXPECT_EQ(report.m_KillRestarts, restarts);
    EXPECT_EQ(report.m_Outages, options.m_OutageMs > 0 ? 2 : 0);
    EXPECT_TRUE(report.Passed()) << report.Summary();
}

INSTANTIATE_TEST_SUITE_P(Soak, SoakTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Program" : "InProcess";
                         });

} // namespace
