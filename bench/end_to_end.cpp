// 200 lanes against the built corvanta program and a scripted Rezar host that answers
// at once, all on loopback: each lane sends a Sale, waits for its answer and sends the
// next, for 60 s (KVT_BENCH_SECONDS shortens the run). Reports answered requests per
// second, the server process's CPU per request, the TLS handshakes per request (full
// and resumed, as the host saw them), the send-to-answer p50 and p99, and any request
// left unanswered or reversed. The server runs as its own process so that its CPU
// time is its own; lanes and host share this process. Each run goes once with the
// wake-ups that send an answer as soon as it is ready and once without them (the
// plain 1 s quiet-line and 50 ms pass cadence), and first measures the server's CPU
// while the logged-in lanes sit idle.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/config/CParamSettings.h"
#include "server/queue/CTransactionTable.h"
#include "shell/ui/RunServerApplication.h"
#include "tests/support/CScriptedTlsHost.h"
#include "tests/support/CTempFolder.h"
#include "tests/support/CTestCertificates.h"
#include "tests/support/CTestDeployment.h"
#include "tests/support/CTestLane.h"
#include "tests/support/CTestProgram.h"

namespace {

// Run as the server without wake-ups: this program again, with the flag first.
const char* const kServeWithoutWakeups = "--serve-without-wakeups";
constexpr int kIdleSeconds = 5;

const std::string kFS = "\x1C";
const std::string kApprovedSale = "\x02" "901\x1c" "x\x1c" "0\x1c" "A1:R1\x1c" "2550\x1c" "1230\x03";

std::string SaleText(int lane, int n)
{
    return "TStream=Transaction" + kFS + "MerchantID=123456" + kFS + "TerminalID=07" + kFS + "OperatorID=12" + kFS +
           "TranType=PrePaid" + kFS + "TranCode=Sale" + kFS + "InvoiceNo=" + std::to_string(n % 1000000) + kFS +
           "RefNo=" + std::to_string(lane) + kFS + "AcctNo=6000111122223333" + kFS + "ExpDate=1229" + kFS +
           "Purchase=10.00";
}

// The program beside this benchmark in the build tree.
std::string SelfPath()
{
    char self[4096] = {};
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    return std::string(self, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string CorvantaPath()
{
    const std::string path = SelfPath();
    return path.substr(0, path.rfind('/')) + "/../shell/corvanta";
}

// utime + stime of a process, in seconds.
double ProcessCpuSeconds(pid_t pid)
{
    std::string stat;
    if (platform::ReadWholeFile("/proc/" + std::to_string(pid) + "/stat", stat) != platform::ReadResult::Ok)
        return 0;
    std::size_t at = stat.rfind(')');
    std::vector<std::string> fields;
    while (at != std::string::npos && at < stat.size()) {
        const std::size_t next = stat.find(' ', at + 1);
        fields.push_back(stat.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    // After ")": state is field 3 of stat(5); utime and stime are 14 and 15.
    if (fields.size() < 14)
        return 0;
    return (std::stod(fields[12]) + std::stod(fields[13])) / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

void BM_EndToEnd(benchmark::State& state)
{
    const int lanes = static_cast<int>(state.range(0));
    const bool wakeups = state.range(1) != 0;
    const char* seconds = std::getenv("KVT_BENCH_SECONDS");
    const int runSeconds = seconds != nullptr && std::atoi(seconds) > 0 ? std::atoi(seconds) : 60;

    CTempFolder work("kvtbench");
    CTestDeployment::ApplyDevelopmentKeys();
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    if (!host.Start(CScriptedTlsHost::Reply(kApprovedSale))) {
        state.SkipWithError("host does not start");
        return;
    }
    const int lanePort = CTestProgram::FreeLoopbackPort();
    if (!CTestDeployment::Write(work.Path() + "/config", work.Path() + "/state",
                                {{kParamDestinationHost, "localhost"},
                                 {kParamDestinationPort, std::to_string(host.Port())},
                                 {kParamVerifySslCertificate, "Y"}},
                                {{"CA_FILE", CTestCertificates::Shared().CaFile()},
                                 {"TEST_CLIENT_PORT", std::to_string(lanePort)},
                                 {"TEST_CLIENT_GRACE_MS", "200"}})) {
        state.SkipWithError("deployment not written");
        return;
    }
    const std::string program = wakeups ? CorvantaPath() : SelfPath();
    const pid_t server = ::fork();
    if (server == 0) {
        // The server must not outlive a benchmark that ends early.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setenv("KVT_CONFIG_DIR", (work.Path() + "/config").c_str(), 1);
        ::setenv("KVT_STATE_DIR", (work.Path() + "/state").c_str(), 1);
        ::setenv("KVT_RUNTIME_DIR", (work.Path() + "/run").c_str(), 1);
        const int fd = ::open("/dev/null", O_WRONLY);
        if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(work.Path().c_str()) != 0)
            ::_exit(120);
        char* plain[] = {const_cast<char*>(program.c_str()), const_cast<char*>("/started_as_service"), nullptr};
        char* literal[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kServeWithoutWakeups),
                           const_cast<char*>("/started_as_service"), nullptr};
        ::execv(program.c_str(), wakeups ? plain : literal);
        ::_exit(121);
    }

    // Log in every lane (the server takes a moment to listen).
    std::vector<std::unique_ptr<CTestLane>> connected;
    const uint64_t loginDeadline = platform::TickCount() + 20000;
    while (static_cast<int>(connected.size()) < lanes && platform::TickCount() < loginDeadline) {
        auto lane = std::make_unique<CTestLane>();
        if (lane->Connect(static_cast<unsigned short>(lanePort)) && lane->LogIn())
            connected.push_back(std::move(lane));
        else
            platform::SleepMs(50);
    }
    if (static_cast<int>(connected.size()) < lanes) {
        ::kill(server, SIGKILL);
        ::waitpid(server, nullptr, 0);
        state.SkipWithError("lanes could not log in");
        return;
    }

    // The logged-in lanes sit idle first.
    const double idleStart = ProcessCpuSeconds(server);
    platform::SleepMs(kIdleSeconds * 1000);
    const double idleCpuPercent = 100.0 * (ProcessCpuSeconds(server) - idleStart) / kIdleSeconds;

    std::atomic<bool> stop{false};
    std::atomic<long> answered{0}, unanswered{0}, errors{0};
    std::mutex latencyLock;
    std::vector<double> latencies;
    double cpuStart = 0, cpuEnd = 0, wall = 0;
    const int connectionsBefore = host.Connections();

    for (auto _ : state) {
        cpuStart = ProcessCpuSeconds(server);
        const uint64_t wallStart = platform::TickCount();
        std::vector<std::thread> threads;
        for (int i = 0; i < lanes; ++i) {
            threads.emplace_back([&, i] {
                CTestLane& lane = *connected[static_cast<std::size_t>(i)];
                std::vector<double> mine;
                for (int n = 0; !stop.load(); ++n) {
                    const uint64_t sent = platform::TickCount();
                    if (!lane.Send(lane.EncryptedRequest("B" + std::to_string(i), SaleText(i, n)))) {
                        ++errors;
                        break;
                    }
                    const std::string ack = lane.Socket().NextFrame(10000);
                    const CLaneFrame frame = lane.NextFrame(40000);
                    if (ack.find("Queued:") == std::string::npos || !frame.valid) {
                        ++unanswered;
                        break;
                    }
                    if (frame.flag != '2' || CTestLane::Element(lane.DecryptResponse(frame), "CmdStatus") != "Approved")
                        ++errors;
                    ++answered;
                    mine.push_back(static_cast<double>(platform::TickCount() - sent));
                }
                std::lock_guard<std::mutex> guard(latencyLock);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        platform::SleepMs(static_cast<unsigned>(runSeconds) * 1000);
        stop = true;
        for (auto& t : threads)
            t.join();
        wall = (platform::TickCount() - wallStart) / 1000.0;
        cpuEnd = ProcessCpuSeconds(server);
    }

    // Reversals would show as extra host connections with the Rezar code 918.
    int full = 0, resumed = 0, reversals = 0;
    const int connections = host.Connections();
    for (int i = connectionsBefore; i < connections; ++i) {
        (host.Resumed(i) ? resumed : full)++;
        if (host.Received(i).rfind("\x02" "918\x1c", 0) == 0)
            ++reversals;
    }
    connected.clear();
    ::kill(server, SIGTERM);
    ::waitpid(server, nullptr, 0);

    std::sort(latencies.begin(), latencies.end());
    auto percentile = [&latencies](double p) {
        return latencies.empty() ? 0.0 : latencies[static_cast<std::size_t>(p * (latencies.size() - 1))];
    };
    const double requests = static_cast<double>(answered.load());
    state.counters["answered_per_s"] = requests / wall;
    state.counters["server_cpu_ms_per_request"] = requests > 0 ? 1000.0 * (cpuEnd - cpuStart) / requests : 0;
    state.counters["full_handshakes_per_request"] = requests > 0 ? full / requests : 0;
    state.counters["resumed_handshakes_per_request"] = requests > 0 ? resumed / requests : 0;
    state.counters["p50_ms"] = percentile(0.50);
    state.counters["p99_ms"] = percentile(0.99);
    state.counters["max_ms"] = latencies.empty() ? 0.0 : latencies.back();
    state.counters["idle_lanes_cpu_percent"] = idleCpuPercent;
    state.counters["answered"] = requests;
    state.counters["unanswered"] = static_cast<double>(unanswered.load());
    state.counters["wrong_answers"] = static_cast<double>(errors.load());
    state.counters["reversals"] = reversals;
}

BENCHMARK(BM_EndToEnd)
    ->ArgNames({"lanes", "wakeups"})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == kServeWithoutWakeups) {
        CTransactionTable::SetWakeupsEnabled(false);
        argv[1] = argv[0];
        return RunServerApplication(argc - 1, argv + 1);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
