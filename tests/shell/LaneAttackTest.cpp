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
// A sanitizer's shadow memory and quarantine count in the program's size, and its
// checks make every step several times slower.
constexpr bool kMemoryBounded = false;
constexpr uint64_t kServedWithinMs = 15000;
#else
constexpr bool kMemoryBounded = true;
constexpr uint64_t kServedWithinMs = 5000;
#endif

std::string SaleText()
{
    return "TStream=Transaction" + kFS + "MerchantID=123456" + kFS + "TerminalID=07" + kFS + "OperatorID=12" + kFS +
           "TranType=PrePaid" + kFS + "TranCode=Sale" + kFS + "InvoiceNo=1" + kFS + "RefNo=1" + kFS +
           "AcctNo=6000111122223333" + kFS + "ExpDate=1229" + kFS + "Purchase=10.00";
}

// The program's settings for a run against the test host on hostPort.
bool WriteDeployment(const std::string& work, unsigned short hostPort)
{
    return CTestDeployment::Write(work + "/config", work + "/state",
                                  {{kParamDestinationHost, "localhost"},
                                   {kParamDestinationPort, std::to_string(hostPort)},
                                   {kParamVerifySslCertificate, "Y"}},
                                  {{"CA_FILE", CTestCertificates::Shared().CaFile()}});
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

// What the log may gain from peers in each 10 s window of its limiters: the pre-login
// lines of 20 connections, 10 refused requests with their replies, a logged-in lane's
// closing lines and the summaries of what was only counted (README: "Hostile peers on
// the lanes' network"). A load that runs into a window's end may meet two windows.
constexpr long kLogBoundPerWindow = 64 * 1024;
constexpr int kLogWindowMs = 10000;
// Lanes at work beside that: each request that went to the host with its
// acknowledgement, the host exchange's lines and its answer, and each login's lines.
constexpr long kLogPerHostRequest = 4 * 1024;
constexpr long kLogPerLogin = 1024;

struct AttackCase {
    const char* name;
    int hostDelayMs;
    std::function<CLaneAttack::Figures(CLaneAttack&)> load;
    // The most the traffic log may grow while the load runs; 0: not looked at, -1:
    // kLogBoundPerWindow for each window the load ran into.
    long logGrowthBound = 0;
    // How much the load must have done to count as run: connections opened, bytes sent.
    long openedAtLeast = 1000;
    long sentAtLeast = 0;
    // How long the load runs before the well-behaved lane comes.
    int settleMs = 2000;
    // The load's lanes are at work: their requests that went to the host and their
    // logins are logged in full, beside what the bound per window covers.
    bool atWork = false;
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
    ASSERT_TRUE(WriteDeployment(work, host.Port()));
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
    const uint64_t loadStart = platform::TickCount();
    std::thread load([&] { figures = c.load(attack); });
    // Let the load take hold first.
    platform::SleepMs(static_cast<unsigned>(c.settleMs));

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
    if (std::getenv("KVT_KEEP_ATTACK_LOGS"))
        std::system(("cp -r " + work + "/QUORVEL_LOGS /tmp/wt25-logs-" + c.name).c_str());
    const uint64_t loadMs = platform::TickCount() - loadStart;
    long logBound = c.logGrowthBound >= 0 ? c.logGrowthBound
                                          : kLogBoundPerWindow * static_cast<long>(loadMs / kLogWindowMs + 2);
    if (c.atWork)
        logBound += kLogPerHostRequest * figures.acknowledged + kLogPerLogin * figures.opened;
    ASSERT_TRUE(figures.error.empty()) << figures.error;
    if (c.logGrowthBound != 0) {
        EXPECT_GE(figures.opened, c.openedAtLeast) << "the load did not run";
        EXPECT_GE(figures.bytesSent, c.sentAtLeast) << "the load did not run";
        EXPECT_LE(logGrowth, logBound);
    }
    EXPECT_TRUE(loggedIn) << lane.Error();
    EXPECT_EQ(status, "Approved");
    // Served in its normal time: a login and an answer take milliseconds when quiet.
    EXPECT_LE(loggedInAt - start, kServedWithinMs);
    EXPECT_LE(answeredAt - loggedInAt, static_cast<uint64_t>(c.hostDelayMs) + kServedWithinMs);
    EXPECT_LE(peaks.threads.load(), kThreadBound);
    EXPECT_LE(peaks.descriptors.load(), kDescriptorBound);
    if (kMemoryBounded) {
        EXPECT_LE(peaks.memoryKb.load(), kMemoryBoundKb);
    }
    std::printf("[ figures  ] %s: login %llu ms, Sale answered %llu ms after it (host delay %d ms); peaks: "
                "%d threads, %d descriptors, %ld MB; log grew %ld bytes in %llu ms; load: opened %ld, closed by "
                "the server %ld, sent %ld bytes, acknowledged %ld, answers %ld, other %ld\n",
                c.name, static_cast<unsigned long long>(loggedInAt - start),
                static_cast<unsigned long long>(answeredAt - loggedInAt), c.hostDelayMs, peaks.threads.load(),
                peaks.descriptors.load(), peaks.memoryKb.load() / 1024, logGrowth,
                static_cast<unsigned long long>(loadMs), figures.opened, figures.closedByServer, figures.bytesSent,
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

// One address each for many peers: 127.<net>.x.y.
std::vector<std::string> ManySources(int net, int count)
{
    std::vector<std::string> sources;
    for (int i = 0; i < count; ++i)
        sources.push_back("127." + std::to_string(net) + "." + std::to_string(i / 250) + "." +
                          std::to_string(i % 250 + 1));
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
                   64 * 1024},
        // 1,000 sockets that never send, each from an address of its own: the log's
        // bound holds over all addresses, not only per address.
        AttackCase{"IdleFromAThousandAddresses", 0,
                   [](CLaneAttack& a) { return a.IdleConnections(1000, 60, ManySources(3, 1000)); }, -1},
        // 250 logged-in lanes, each from an address of its own, each sending a request
        // a byte a second: more than the 200 places, none of them a lane at work.
        AttackCase{"LoggedInLanesDrippingARequest", 0,
                   [](CLaneAttack& a) { return a.DrippedRequests(250, 60, ManySources(2, 250)); }, -1, 250, 0, 5000},
        // A logged-in lane sending bare ETX without pause, each an empty request.
        AttackCase{"JunkFramesAfterLogin", 0, [](CLaneAttack& a) { return a.JunkAfterLogin(60, "127.0.0.2"); }, -1,
                   1, 100000},
        // A logged-in lane sending Balance requests without pause and never reading.
        AttackCase{"ALaneThatNeverReads", 0, [](CLaneAttack& a) { return a.NeverReads(60, "127.0.0.2"); }, -1, 1,
                   100000},
        // 2,000 sockets that never send, each from an address of its own, re-opened as
        // fast as the server closes them.
        AttackCase{"IdleFromTwoThousandAddresses", 0,
                   [](CLaneAttack& a) { return a.IdleConnections(2000, 60, ManySources(4, 2000)); }, -1},
        // 200 lanes from 50 addresses take every place, send a cancel each (no host
        // request) and go silent.
        AttackCase{"HoldersFromFiftyAddressesSendingOneCancel", 0,
                   [](CLaneAttack& a) {
                       return a.Holders(200, 60, ManySources(5, 50), CLaneAttack::Hold::OneCancel);
                   },
                   -1, 200, 0, 3000},
        // 200 lanes from 200 addresses take every place and send a valid Balance request
        // a second: real host work, but never all of it at once.
        AttackCase{"HoldersFromTwoHundredAddressesSendingABalanceASecond", 0,
                   [](CLaneAttack& a) {
                       return a.Holders(200, 60, ManySources(6, 200), CLaneAttack::Hold::BalanceEachSecond);
                   },
                   -1, 200, 0, 3000, true},
        // 300 lanes from 300 addresses log in, stay 1 to 1.5 s, drop and log in again.
        AttackCase{"LogInAndDropFromThreeHundredAddresses", 0,
                   [](CLaneAttack& a) {
                       return a.Holders(300, 60, ManySources(7, 300), CLaneAttack::Hold::LogInAndDrop);
                   },
                   -1, 300, 0, 3000},
        // A lane at work sending cancels with a 1,000-byte header without pause.
        AttackCase{"CancelsWithoutPause", 0, [](CLaneAttack& a) { return a.CancelFlood(60, "127.0.0.2"); }, -1, 1,
                   1000000}),
    [](const testing::TestParamInfo<AttackCase>& info) { return std::string(info.param.name); });

// Every file the program wrote below the work folder, with its text.
std::vector<std::pair<std::string, std::string>> FilesBelow(const std::string& folder)
{
    std::vector<std::pair<std::string, std::string>> files;
    std::error_code error;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        std::string text;
        if (it->is_regular_file(error) && platform::ReadWholeFile(it->path().string(), text) == platform::ReadResult::Ok)
            files.emplace_back(it->path().string(), text);
    }
    return files;
}

// A lane may put anything into a request: every item the envelope knows, items it does
// not (track 1, PIN data, the holder's name, an item of nobody's), all holding card
// data, in every request type, in the header too, clear, cancelled and undecryptable;
// items joined by LF or '&' instead of FS, card numbers written in groups or of 12
// digits, pieces without '='. None of it may reach a file the server writes, nor its
// standard error, while a normal Sale's line still shows its items.
TEST(LaneSecrets, NoCardNumberPinOrNameReachesAFileOrStandardError)
{
    const std::string card = "6006491234567890";
    const std::string pin = "=4321";
    CTempFolder temp("kvtsecrets");
    const std::string work = temp.Path();
    CTestDeployment::ApplyDevelopmentKeys();
    CScriptedTlsHost host(CTestCertificates::Shared().Valid());
    ASSERT_TRUE(host.Start(CScriptedTlsHost::ReplyAfter(kApprovedSale, 0)));
    ASSERT_TRUE(WriteDeployment(work, host.Port()));
    CTestProgram program(KVT_CORVANTA_PATH, work);
    program.SetTestSettings(CTestProgram::QuickLaneSettings());
    ASSERT_TRUE(program.Launch({"/started_as_service"}, work + "/config", work + "/state"));
    ASSERT_TRUE(program.WaitForLog("Interfaces initialized successfully.", 20000)) << program.Errors();
    const unsigned short port = program.ServedLanePort(1);
    ASSERT_NE(port, 0) << program.Errors();

    const std::string unknown = "Track1=B" + card + "^CARD/TEST^2912101" + kFS + "PIN" + pin + kFS +
                                "Name=CARD TEST" + kFS + "Qz7vK=" + card;
    auto request = [&](const std::string& tranType, const std::string& tranCode) {
        return "TStream=Transaction" + kFS + "TerminalID=07" + kFS + "MerchantID=123456==" + card + kFS +
               "OperatorID=" + card + kFS + "ShiftID=" + card + kFS + "TerminalName=" + card + kFS +
               "Signature=" + card + kFS + "Memo=" + card + kFS + "Duplicate=Override" + kFS + "TranType=" +
               tranType + kFS + "TranCode=" + tranCode + kFS + "InvoiceNo=" + card + kFS + "RefNo=" + card + kFS +
               "Track2=;" + card + "=2912101?" + kFS + "AcctNo=" + card + kFS + "ExpDate=1229" + kFS +
               "CVVData=123" + kFS + "Purchase=10.00" + kFS + "AuthCode=" + card + kFS + "Format=" + card + kFS +
               "Points=1" + kFS + "Units=1" + kFS + "Price=1.00" + kFS + "PromoID=" + card + kFS + unknown;
    };
    const std::vector<std::pair<std::string, std::string>> types = {
        {"PrePaid", "Issue"},     {"PrePaid", "VoidIssue"}, {"PrePaid", "Sale"},       {"PrePaid", "Return"},
        {"PrePaid", "Reload"},    {"PrePaid", "VoidSale"},  {"PrePaid", "VoidReturn"}, {"PrePaid", "VoidReload"},
        {"PrePaid", "Balance"},   {"PrePaid", "NoNSFSale"}, {"Loyalty", "Issue"},      {"Loyalty", "VoidIssue"},
        {"Loyalty", "Add"},       {"Loyalty", "VoidAdd"},   {"Loyalty", "Subtract"},   {"Loyalty", "VoidSubtract"},
        {"Loyalty", "Balance"}};
    CTestLane lane;
    ASSERT_TRUE(lane.Connect(port));
    ASSERT_TRUE(lane.LogIn()) << lane.Error();
    int sent = 0;
    for (const auto& [tranType, tranCode] : types) {
        ASSERT_TRUE(lane.Send(lane.EncryptedRequest("L" + std::to_string(sent++), request(tranType, tranCode))));
        // The header is the lane's own trace text, echoed in every reply.
        ASSERT_TRUE(lane.Send(lane.EncryptedRequest(unknown, request(tranType, tranCode))));
        ++sent;
    }
    // Requests the server takes, so that each one's lines are logged: the later TStream
    // item is the one that counts.
    const std::string spaced = "6006 4912 3456 7890", dashed = "6006-4912-3456-7890", dotted = "6006.4912.3456.7890";
    auto taken = [&](const std::string& items) {
        return items + kFS + "TStream=Transaction" + kFS + "MerchantID=123456" + kFS + "TranType=PrePaid" + kFS +
               "TranCode=Sale" + kFS + "InvoiceNo=1" + kFS + "RefNo=1" + kFS + "AcctNo=6000111122223333" + kFS +
               "Purchase=10.00";
    };
    const std::string track1 = "Track1=B" + card + "^CARD/TEST^2912101";
    ASSERT_TRUE(lane.Send(lane.EncryptedRequest(
        "HDR " + spaced + " CARD TEST",
        taken("TStream=Transaction\n" + track1 + "\nPIN=9876\nName=CARD TEST" + kFS + "TerminalID=07&" + track1 +
              "&PIN=9876&Name=CARD TEST" + kFS + "ShiftID=2\r\nPIN=9876" + kFS + "Memo=1&Name=CARD TEST"))));
    for (const std::string& written : {spaced, dashed, dotted}) {
        const std::string items = "TerminalName=" + written + kFS + "OperatorID=" + written + kFS + "ShiftID=" +
                                  written + kFS + "Memo=" + written;
        // The later InvoiceNo and RefNo go into the record, its response and the host's message.
        ASSERT_TRUE(lane.Send(lane.EncryptedRequest(
            "HDR " + written + " CARD TEST", taken(items) + kFS + "InvoiceNo=" + written + kFS + "RefNo=" + written)));
    }
    ASSERT_TRUE(lane.Send(lane.EncryptedRequest(
        "Name:CARD TEST", taken("Name:CARD TEST" + kFS + "PIN 9876" + kFS + "B" + card + "^CARD/TEST^2912101"))));
    const std::string twelve = card.substr(0, 12);
    ASSERT_TRUE(lane.Send(lane.EncryptedRequest(
        twelve, taken("TerminalName=" + twelve + kFS + "OperatorID=" + twelve + kFS + "Memo=" + twelve) + kFS +
                    "InvoiceNo=" + twelve + kFS + "RefNo=" + twelve)));
    // A normal lane's Sale.
    ASSERT_TRUE(lane.Send(lane.EncryptedRequest("Normal", SaleText())));
    // Clear text, a header that is the whole request, an undecryptable one, a cancel.
    ASSERT_TRUE(lane.Send("H" + kFS + "000\x02" + request("PrePaid", "Sale") + "\x03"));
    ASSERT_TRUE(lane.Send(request("PrePaid", "Sale") + "\x03"));
    ASSERT_TRUE(lane.Send("H" + kFS + "200\x02\x11" "00\x12" + request("PrePaid", "Sale") + "\x03"));
    ASSERT_TRUE(lane.Send(CTestLane::CancelRequest(unknown)));

    // Whatever comes back within a moment: acknowledgements, answers, refusals.
    std::string replies;
    for (uint64_t until = platform::TickCount() + 8000; platform::TickCount() < until;)
        replies += lane.Socket().ReadFor(200);
    EXPECT_NE(replies.find("Queued:"), std::string::npos) << "no request was taken";
    // Only the log masks: the lane gets its header back as it sent it.
    EXPECT_NE(replies.find("<UserTraceData>HDR " + spaced + " CARD TEST</UserTraceData>"), std::string::npos);
    lane.Socket().Close();

    ASSERT_TRUE(program.Signal(SIGTERM));
    EXPECT_EQ(program.WaitForExit(60000), 0);
    // The card number in every form it was sent in (the first twelve digits stand for
    // every unjoined one), the PINs, the names and the expiry with its service code.
    const std::vector<std::string> secrets = {card.substr(0, 12), "6006 4912 3456", "6006-4912-3456",
                                              "6006.4912.3456", "4912 3456", "4912-3456", "4912.3456",
                                              "PIN" + pin, "=9876", " 9876", "CARD TEST", "CARD/TEST",
                                              "2912101", "ExpDate=1229"};
    const auto files = FilesBelow(work);
    bool sawLog = false;
    std::string log;
    for (const auto& [path, text] : files) {
        if (path.find("QUORVEL_LOGS") != std::string::npos) {
            sawLog = true;
            log += text;
        }
        for (const std::string& secret : secrets)
            EXPECT_EQ(text.find(secret), std::string::npos) << path << ": " << secret;
    }
    EXPECT_TRUE(sawLog);
    const std::string errors = program.Errors();
    for (const std::string& secret : secrets)
        EXPECT_EQ(errors.find(secret), std::string::npos) << secret;
    EXPECT_EQ(errors.find(pin), std::string::npos);
    // What a normal lane sends keeps what its line needs.
    const std::string normal = "TStream=Transaction" + kFS + "MerchantID=123456" + kFS + "TerminalID=07" + kFS +
                               "OperatorID=12" + kFS + "TranType=PrePaid" + kFS + "TranCode=Sale" + kFS +
                               "InvoiceNo=1" + kFS + "RefNo=1" + kFS + "AcctNo=XXXXXXXXXXXX3333" + kFS +
                               "ExpDate=XXXX" + kFS + "Purchase=10.00";
    EXPECT_NE(log.find("Request ->[" + normal + "] from "), std::string::npos);
}

} // namespace
