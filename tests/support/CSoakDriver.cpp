#include "CSoakDriver.h"

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "server/clients/CClientTcpServer.h"
#include "server/config/CParamSettings.h"
#include "server/host/CRezarExchange.h"
#include "server/host/CRezarProcessor.h"
#include "server/host/ShutdownEvent.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/CReversalWorker.h"
#include "CTestCertificates.h"
#include "CTestHostSetup.h"
#include "CTestLane.h"
#include "CTestServerEnvironment.h"

namespace {

const char* const kUserId = "4711";
const char* const kPassword = "2468";
constexpr int64_t kStartCents = 100000;
constexpr int kCardsPerLane = 3;

uint64_t Mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

std::string PrepaidCard(int lane, int n)
{
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "60%02d%012d", lane, 100000 + n);
    return buffer;
}

std::string LoyaltyCard(int exchange)
{
    char buffer[20];
    std::snprintf(buffer, sizeof buffer, "70%014d", 5000000 + exchange);
    return buffer;
}

std::string Cents(int64_t cents)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%02lld", static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    return buffer;
}

// The server's parts, started and stopped in the order the program uses.
class CSoakServer {
public:
    bool Start()
    {
        g_TransactionTable.Clear();
        m_Reversals = std::make_unique<CReversalWorker>();
        m_Processor = std::make_unique<CRezarProcessor>();
        if (!m_Reversals->Start() || !m_Processor->Start())
            return false;
        CClientServerLimits limits;
        limits.m_Port = 0;
        limits.m_BindAddress = "127.0.0.1";
        limits.m_LoginTimeLimitMs = 3000;
        limits.m_DrainLimitSeconds = 2;
        limits.m_DrainStepMs = 20;
        m_Clients = std::make_unique<CClientTcpServer>(limits);
        if (m_Clients->Start() != 0)
            return false;
        m_Port = m_Clients->ListeningPort();
        return true;
    }
    void Stop()
    {
        m_Port = 0;
        m_Clients.reset();
        if (m_Reversals)
            m_Reversals->Stop();
        if (m_Processor)
            m_Processor->Stop();
        CReversalWorker::ReverseUndelivered();
        m_Reversals.reset();
        m_Processor.reset();
        g_ShutdownEvent.Reset();
    }
    // What a killed process loses: everything in memory. The journal file stays.
    static void ForgetMemory()
    {
        g_TransactionTable.Clear();
        g_ReversalTable.Clear();
        g_ReversalJournal.Reset();
    }
    unsigned short Port() const { return m_Port.load(); }

private:
    std::unique_ptr<CReversalWorker> m_Reversals;
    std::unique_ptr<CRezarProcessor> m_Processor;
    std::unique_ptr<CClientTcpServer> m_Clients;
    std::atomic<unsigned short> m_Port{0};
};

struct CSharedRun {
    const CSoakOptions& options;
    CSoakServer& server;
    std::atomic<int> next{0};
    std::atomic<int> restarts{0}; // bumped as each restart begins
    std::mutex lock;
    std::vector<CSoakLaneRequest> requests;
};

// The request text of exchange n: mostly prepaid money moves on the lane's own
// cards, some balances, and loyalty on a card of its own.
CSoakLaneRequest MakeRequest(const CSoakOptions& options, int lane, int n, std::string& text)
{
    const uint64_t r = Mix(options.m_Seed * 31 + static_cast<uint64_t>(n));
    const std::string fs = "\x1c";
    CSoakLaneRequest request;
    request.m_Lane = lane;
    request.m_RefNo = "R" + std::to_string(n);
    const int kind = static_cast<int>(r % 10);
    const int64_t cents = 100 + static_cast<int64_t>((r >> 8) % 900);
    std::string items;
    if (kind <= 7) {
        static const char* const kWords[] = {"Sale", "Sale", "Sale", "Reload", "NoNSFSale", "Return", "Issue", "Balance"};
        const std::string word = kWords[kind];
        request.m_Account = PrepaidCard(lane, static_cast<int>((r >> 20) % kCardsPerLane));
        items = "TranType=PrePaid" + fs + "TranCode=" + word + fs + "AcctNo=" + request.m_Account + fs + "ExpDate=1229";
        if (word != "Balance")
            items += fs + "Purchase=" + Cents(cents);
    } else {
        request.m_Loyalty = true;
        request.m_Account = LoyaltyCard(n);
        items = "TranType=Loyalty" + fs + "TranCode=Add" + fs + "Format=1" + fs + "AcctNo=" + request.m_Account + fs
            + "Purchase=" + Cents(cents) + fs + "Points=0" + fs + "Units=" + std::to_string(1 + (r >> 12) % 5) + fs
            + "Price=" + Cents(cents) + fs + "PromoID=0";
    }
    text = "TStream=Transaction" + fs + "MerchantID=123456" + fs + "TerminalID=0" + std::to_string(lane % 10) + fs
        + "OperatorID=12" + fs + "InvoiceNo=" + std::to_string(n) + fs + "RefNo=" + request.m_RefNo + fs + items;
    return request;
}

void RunLane(CSharedRun& run, int lane)
{
    std::unique_ptr<CTestLane> connection;
    int seenRestarts = -1;
    // Beyond the exchange's own worst case on a loaded machine: connect, handshake, reply.
    const int answerWaitMs = run.options.m_ReplyTimeoutMs * 3 + 20000;
    for (;;) {
        const int n = run.next.fetch_add(1);
        if (n >= run.options.m_Exchanges)
            return;
        std::string text;
        CSoakLaneRequest request = MakeRequest(run.options, lane, n, text);
        // (Re)connect until the server takes the login.
        while (connection == nullptr) {
            const unsigned short port = run.server.Port();
            seenRestarts = run.restarts.load();
            if (port != 0) {
                auto fresh = std::make_unique<CTestLane>();
                if (fresh->Connect(port) && fresh->LogIn())
                    connection = std::move(fresh);
            }
            if (connection == nullptr)
                platform::SleepMs(50);
        }
        const std::string header = "L" + std::to_string(lane) + "-" + std::to_string(n);
        const bool sent = connection->Send(connection->EncryptedRequest(header, text));
        CLaneFrame frame;
        for (;;) {
            frame = sent ? connection->NextFrame(answerWaitMs) : CLaneFrame{};
            // The acknowledgement is not the answer.
            if (frame.valid && frame.flag == '0' && CTestLane::Element(frame.text, "TextResponse").rfind("Queued:", 0) == 0)
                continue;
            break;
        }
        const std::string code = frame.valid && frame.flag == '0' ? CTestLane::Element(frame.text, "KVTXReturnCode") : "";
        // Going off line and disconnecting are notices about the connection, not answers.
        const bool notice = code == "002003" || code == "002004";
        const std::string document = frame.valid && frame.flag == '2' ? connection->DecryptResponse(frame) : frame.text;
        if (frame.valid && !notice && CTestLane::Element(document, "UserTraceData") != header) {
            // An answer meant for another request: that one was answered twice.
            request.m_Answers = 2;
            request.m_Detail = "the answer of [" + CTestLane::Element(document, "UserTraceData") + "] " + document.substr(0, 400);
        } else if (frame.valid && frame.flag == '2') {
            const std::string status = CTestLane::Element(document, "CmdStatus");
            request.m_Answers = 1;
            request.m_Outcome = status == "Approved" ? CSoakLaneRequest::kApproved : CSoakLaneRequest::kDeclined;
            request.m_Detail = status + " " + CTestLane::Element(document, "TextResponse");
        } else if (frame.valid && !notice) {
            request.m_Answers = 1;
            request.m_Outcome = CSoakLaneRequest::kErrorReply;
            request.m_Detail = code + " " + CTestLane::Element(frame.text, "TextResponse");
        } else {
            // No answer: the connection went, or the disconnect notice came.
            request.m_Outcome = run.restarts.load() != seenRestarts ? CSoakLaneRequest::kCutOff
                                                                    : CSoakLaneRequest::kNoAnswer;
            request.m_Detail = frame.valid ? "disconnect notice"
                : connection->Socket().PeerClosed() ? "closed without an answer" : "no answer in time";
            connection.reset();
        }
        std::lock_guard<std::mutex> guard(run.lock);
        run.requests.push_back(request);
    }
}

} // namespace

std::string CSoakReport::Summary() const
{
    std::string out = "exchanges " + std::to_string(m_Exchanges) + ", host exchanges " + std::to_string(m_HostExchanges)
        + ", reversals received " + std::to_string(m_Reversals) + ", restarts " + std::to_string(m_OrderlyRestarts)
        + " orderly + " + std::to_string(m_KillRestarts) + " memory lost, " + std::to_string(static_cast<int>(m_Seconds))
        + " s\nfaults:";
    for (int i = 0; i < kLedgerFaultKinds; ++i)
        out += std::string(i ? "," : "") + " " + LedgerFaultName(static_cast<ELedgerFault>(i)) + " "
            + std::to_string(m_Faults[static_cast<std::size_t>(i)]);
    out += "\napplied " + std::to_string(m_Figures.m_Applied) + ", seen approved " + std::to_string(m_Figures.m_ApprovedSeen)
        + ", reversed once " + std::to_string(m_Figures.m_ReversedOnce) + ", duplicate reversals "
        + std::to_string(m_Figures.m_DuplicateReversals) + ", reversals naming nothing applied "
        + std::to_string(m_Figures.m_UnmatchedReversals) + ", cut off " + std::to_string(m_Figures.m_CutOff)
        + "\nreversals drained: " + (m_Drained ? "yes" : "NO") + "\nresult: " + (Passed() ? "books balance" : "PROBLEMS");
    for (const std::string& p : m_Figures.m_Problems)
        out += "\n  " + p;
    for (const std::string& line : m_CardsInClear)
        out += "\n  card in clear: " + line.substr(0, 200);
    return out;
}

CSoakReport CSoakDriver::Run()
{
    CSoakReport report;
    const uint64_t begin = platform::TickCount();
    if (!CTestServerEnvironment::Start()) {
        report.m_Figures.m_Problems.push_back("environment: " + CTestServerEnvironment::Error());
        return report;
    }
    CTestHostSetup hostSetup;
    CLedgerHost host(CTestCertificates::Shared().Valid(), kUserId, kPassword);
    host.SetSeed(m_Options.m_Seed);
    host.SetFaultWeights(m_Options.m_FaultWeights);
    host.SetLateReplyMs(m_Options.m_ReplyTimeoutMs + 300);
    std::map<std::string, int64_t> startBalances;
    for (int lane = 0; lane < m_Options.m_Lanes; ++lane)
        for (int card = 0; card < kCardsPerLane; ++card) {
            startBalances[PrepaidCard(lane, card)] = kStartCents;
            host.SetBalance(PrepaidCard(lane, card), kStartCents);
        }
    if (!hostSetup.Ready() || !host.Start() || !CTestHostSetup::SetParam(kParamRezarUserId, kUserId)
        || !CTestHostSetup::SetParam(kParamRezarPassword, kPassword)
        || !CTestHostSetup::PointAt("localhost", host.Port(), "Y")) {
        report.m_Figures.m_Problems.push_back("host setup failed");
        return report;
    }
    CRezarExchange::SetReplyTimeout(m_Options.m_ReplyTimeoutMs);
    g_ReversalTable.Clear();
    g_ReversalJournal.Reset();

    CSoakServer server;
    if (!server.Start()) {
        report.m_Figures.m_Problems.push_back("server start failed");
        server.Stop();
        return report;
    }
    CSharedRun run{m_Options, server};
    std::vector<std::thread> lanes;
    for (int lane = 0; lane < m_Options.m_Lanes; ++lane)
        lanes.emplace_back([&run, lane] { RunLane(run, lane); });

    // Restarts at even steps through the run, orderly and memory-losing in turn.
    const int restarts = m_Options.m_OrderlyRestarts + m_Options.m_KillRestarts;
    int orderlyLeft = m_Options.m_OrderlyRestarts;
    int killLeft = m_Options.m_KillRestarts;
    for (int i = 1; i <= restarts; ++i) {
        const int at = m_Options.m_Exchanges * i / (restarts + 1);
        while (run.next.load() < at)
            platform::SleepMs(20);
        const bool kill = killLeft > 0 && (orderlyLeft == 0 || i % 2 == 0);
        ++run.restarts;
        server.Stop();
        if (kill) {
            CSoakServer::ForgetMemory();
            --killLeft;
            ++report.m_KillRestarts;
        } else {
            --orderlyLeft;
            ++report.m_OrderlyRestarts;
        }
        if (!server.Start()) {
            report.m_Figures.m_Problems.push_back("server restart failed");
            break;
        }
    }
    for (std::thread& lane : lanes)
        lane.join();

    // The host heals; every reversal still queued or journalled must get through.
    host.SetFaultWeights({1, 0, 0, 0, 0, 0, 0});
    const uint64_t drainStart = platform::TickCount();
    while (platform::TickCount() - drainStart < static_cast<uint64_t>(m_Options.m_DrainLimitMs)) {
        if (g_ReversalTable.Count() == 0 && g_ReversalJournal.Count() == 0 && g_TransactionTable.Count() == 0) {
            report.m_Drained = true;
            break;
        }
        platform::SleepMs(50);
    }
    server.Stop();
    CRezarExchange::SetReplyTimeout(0);

    std::vector<std::string> cards;
    std::map<std::string, int64_t> endBalances;
    for (const auto& [card, cents] : startBalances) {
        cards.push_back(card);
        endBalances[card] = host.Balance(card);
    }
    {
        std::lock_guard<std::mutex> guard(run.lock);
        for (const CSoakLaneRequest& r : run.requests)
            if (r.m_Loyalty)
                cards.push_back(r.m_Account);
        report.m_Exchanges = static_cast<int>(run.requests.size());
        report.m_Figures = CSoakReconciler::Reconcile(host.Entries(), host.Reversals(), run.requests, startBalances,
                                                      endBalances);
    }
    for (const std::string& refused : host.Refused())
        report.m_Figures.m_Problems.push_back("host could not read: " + refused);
    report.m_Faults = host.FaultCounts();
    for (int count : report.m_Faults)
        report.m_HostExchanges += count;
    report.m_Reversals = static_cast<int>(host.Reversals().size());
    report.m_CardsInClear = CSoakReconciler::CardsInClear(CTestServerEnvironment::LogText(), cards);
    host.Stop();
    report.m_Seconds = static_cast<double>(platform::TickCount() - begin) / 1000.0;
    return report;
}
