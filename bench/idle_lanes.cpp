// 200 lanes logged in and idle for 30 s: what the POS server costs in CPU and memory
// while nothing happens. The lanes are plain sockets on the benchmark's own thread,
// so the process's CPU time is the server's.

#include <benchmark/benchmark.h>

#include <fstream>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <vector>

#include "platform/Clock.h"
#include "server/clients/CClientTcpServer.h"
#include "server/reversal/CExchangeOwner.h"
#include "shell/ProcessObjects.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestServerEnvironment.h"

namespace {

// RUSAGE_SELF adds up every thread of the process, user plus system; 1 s and 500000 us come out as
// 1.5.
double CpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The kernel gives VmRSS in kB, so 51200 becomes 50 MiB; stod skips the leading blanks and stops
// at the unit. Without such a line the result is 0.
double RssMiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

void BM_IdleLanes(benchmark::State& state)
{
    const int lanes = static_cast<int>(state.range(0));
    const int idleSeconds = static_cast<int>(state.range(1));
    if (!CTestServerEnvironment::Start()) {
        state.SkipWithError(CTestServerEnvironment::Error().c_str());
        return;
    }
    CClientServerLimits limits;
    // Port 0 lets the system pick a free port, which the lanes then get from ListeningPort().
    limits.m_Port = 0;
    limits.m_BindAddress = "127.0.0.1";
    CClientTcpServer server(g_ServerContext, g_ExchangeOwner, limits);
    if (server.Start() != 0) {
        state.SkipWithError("server does not start");
        return;
    }
    // Declared after the server, so an early return destroys the lanes before it.
    std::vector<std::unique_ptr<CTestLane>> connected;
    for (int i = 0; i < lanes; ++i) {
        auto lane = std::make_unique<CTestLane>();
        if (!lane->Connect(server.ListeningPort()) || !lane->LogIn()) {
            state.SkipWithError(("lane does not log in: " + lane->Error()).c_str());
            return;
        }
        connected.push_back(std::move(lane));
    }
    double cpuPercent = 0, rss = 0;
    for (auto _ : state) {
        const double cpuStart = CpuSeconds();
        const uint64_t wallStart = platform::TickCount();
        platform::SleepMs(static_cast<unsigned>(idleSeconds) * 1000);
        // The measured time is the divisor because a sleep can overrun; 0.3 CPU seconds over 30 s
        // give 1 % of one core.
        const double wall = (platform::TickCount() - wallStart) / 1000.0;
        cpuPercent = 100.0 * (CpuSeconds() - cpuStart) / wall;
        rss = RssMiB();
    }
    state.counters["server_cpu_percent_of_core"] = cpuPercent;
    state.counters["rss_mib"] = rss;
    // Read before the lanes are cleared, or the count could already be falling.
    state.counters["live_connections"] = server.ConnectionCount();
    connected.clear();
}

// The run without lanes is the baseline, but it comes second in the same process, so its memory
// can include what the first run left allocated.
BENCHMARK(BM_IdleLanes)->Args({200, 30})->Args({0, 10})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
