// 200 lanes against the built corvanta program and a scripted Rezar host that answers
// at once, all on loopback. The server runs as its own process so that its CPU time is
// its own; lanes and host share this process. Three kinds of run, in this order:
//
// - Reference: what every request must cost on this machine at this moment, from the
//   openssl tool: one RSA-1024 private operation (`openssl speed rsa1024`) and the
//   client CPU of one resumed TLS handshake against a local `openssl s_server`
//   (`openssl s_time -reuse`).
// - Closed loop (EndToEnd): each lane sends a Sale, waits for its answer and sends the
//   next, for 60 s (KVT_BENCH_SECONDS shortens the run), once with the wake-ups that
//   send an answer as soon as it is ready and once without them (the plain 1 s
//   quiet-line and 50 ms pass cadence). It keeps the server saturated: its answers per
//   second are the saturation throughput, its send-to-answer time is lanes over that.
//   It first measures the server's CPU while the logged-in lanes sit idle.
// - Open loop (OpenLoop): the lanes send at random (Poisson) moments that add up to a
//   set offered rate, whether or not earlier answers have come: 20/s, 200/s, and 50 %
//   and 80 % of the saturation throughput the closed loop with wake-ups measured in
//   the same invocation. Sending stops after the run's seconds; answers still due are
//   waited for (40 s at most).
//
// Each run reports answers per second, send-to-answer p50/p99/p99.9/max, the server's
// CPU per request, the TLS handshakes per request (full and resumed, as the host saw
// them), and any request left unanswered, answered wrongly or reversed.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/common/CTestSettings.h"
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

using Clock = std::chrono::steady_clock;

// Run as the server without wake-ups: this program again, with the flag first.
const char* const kServeWithoutWakeups = "--serve-without-wakeups";
constexpr int kIdleSeconds = 5;
constexpr int kDrainSeconds = 40;
constexpr int kReferenceSeconds = 5;

const std::string kFS = "\x1C";
const std::string kApprovedSale = "\x02" "901\x1c" "x\x1c" "0\x1c" "A1:R1\x1c" "2550\x1c" "1230\x03";

// Filled by the runs that measure them, read by the runs after them.
double g_SaturationPerSecond = 0;
double g_ReferenceMs = 0;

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

// KVT_BENCH_SERVER names another build of it, for a before/after in one window.
std::string CorvantaPath()
{
    if (const char* other = std::getenv("KVT_BENCH_SERVER"); other != nullptr && *other != '\0')
        return other;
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

double LoadAverage()
{
    double load = 0;
    if (std::FILE* f = std::fopen("/proc/loadavg", "r")) {
        if (std::fscanf(f, "%lf", &load) != 1)
            load = 0;
        std::fclose(f);
    }
    return load;
}

double Milliseconds(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Sorted latencies in ms.
double Percentile(const std::vector<double>& sorted, double p)
{
    return sorted.empty() ? 0.0 : sorted[static_cast<std::size_t>(p * static_cast<double>(sorted.size() - 1))];
}

// The scripted host, the server process with its deployment, and the logged-in lanes.
class CLoadedServer {
public:
    ~CLoadedServer() { Stop(); }

    bool Start(int lanes, bool wakeups, std::string& error)
    {
        CTestDeployment::ApplyDevelopmentKeys();
        if (!m_Host.Start(CScriptedTlsHost::Reply(kApprovedSale))) {
            error = "host does not start";
            return false;
        }
        const int lanePort = CTestProgram::FreeLoopbackPort();
        if (!CTestDeployment::Write(m_Work.Path() + "/config", m_Work.Path() + "/state",
                                    {{kParamDestinationHost, "localhost"},
                                     {kParamDestinationPort, std::to_string(m_Host.Port())},
                                     {kParamVerifySslCertificate, "Y"}},
                                    {{"CA_FILE", CTestCertificates::Shared().CaFile()}})) {
            error = "deployment not written";
            return false;
        }
        const std::string program = wakeups ? CorvantaPath() : SelfPath();
        const std::string portSetting = std::string(kTestSettingPrefix) + kTestClientPort,
                          graceSetting = std::string(kTestSettingPrefix) + kTestClientGraceMs,
                          portText = std::to_string(lanePort);
        const std::string config = m_Work.Path() + "/config", state = m_Work.Path() + "/state",
                          runtime = m_Work.Path() + "/run";
        m_Pid = ::fork();
        if (m_Pid == 0) {
            // The server must not outlive a benchmark that ends early.
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            ::setenv("KVT_CONFIG_DIR", config.c_str(), 1);
            ::setenv("KVT_STATE_DIR", state.c_str(), 1);
            ::setenv("KVT_RUNTIME_DIR", runtime.c_str(), 1);
            ::setenv(portSetting.c_str(), portText.c_str(), 1);
            ::setenv(graceSetting.c_str(), "200", 1);
            const int fd = ::open("/dev/null", O_WRONLY);
            if (fd < 0 || ::dup2(fd, 2) < 0 || ::chdir(m_Work.Path().c_str()) != 0)
                ::_exit(120);
            char* plain[] = {const_cast<char*>(program.c_str()), const_cast<char*>("/started_as_service"), nullptr};
            char* literal[] = {const_cast<char*>(program.c_str()), const_cast<char*>(kServeWithoutWakeups),
                               const_cast<char*>("/started_as_service"), nullptr};
            ::execv(program.c_str(), wakeups ? plain : literal);
            ::_exit(121);
        }
        // Log in every lane (the server takes a moment to listen).
        const uint64_t loginDeadline = platform::TickCount() + 20000;
        while (static_cast<int>(m_Lanes.size()) < lanes && platform::TickCount() < loginDeadline) {
            auto lane = std::make_unique<CTestLane>();
            if (lane->Connect(static_cast<unsigned short>(lanePort)) && lane->LogIn())
                m_Lanes.push_back(std::move(lane));
            else
                platform::SleepMs(50);
        }
        if (static_cast<int>(m_Lanes.size()) < lanes) {
            error = "lanes could not log in";
            return false;
        }
        return true;
    }

    pid_t Pid() const { return m_Pid; }
    CTestLane& Lane(int i) { return *m_Lanes[static_cast<std::size_t>(i)]; }
    int HostConnections() const { return m_Host.Connections(); }

    // Handshakes and reversals (host connections with the Rezar code 918) since
    // connection index from.
    void CountHost(int from, int& full, int& resumed, int& reversals) const
    {
        full = resumed = reversals = 0;
        const int connections = m_Host.Connections();
        for (int i = from; i < connections; ++i) {
            (m_Host.Resumed(i) ? resumed : full)++;
            if (m_Host.Received(i).rfind("\x02" "918\x1c", 0) == 0)
                ++reversals;
        }
    }

    void Stop()
    {
        m_Lanes.clear();
        if (m_Pid > 0) {
            ::kill(m_Pid, SIGTERM);
            ::waitpid(m_Pid, nullptr, 0);
            m_Pid = -1;
        }
    }

private:
    CTempFolder m_Work{"kvtbench"};
    CScriptedTlsHost m_Host{CTestCertificates::Shared().Valid()};
    pid_t m_Pid = -1;
    std::vector<std::unique_ptr<CTestLane>> m_Lanes;
};

int RunSeconds()
{
    const char* seconds = std::getenv("KVT_BENCH_SECONDS");
    return seconds != nullptr && std::atoi(seconds) > 0 ? std::atoi(seconds) : 60;
}

void ReportCommon(benchmark::State& state, const CLoadedServer& server, int connectionsBefore, double answered,
                  double cpuSeconds, std::vector<double>& latencies)
{
    int full = 0, resumed = 0, reversals = 0;
    server.CountHost(connectionsBefore, full, resumed, reversals);
    std::sort(latencies.begin(), latencies.end());
    const double cpuMs = answered > 0 ? 1000.0 * cpuSeconds / answered : 0;
    state.counters["server_cpu_ms_per_request"] = cpuMs;
    if (g_ReferenceMs > 0)
        state.counters["cpu_vs_reference"] = cpuMs / g_ReferenceMs;
    state.counters["full_handshakes_per_request"] = answered > 0 ? full / answered : 0;
    state.counters["resumed_handshakes_per_request"] = answered > 0 ? resumed / answered : 0;
    state.counters["p50_ms"] = Percentile(latencies, 0.50);
    state.counters["p99_ms"] = Percentile(latencies, 0.99);
    state.counters["p999_ms"] = Percentile(latencies, 0.999);
    state.counters["max_ms"] = latencies.empty() ? 0.0 : latencies.back();
    state.counters["answered"] = answered;
    state.counters["reversals"] = reversals;
    state.counters["load_average"] = LoadAverage();
}

void BM_EndToEnd(benchmark::State& state)
{
    const int lanes = static_cast<int>(state.range(0));
    const bool wakeups = state.range(1) != 0;
    const int runSeconds = RunSeconds();

    CLoadedServer server;
    std::string error;
    if (!server.Start(lanes, wakeups, error)) {
        state.SkipWithError(error.c_str());
        return;
    }

    // The logged-in lanes sit idle first.
    const double idleStart = ProcessCpuSeconds(server.Pid());
    platform::SleepMs(kIdleSeconds * 1000);
    const double idleCpuPercent = 100.0 * (ProcessCpuSeconds(server.Pid()) - idleStart) / kIdleSeconds;

    std::atomic<bool> stop{false};
    std::atomic<long> answered{0}, unanswered{0}, errors{0};
    std::mutex latencyLock;
    std::vector<double> latencies;
    double cpuStart = 0, cpuEnd = 0, wall = 0;
    const int connectionsBefore = server.HostConnections();

    for (auto _ : state) {
        cpuStart = ProcessCpuSeconds(server.Pid());
        const auto wallStart = Clock::now();
        std::vector<std::thread> threads;
        for (int i = 0; i < lanes; ++i) {
            threads.emplace_back([&, i] {
                CTestLane& lane = server.Lane(i);
                std::vector<double> mine;
                for (int n = 0; !stop.load(); ++n) {
                    const auto sent = Clock::now();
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
                    mine.push_back(Milliseconds(Clock::now() - sent));
                }
                std::lock_guard<std::mutex> guard(latencyLock);
                latencies.insert(latencies.end(), mine.begin(), mine.end());
            });
        }
        platform::SleepMs(static_cast<unsigned>(runSeconds) * 1000);
        stop = true;
        for (auto& t : threads)
            t.join();
        wall = std::chrono::duration<double>(Clock::now() - wallStart).count();
        cpuEnd = ProcessCpuSeconds(server.Pid());
    }

    const double requests = static_cast<double>(answered.load());
    ReportCommon(state, server, connectionsBefore, requests, cpuEnd - cpuStart, latencies);
    server.Stop();
    state.counters["answered_per_s"] = requests / wall;
    state.counters["idle_lanes_cpu_percent"] = idleCpuPercent;
    state.counters["unanswered"] = static_cast<double>(unanswered.load());
    state.counters["wrong_answers"] = static_cast<double>(errors.load());
    if (wakeups)
        g_SaturationPerSecond = requests / wall;
}

// One open-loop lane's counts.
struct OpenLaneTally {
    long sent = 0;
    long answered = 0;
    long answeredInWindow = 0;
    long wrong = 0;
    std::vector<double> latencies;
};

// Sends at the lane's Poisson moments until sendEnd and reads answers as they come,
// matching each to its request by the session key that decrypts it; then waits for
// the answers still due until drainEnd.
void RunOpenLane(CTestLane& lane, int index, double perSecond, Clock::time_point start, Clock::time_point sendEnd,
                 Clock::time_point drainEnd, OpenLaneTally& tally)
{
    std::mt19937_64 random(0x5eedu + static_cast<unsigned>(index));
    std::exponential_distribution<double> gap(perSecond);
    auto gapDuration = [&] {
        return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(gap(random)));
    };
    Clock::time_point next = start + gapDuration();
    std::map<std::size_t, Clock::time_point> waiting;   // by session key, when sent
    std::size_t keys = 0;
    int n = 0;
    for (;;) {
        const Clock::time_point now = Clock::now();
        if (now >= drainEnd || (now >= sendEnd && waiting.empty()))
            break;
        if (now < sendEnd && now >= next) {
            const std::string request = lane.EncryptedRequest("B" + std::to_string(index), SaleText(index, n++));
            const std::size_t key = keys++;
            const Clock::time_point sent = Clock::now();
            if (!lane.Send(request))
                break;
            waiting[key] = sent;
            ++tally.sent;
            // A late send does not move the later moments: the offered rate stays.
            next += gapDuration();
            continue;
        }
        const Clock::time_point until = now < sendEnd ? std::min(next, sendEnd) : drainEnd;
        const int waitMs = std::max(1, static_cast<int>(std::ceil(Milliseconds(until - now))));
        const std::string raw = lane.Socket().NextFrame(waitMs);
        if (raw.empty()) {
            if (lane.Socket().PeerClosed())
                break;
            continue;
        }
        const Clock::time_point answeredAt = Clock::now();
        const CLaneFrame frame = CTestLane::ParseFrame(raw);
        if (frame.valid && frame.flag != '2' && frame.text.find("Queued:") != std::string::npos)
            continue;
        std::size_t key = 0;
        const std::string document = lane.DecryptResponse(frame, &key);
        const auto it = waiting.find(key);
        if (document.empty() || it == waiting.end()) {
            ++tally.wrong;
            continue;
        }
        if (CTestLane::Element(document, "CmdStatus") != "Approved")
            ++tally.wrong;
        tally.latencies.push_back(Milliseconds(answeredAt - it->second));
        waiting.erase(it);
        ++tally.answered;
        if (answeredAt < sendEnd)
            ++tally.answeredInWindow;
    }
}

void BM_OpenLoop(benchmark::State& state)
{
    const int lanes = static_cast<int>(state.range(0));
    const int percentOfSaturation = static_cast<int>(state.range(2));
    double offered = static_cast<double>(state.range(1));
    if (percentOfSaturation > 0) {
        if (g_SaturationPerSecond <= 0) {
            state.SkipWithError("needs the closed-loop run with wake-ups before it");
            return;
        }
        offered = g_SaturationPerSecond * percentOfSaturation / 100.0;
    }
    const int runSeconds = RunSeconds();

    CLoadedServer server;
    std::string error;
    if (!server.Start(lanes, true, error)) {
        state.SkipWithError(error.c_str());
        return;
    }
    // Logins leave nothing under way; a short rest lets the server settle.
    platform::SleepMs(1000);

    std::vector<OpenLaneTally> tallies(static_cast<std::size_t>(lanes));
    double cpuSeconds = 0;
    const int connectionsBefore = server.HostConnections();
    for (auto _ : state) {
        const double cpuStart = ProcessCpuSeconds(server.Pid());
        const Clock::time_point start = Clock::now();
        const Clock::time_point sendEnd = start + std::chrono::seconds(runSeconds);
        const Clock::time_point drainEnd = sendEnd + std::chrono::seconds(kDrainSeconds);
        std::vector<std::thread> threads;
        for (int i = 0; i < lanes; ++i)
            threads.emplace_back(RunOpenLane, std::ref(server.Lane(i)), i, offered / lanes, start, sendEnd, drainEnd,
                                 std::ref(tallies[static_cast<std::size_t>(i)]));
        for (auto& t : threads)
            t.join();
        cpuSeconds = ProcessCpuSeconds(server.Pid()) - cpuStart;
    }

    OpenLaneTally all;
    for (OpenLaneTally& t : tallies) {
        all.sent += t.sent;
        all.answered += t.answered;
        all.answeredInWindow += t.answeredInWindow;
        all.wrong += t.wrong;
        all.latencies.insert(all.latencies.end(), t.latencies.begin(), t.latencies.end());
    }
    const double answered = static_cast<double>(all.answered);
    ReportCommon(state, server, connectionsBefore, answered, cpuSeconds, all.latencies);
    server.Stop();
    state.counters["offered_per_s"] = offered;
    state.counters["answered_per_s"] = static_cast<double>(all.answeredInWindow) / runSeconds;
    state.counters["unanswered"] = static_cast<double>(all.sent - all.answered);
    state.counters["wrong_answers"] = static_cast<double>(all.wrong);
}

// ---- the reference ----

std::string ToolPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string folders = path != nullptr ? path : "/usr/bin:/bin";
    for (std::size_t at = 0; at <= folders.size();) {
        const std::size_t end = std::min(folders.find(':', at), folders.size());
        const std::string candidate = folders.substr(at, end - at) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        at = end + 1;
    }
    return {};
}

// Starts the program in folder with its standard output into output (or nowhere).
pid_t Spawn(const std::vector<std::string>& args, const std::string& folder, const std::string& output)
{
    std::vector<char*> argv;
    for (const auto& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        const int in = ::open("/dev/null", O_RDONLY);
        const int out = output.empty() ? ::open("/dev/null", O_WRONLY)
                                       : ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open("/dev/null", O_WRONLY);
        if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0
            || ::chdir(folder.c_str()) != 0)
            ::_exit(120);
        ::execv(argv[0], argv.data());
        ::_exit(121);
    }
    return pid;
}

// Waits for the child; its CPU seconds (user + system), or -1 when it failed.
double WaitCpu(pid_t pid)
{
    int status = 0;
    rusage usage{};
    if (pid <= 0 || ::wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

std::string ReadText(const std::string& path)
{
    std::string text;
    platform::ReadWholeFile(path, text);
    return text;
}

// "rsa 1024 bits 0.000229s 0.000013s ...": the sign (private operation) time in ms.
double RsaPrivateMs(const std::string& speed)
{
    const std::size_t at = speed.find("rsa 1024 bits");
    double sign = 0, verify = 0;
    if (at == std::string::npos || std::sscanf(speed.c_str() + at, "rsa 1024 bits %lfs %lfs", &sign, &verify) != 2)
        return 0;
    return sign * 1000.0;
}

// s_time's "N connections in Xs; Y connections/user sec": 1000 / Y, and N.
double HandshakeUserMs(const std::string& timing, long& connections)
{
    const std::size_t at = timing.rfind("connections/user sec");
    if (at == std::string::npos)
        return 0;
    const std::size_t line = timing.rfind('\n', at);
    double seconds = 0, perSecond = 0;
    connections = 0;
    if (std::sscanf(timing.c_str() + (line == std::string::npos ? 0 : line + 1),
                    "%ld connections in %lfs; %lf connections/user sec", &connections, &seconds, &perSecond) != 3
        || perSecond <= 0)
        return 0;
    return 1000.0 / perSecond;
}

void BM_Reference(benchmark::State& state)
{
    const std::string openssl = ToolPath("openssl");
    if (openssl.empty()) {
        state.SkipWithError("no openssl tool");
        return;
    }
    CTempFolder work("kvtref");
    const CTestCertificate& certificate = CTestCertificates::Shared().Valid();
    {
        std::ofstream(work.Path() + "/cert.pem") << certificate.CertificatePem();
        std::ofstream(work.Path() + "/key.pem") << certificate.KeyPem();
        // A few bytes to fetch, so that the session ticket is read before the close.
        std::ofstream(work.Path() + "/a") << "ok\n";
    }
    double rsaMs = 0, resumedMs = 0, resumedWithKernelMs = 0, resumedShare = 0;
    for (auto _ : state) {
        const pid_t speed = Spawn({openssl, "speed", "-seconds", std::to_string(kReferenceSeconds), "rsa1024"},
                                  work.Path(), work.Path() + "/speed.txt");
        if (WaitCpu(speed) < 0) {
            state.SkipWithError("openssl speed failed");
            return;
        }
        rsaMs = RsaPrivateMs(ReadText(work.Path() + "/speed.txt"));

        const std::string port = std::to_string(CTestProgram::FreeLoopbackPort());
        const pid_t server = Spawn({openssl, "s_server", "-accept", "127.0.0.1:" + port, "-cert", "cert.pem", "-key",
                                    "key.pem", "-WWW", "-quiet", "-naccept", "1000000"},
                                   work.Path(), "");
        platform::SleepMs(500);
        const pid_t client = Spawn({openssl, "s_time", "-connect", "127.0.0.1:" + port, "-reuse", "-www", "/a",
                                    "-CAfile", CTestCertificates::Shared().CaFile(), "-time",
                                    std::to_string(kReferenceSeconds)},
                                   work.Path(), work.Path() + "/time.txt");
        const double clientCpu = WaitCpu(client);
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
        const std::string timing = ReadText(work.Path() + "/time.txt");
        long connections = 0;
        resumedMs = HandshakeUserMs(timing, connections);
        if (clientCpu < 0 || resumedMs <= 0 || connections <= 0) {
            state.SkipWithError("openssl s_time failed");
            return;
        }
        resumedWithKernelMs = 1000.0 * clientCpu / static_cast<double>(connections);
        // s_time marks each connection: 'r' resumed, '*' a new session.
        const double reused = static_cast<double>(std::count(timing.begin(), timing.end(), 'r'));
        const double fresh = static_cast<double>(std::count(timing.begin(), timing.end(), '*'));
        resumedShare = reused + fresh > 0 ? reused / (reused + fresh) : 0;
    }
    g_ReferenceMs = rsaMs + resumedMs;
    state.counters["rsa1024_private_ms"] = rsaMs;
    state.counters["resumed_handshake_client_user_ms"] = resumedMs;
    state.counters["resumed_handshake_client_cpu_ms"] = resumedWithKernelMs;
    state.counters["resumed_share"] = resumedShare;
    state.counters["reference_ms"] = g_ReferenceMs;
    state.counters["load_average"] = LoadAverage();
}

BENCHMARK(BM_Reference)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_EndToEnd)
    ->ArgNames({"lanes", "wakeups"})
    ->Args({200, 0})
    ->Args({200, 1})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK(BM_OpenLoop)
    ->ArgNames({"lanes", "per_s", "pct_of_saturation"})
    ->Args({200, 20, 0})
    ->Args({200, 200, 0})
    ->Args({200, 0, 50})
    ->Args({200, 0, 80})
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
