// The built program under what a hostile peer on the lanes' network can do without any
// key: while each load runs, a well-behaved lane still logs in and has its Sale
// answered, and the server's threads, descriptors and memory stay under their bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <cstring>
#include <functional>
#include <sstream>
#include <utility>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/clients/CClientTcpServer.h"
#include "server/host/CRezarProcessor.h"
#include "server/config/CParamSettings.h"
#include "tests/support/CLaneAttack.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestDeployment.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestProgram.h"

namespace fs = std::filesystem;

namespace {

const std::string kFS = "\x1C";
const std::string kApprovedSale = "\x02" "901\x1c" "x\x1c" "0\x1c" "A1:R1\x1c" "2550\x1c" "1230\x03";

// The bounds the server keeps whatever a peer does: its connection threads are the
// admitted lanes and twice the waiting budget, its exchange threads the exchanges in
// flight; each holds at most a few descriptors; the rest is the fixed part.
constexpr int kFixedThreads = 40;
constexpr int kFixedDescriptors = 80;
constexpr int kDescriptorsPerConnection = 3;
constexpr int kDescriptorsPerExchange = 3;
constexpr int kConnectionThreads = CClientTcpServer::kMaxConnections + 2 * CClientTcpServer::kWaitingBudget;
constexpr int kExchanges = CRezarProcessor::kMaxExchangesInFlight;
constexpr int kThreadBound = kConnectionThreads + kExchanges + kFixedThreads;
constexpr int kDescriptorBound =
    kDescriptorsPerConnection * kConnectionThreads + kDescriptorsPerExchange * kExchanges + kFixedDescriptors;
constexpr long kMemoryBoundKb = 160 * 1024;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// A sanitizer's shadow memory and quarantine count in the program's size.
constexpr bool kMemoryBounded = false;
#else
constexpr bool kMemoryBounded = true;
#endif

std::string SaleText()
{
    return "TStream=Transaction" + kFS + "MerchantID=123456" + kFS + "TerminalID=07" + kFS + "OperatorID=12" + kFS +
           "TranType=PrePaid" + kFS + "TranCode=Sale" + kFS + "InvoiceNo=1" + kFS + "RefNo=1" + kFS +
           "AcctNo=6000111122223333" + kFS + "ExpDate=1229" + kFS + "Purchase=10.00";
}

// The highest threads, open descriptors and resident memory seen in /proc/<pid>.
struct CPeaks {
    std::atomic<int> threads{0};
    std::atomic<int> descriptors{0};
    std::atomic<long> memoryKb{0};
};

long StatusField(const std::string& status, const std::string& name)
{
    const size_t at = status.find("\n" + name + ":");
    return at == std::string::npos ? 0 : std::atol(status.c_str() + at + name.size() + 2);
}

void Sample(pid_t pid, CPeaks& peaks)
{
    std::string status;
    const std::string proc = "/proc/" + std::to_string(pid);
    if (platform::ReadWholeFile(proc + "/status", status) != platform::ReadResult::Ok)
        return;
    int descriptors = 0;
    std::error_code error;
    for (fs::directory_iterator it(proc + "/fd", error), end; !error && it != end; it.increment(error))
        ++descriptors;
    auto raise = [](auto& peak, auto value) {
        for (auto seen = peak.load(); value > seen && !peak.compare_exchange_weak(seen, value);)
            ;
    };
    raise(peaks.threads, static_cast<int>(StatusField(status, "Threads")));
    raise(peaks.descriptors, descriptors);
    raise(peaks.memoryKb, StatusField(status, "VmRSS"));
}

// "Max open files" of /proc/<pid>/limits: the soft and the hard limit.
std::pair<std::string, std::string> OpenFileLimits(pid_t pid)
{
    std::string limits;
    platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/limits", limits);
    const size_t at = limits.find("Max open files");
    if (at == std::string::npos)
        return {};
    std::istringstream line(limits.substr(at + std::strlen("Max open files")));
    std::string soft, hard;
    line >> soft >> hard;
    return {soft, hard};
}

struct AttackCase {
    const char* name;
    int hostDelayMs;
    std::function<CLaneAttack::Figures(CLaneAttack&)> load;
    // The most the traffic log may grow while the load runs; 0: not looked at.
    long logGrowthBound = 0;
};

long LogBytes(const std::string& work)
{
    long bytes = 0;
    std::error_code error;
    for (fs::directory_iterator it(work + "/QUORVEL_LOGS", error), end; !error && it != end; it.increment(error))
        bytes += static_cast<long>(fs::file_size(it->path(), error));
    return bytes;
}

void PrintTo(const AttackCase& c, std::ostream* out)
{
    *out << c.name;
}

class LaneAttack : public testing::TestWithParam<AttackCase> {};

TEST_P(LaneAttack, AWellBehavedLaneIsServedAndTheServerStaysBounded)
{
    const AttackCase& c = GetParam();
    CTempFolder temp("kvtattack");
    const std::string work = temp.Path();
    CTestDeployment::ApplyDevelopmentKeys();
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(CScriptedTlsHost::ReplyAfter(kApprovedSale, c.hostDelayMs)));
    ASSERT_TRUE(CTestDeployment::Write(work + "/config", work + "/state",
                                       {{kParamDestinationHost, "localhost"},
                                        {kParamDestinationPort, std::to_string(host.Port())},
                                        {kParamVerifySslCertificate, "Y"}},
                                       {{"CA_FILE", CTestCertificates::Shared().CaFile()}}));
    CLaneAttack::RaiseOpenFileLimit();
    CTestProgram program(KVT_CORVANTA_PATH, work);
    // The common default, which the server must lift for itself.
    program.SetSoftOpenFileLimit(1024);
    program.SetTestSettings(CTestProgram::QuickLaneSettings());
    ASSERT_TRUE(program.Launch({"/started_as_service"}, work + "/config", work + "/state"));
    ASSERT_TRUE(program.WaitForLog("Interfaces initialized successfully.", 20000)) << program.Errors();
    // The port the kernel picked for the lanes.
    const unsigned short port = program.ServedLanePort(1);
    ASSERT_NE(port, 0) << program.Errors();
    const auto [soft, hard] = OpenFileLimits(program.Pid());
    EXPECT_EQ(soft, hard) << "the soft open-file limit was not lifted";

    // Let the start-up lines reach the file first.
    platform::SleepMs(500);
    const long logBefore = LogBytes(work);
    std::atomic<bool> stop{false};
    CPeaks peaks;
    std::thread sampler([&] {
        while (!stop.load()) {
            Sample(program.Pid(), peaks);
            platform::SleepMs(50);
        }
    });
    CLaneAttack attack(port, &stop);
    CLaneAttack::Figures figures;
    std::thread load([&] { figures = c.load(attack); });
    // Let the load take hold first.
    platform::SleepMs(2000);

    CTestLane lane;
    const uint64_t start = platform::TickCount();
    const bool connected = lane.Connect(port);
    const bool loggedIn = connected && lane.LogIn("", 15000);
    const uint64_t loggedInAt = platform::TickCount();
    std::string status;
    if (loggedIn && lane.Send(lane.EncryptedRequest("Good", SaleText()))) {
        const std::string ack = lane.Socket().NextFrame(15000);
        const CLaneFrame answer = lane.NextFrame(30000);
        if (ack.find("Queued:") != std::string::npos && answer.flag == '2')
            status = CTestLane::Element(lane.DecryptResponse(answer), "CmdStatus");
    }
    const uint64_t answeredAt = platform::TickCount();
    // The server must still be under the load while the lane is served.
    Sample(program.Pid(), peaks);
    stop = true;
    load.join();
    sampler.join();

    // The log's writer gathers for a moment before each pass.
    platform::SleepMs(500);
    const long logGrowth = LogBytes(work) - logBefore;
    ASSERT_TRUE(figures.error.empty()) << figures.error;
    if (c.logGrowthBound > 0) {
        EXPECT_GT(figures.opened, 1000) << "the load did not run";
        EXPECT_LE(logGrowth, c.logGrowthBound);
    }
    EXPECT_TRUE(loggedIn) << lane.Error();
    EXPECT_EQ(status, "Approved");
    EXPECT_LE(peaks.threads.load(), kThreadBound);
    EXPECT_LE(peaks.descriptors.load(), kDescriptorBound);
    if (kMemoryBounded) {
        EXPECT_LE(peaks.memoryKb.load(), kMemoryBoundKb);
    }
    std::printf("[ figures  ] %s: login %llu ms, Sale answered %llu ms after it (host delay %d ms); peaks: "
                "%d threads, %d descriptors, %ld MB; log grew %ld bytes; load: opened %ld, closed by the "
                "server %ld, acknowledged %ld, answers %ld, other %ld\n",
                c.name, static_cast<unsigned long long>(loggedInAt - start),
                static_cast<unsigned long long>(answeredAt - loggedInAt), c.hostDelayMs, peaks.threads.load(),
                peaks.descriptors.load(), peaks.memoryKb.load() / 1024, logGrowth, figures.opened, figures.closedByServer,
                figures.acknowledged, figures.answers, figures.refusals);

    ASSERT_TRUE(program.Signal(SIGTERM));
    EXPECT_EQ(program.WaitForExit(60000), 0);
}

std::vector<std::string> Sources(int count)
{
    std::vector<std::string> sources;
    for (int i = 0; i < count; ++i)
        sources.push_back("127.0.0." + std::to_string(2 + i));
    return sources;
}

INSTANTIATE_TEST_SUITE_P(
    Loads, LaneAttack,
    testing::Values(
        // 600 sockets that never send, opened again as they close: from one address,
        // and spread over forty.
        AttackCase{"IdleFromOneAddress", 0, [](CLaneAttack& a) { return a.IdleConnections(600, 60, Sources(1)); }},
        AttackCase{"IdleFromFortyAddresses", 0,
                   [](CLaneAttack& a) { return a.IdleConnections(600, 60, Sources(40)); }},
        // A logged-in lane sends 2,000 Balance requests in one write to a slow host.
        AttackCase{"RequestBurstAgainstASlowHost", 1000,
                   [](CLaneAttack& a) { return a.RequestBurst(2000, 60, "127.0.0.2"); }},
        // Ten such lanes: more requests outstanding than exchanges may be in flight.
        AttackCase{"TenBurstsAgainstASlowHost", 1000,
                   [](CLaneAttack& a) {
                       std::vector<CLaneAttack::Figures> each(10);
                       std::vector<std::thread> lanes;
                       for (size_t i = 0; i < each.size(); ++i)
                           lanes.emplace_back([&a, &each, i] {
                               each[i] = a.RequestBurst(200, 60, "127.0.0." + std::to_string(10 + i));
                           });
                       for (auto& t : lanes)
                           t.join();
                       CLaneAttack::Figures all;
                       for (const auto& f : each) {
                           if (all.error.empty())
                               all.error = f.error;
                           all.opened += f.opened;
                           all.acknowledged += f.acknowledged;
                           all.answers += f.answers;
                           all.refusals += f.refusals;
                       }
                       return all;
                   }},
        // One-byte connection attempts: the log keeps a few of them and a count.
        AttackCase{"OneByteFlood", 0, [](CLaneAttack& a) { return a.OneByteFlood(100000, 60, "127.0.0.2"); },
                   64 * 1024}),
    [](const testing::TestParamInfo<AttackCase>& info) { return std::string(info.param.name); });

} // namespace
