/*
 * Drives a whole soak run: builds the ledger host and a server (the built program or its parts in
 * this process), lets several lane threads send requests, and restarts the server and stages host
 * outages meanwhile. Everything the threads share sits in one CSharedRun, whose counters pace the
 * lanes, the restarts and the outages alike. Each lane writes down what became of a request it
 * sent; once the threads are joined, the server is run on until its reversals have drained. Only
 * then are the host's entries, the lanes' records, the balances and the log reconciled into the
 * report. The host has to be listening before the server is configured, because its port goes into
 * the server's settings.
 */
#include "CSoakDriver.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/clients/CClientTcpServer.h"
#include "server/config/CParamSettings.h"
#include "server/host/CRezarExchange.h"
#include "server/host/CRezarProcessor.h"
#include "server/common/CTestSettings.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeJournal.h"
#include "server/reversal/CExchangeOwner.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/CReversalWorker.h"
#include "server/reversal/JournalFile.h"
#include "CTestCertificates.h"
#include "CTestHostSetup.h"
#include "CTestLane.h"
#include "CTempFolder.h"
#include "CTestDeployment.h"
#include "CTestExchangeOwner.h"
#include "CTestProgram.h"
#include "CTestServerEnvironment.h"

namespace {

const char* const kUserId = "4711";
const char* const kPassword = "2468";
constexpr int64_t kStartCents = 100000;
// Few cards, so that requests of one lane soon meet on the same balance.
constexpr int kCardsPerLane = 3;

// Keeps no state, so the same input gives the same number in whichever thread and run it is asked
// for. The unsigned products wrap around, which the language defines.
uint64_t Mix(uint64_t x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Lane 3, card 1 gives 6003000000100001. The lane number stands within the first four digits,
// which are all that a given-up key keeps of a card, so cards of different lanes stay
// distinguishable there. Lanes below 100 keep the length at 16 digits.
std::string PrepaidCard(int lane, int n)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "60%02d%012d", lane, 100000 + n);
    return buffer;
}

// Exchange 12 gives 7000000005000012. Loyalty requests are matched by account alone, so the
// exchange number has to be part of the card.
std::string LoyaltyCard(int exchange)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "70%014d", 5000000 + exchange);
    return buffer;
}

// The remainder is padded to two digits: 1005 gives 10.05. Meant for amounts of zero or more,
// since a negative remainder would bring a sign of its own.
std::string Cents(int64_t cents)
{
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%lld.%02lld", static_cast<long long>(cents / 100),
                  static_cast<long long>(cents % 100));
    return buffer;
}

// The server under soak: restarted in order, or as after a kill (only what is on disk
// survives).
class CSoakServer {
public:
    virtual ~CSoakServer() = default;
    // May be called again after Stop. Until it has succeeded Port() stays 0, which keeps the lanes
    // from connecting.
    virtual bool Start() = 0;
    // Sets the port to 0 before anything else, so that lanes looking for a server wait instead of
    // trying one that is going down. False means that it did not end in the way asked for.
    virtual bool Stop(bool kill) = 0;
    // 0 while it is down.
    unsigned short Port() const { return m_Port.load(); }
    // No reversal is waiting and no exchange is under way.
    virtual bool Drained() = 0;
    virtual std::string LogText() = 0;
    // What the server last said of a failed start or stop.
    virtual std::string Trouble() { return ""; }

protected:
    // Atomic because the lane threads poll it while the driver's thread starts and stops the
    // server.
    std::atomic<unsigned short> m_Port{0};
};

// The server's parts in this process, started and stopped in the order the program
// uses; a "kill" stops them in order and then throws their memory away. The exchanges
// are owned by an owner of its own over the process's transaction table.
class CInProcessServer : public CSoakServer {
public:
    CInProcessServer(int replyTimeoutMs, int reversalPauseMs, int reversalLongestPauseMs)
        : m_ReplyTimeoutMs(replyTimeoutMs)
        , m_ReversalPauseMs(reversalPauseMs)
        , m_ReversalLongestPauseMs(reversalLongestPauseMs)
    {
        // m_Process is set from here on, so Start, Stop and Drained use it without a check.
        NewProcess();
    }
    // The worker and the processor run before the client server opens its port, so a lane's first
    // request finds them started. A failure midway leaves the earlier parts in place; Stop copes
    // with parts that were never made.
    bool Start() override
    {
        // Drained asks for an empty transaction table, so an entry left from before a restart
        // would keep the run from ever counting as drained.
        m_Process->Transactions().Clear();
        m_Reversals = m_Process->NewWorker();
        m_Processor = std::make_unique<CRezarProcessor>(m_Process->Context(), m_Process->Owner());
        if (!m_Reversals->Start() || !m_Processor->Start())
            return false;
        CClientServerLimits limits;
        // Port 0 lets the system pick a free port, which is read back below once the server
        // listens.
        limits.m_Port = 0;
        limits.m_BindAddress = "127.0.0.1";
        limits.m_LoginTimeLimitMs = 3000;
        limits.m_DrainLimitSeconds = 2;
        limits.m_DrainStepMs = 20;
        m_Clients = std::make_unique<CClientTcpServer>(m_Process->Context(), m_Process->Owner(), limits);
        if (m_Clients->Start() != 0)
            return false;
        m_Port = m_Clients->ListeningPort();
        return true;
    }
    // Takes the parts down from the lanes inwards: no client server, then no worker, then no
    // processor, and only then are undelivered exchanges turned over for reversal, when none of
    // the three is at work on them any more.
    bool Stop(bool kill) override
    {
        m_Port = 0;
        m_Clients.reset();
        if (m_Reversals)
            m_Reversals->Stop();
        if (m_Processor)
            m_Processor->Stop();
        m_Process->Owner().ReverseUndelivered();
        m_Reversals.reset();
        m_Processor.reset();
        // An orderly stop keeps m_Process for the next Start, so its cancel state has to be
        // cleared here; after a kill the whole object is replaced anyway.
        m_Process->Context().m_Cancel.Reset();
        if (kill)
            NewProcess();
        return true;
    }
    // Also valid after Stop, because the owner and its journals outlive the parts that Stop
    // releases. Run depends on that for its final check.
    bool Drained() override
    {
        return m_Process->Reversals().Count() == 0 && m_Process->ReversalJournal().Count() == 0
            && m_Process->ExchangeJournal().OpenCount() == 0 && m_Process->Transactions().Count() == 0;
    }
    std::string LogText() override { return CTestServerEnvironment::LogText(); }

private:
    // What a new process starts with: only the files of the one before.
    void NewProcess()
    {
        // On a kill, Stop has already released the worker, the processor and the client server,
        // which were built on the old owner's context. The reply time-out and the pauses live in
        // the owner, so they must be set again on each new one.
        m_Process = std::make_unique<CTestExchangeOwner>();
        m_Process->Context().m_ReplyTimeoutMs = m_ReplyTimeoutMs;
        m_Process->Owner().SetPauses(m_ReversalPauseMs, m_ReversalLongestPauseMs);
    }

    const int m_ReplyTimeoutMs;
    const int m_ReversalPauseMs;
    const int m_ReversalLongestPauseMs;
    // Declared ahead of the parts built on it, so that it is destroyed after them.
    std::unique_ptr<CTestExchangeOwner> m_Process;
    std::unique_ptr<CReversalWorker> m_Reversals;
    std::unique_ptr<CRezarProcessor> m_Processor;
    std::unique_ptr<CClientTcpServer> m_Clients;
};

// The built program, stopped with SIGTERM or SIGKILL.
class CProgramServer : public CSoakServer {
public:
    explicit CProgramServer(const std::string& program) : m_Program(program, m_Temp.Path()) {}
    std::string Work() const { return m_Temp.Path(); }
    void SetTestSettings(std::map<std::string, std::string> settings) { m_Program.SetTestSettings(std::move(settings)); }
    bool Start() override
    {
        if (!m_Program.Launch({"/started_as_service"}, Work() + "/config", Work() + "/state"))
            return false;
        const std::string started = "Interfaces initialized successfully.";
        // The wait looks for one more start line than the starts already counted: after one
        // completed start m_Starts is 1, and the loop ends when the log holds 2. Without the
        // count, the line of an earlier start would pass for this one.
        for (int waited = 0; m_Program.LogCount(started) <= m_Starts; waited += 20) {
            if (waited > 30000)
                return false;
            platform::SleepMs(20);
        }
        ++m_Starts;
        // Each start listens on a port the kernel picks (a port chosen beforehand may
        // have become another socket's meanwhile) and names it on standard error.
        m_Port = m_Program.ServedLanePort(m_Starts);
        return m_Port != 0;
    }
    bool Stop(bool kill) override
    {
        m_Port = 0;
        if (!m_Program.Signal(kill ? SIGKILL : SIGTERM))
            return false;
        // A process ended by a signal is reported as 128 plus the signal number, so a kill must
        // give 137. An orderly stop must exit with 0; any other status or a missed deadline counts
        // as a failure.
        return m_Program.WaitForExit(60000) == (kill ? 128 + SIGKILL : 0);
    }
    // Read from the journal files: the reversal journal is empty, and every exchange
    // line (tagged in clear) is struck out again.
    bool Drained() override
    {
        // Works on the files alone, so it can be asked while the program runs and after it has
        // gone. A reversal journal that cannot be read counts as empty.
        std::string text;
        if (platform::ReadWholeFile(Work() + "/state/ReversalJournal.dat", text) == platform::ReadResult::Ok
            && !text.empty())
            return false;
        text.clear();
        platform::ReadWholeFile(Work() + "/state/ExchangeJournal.dat", text);
        std::map<std::string, int> open;
        // Counts by tag: "+7:..." adds one to "7" and a later strike-out line for 7 takes it away
        // again, leaving 0. Only the sums matter, so lines of different exchanges may be
        // interleaved.
        ForEachLine(text, [&open](const std::string& line, bool) {
            if (line[0] == '+')
                ++open[line.substr(1, line.find(':') - 1)];
            else
                --open[line.substr(1)];
        });
        return std::all_of(open.begin(), open.end(), [](const auto& entry) { return entry.second == 0; });
    }
    // Standard error is included, so the search for cards in clear covers it as well.
    std::string LogText() override { return m_Program.LogText() + m_Program.Errors(); }
    // Keeps just the ends, where the latest messages are: the last 400 characters of standard
    // error and the last 1500 of the log. Shorter texts are shown whole.
    std::string Trouble() override
    {
        const std::string errors = m_Program.Errors();
        const std::string log = m_Program.LogText();
        return "running " + std::string(m_Program.Running() ? "yes" : "no") + "; stderr ..."
            + errors.substr(errors.size() > 400 ? errors.size() - 400 : 0) + "; log ..."
            + log.substr(log.size() > 1500 ? log.size() - 1500 : 0);
    }

private:
    // Must stay declared before m_Program, whose constructor is given this folder's path.
    CTempFolder m_Temp{"kvtsoak"};
    CTestProgram m_Program;
    // Counts starts whose start line was seen; a launch that failed or timed out is not included.
    int m_Starts = 0;
};

// Holds references to the options and the server, so both must outlive it and the threads. The
// atomics are read and written from any thread, requests only under the lock while lanes run, and
// kills only by the driver's own thread.
struct CSharedRun {
    CSharedRun(const CSoakOptions& o, CSoakServer& s) : options(o), server(s) {}
    const CSoakOptions& options;
    CSoakServer& server;
    std::atomic<int> next{0};    // numbers every lane request
    std::atomic<int> counted{0}; // lane requests outside the outages, which the run is long
    std::atomic<bool> outage{false};
    std::atomic<int> restarts{0}; // bumped as each restart begins
    std::atomic<bool> abandoned{false}; // the server could not be started again
    std::vector<CSoakKill> kills; // SIGKILLs of the built program
    std::mutex lock;
    std::vector<CSoakLaneRequest> requests;
};

// The request text of exchange n: mostly prepaid money moves on the lane's own
// cards, some balances, and loyalty on a card of its own.
CSoakLaneRequest MakeRequest(const CSoakOptions& options, int lane, int n, std::string& text)
{
    // Kind and amounts follow from the seed and n alone. Which lane draws n depends on timing, and
    // so do the card and the terminal of a prepaid request.
    const uint64_t r = Mix(options.m_Seed * 31 + static_cast<uint64_t>(n));
    const std::string fs = "\x1c";
    CSoakLaneRequest request;
    request.m_Lane = lane;
    request.m_RefNo = "R" + std::to_string(n);
    // Of the ten values, 0 to 7 pick a word from the prepaid table, so Sale comes up for three of
    // them; 8 and 9 become loyalty requests.
    const int kind = static_cast<int>(r % 10);
    // From 1.00 to 9.99. Each choice takes its own shift of r, so the amount does not simply
    // follow the kind.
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

// The body of one lane thread: claim a request, connect if need be, send, wait for the final
// answer, classify and record it. The connection is kept between requests and dropped only when no
// answer came.
void RunLane(CSharedRun& run, int lane)
{
    std::unique_ptr<CTestLane> connection;
    // The restart count noted at the latest attempt to connect; comparing it later tells a restart
    // from a plain loss.
    int seenRestarts = -1;
    // Beyond the exchange's own worst case on a loaded machine: connect, handshake, reply.
    const int answerWaitMs = run.options.m_ReplyTimeoutMs * 3 + 20000;
    for (;;) {
        // Requests during an outage come on top of the run's number, at a slower pace:
        // answered at once with errors, they would use it up.
        const bool duringOutage = run.outage.load();
        // Outside an outage fetch_add claims a place by its old value: with 300 exchanges, 0 to
        // 299 go on and 300 ends the lane. Lanes leaving this way push the counter past the limit,
        // so it is compared by order, not for equality. During an outage the counter is only read.
        if (duringOutage ? run.counted.load() >= run.options.m_Exchanges
                         : run.counted.fetch_add(1) >= run.options.m_Exchanges)
            return;
        // Separate from counted, so that requests during an outage get unique numbers too.
        const int n = run.next.fetch_add(1);
        std::string text;
        CSoakLaneRequest request = MakeRequest(run.options, lane, n, text);
        // (Re)connect until the server takes the login; a server that did not come back
        // would hold the lane here for ever.
        while (connection == nullptr) {
            // The request made above was never sent, so it is left out of the records.
            if (run.abandoned.load())
                return;
            const unsigned short port = run.server.Port();
            // Noted before connecting, while the driver raises the count before it stops the
            // server. A restart that begins after this point therefore shows as a difference, and
            // a lost answer is recorded as cut off.
            seenRestarts = run.restarts.load();
            if (port != 0) {
                auto fresh = std::make_unique<CTestLane>();
                if (fresh->Connect(port) && fresh->LogIn())
                    connection = std::move(fresh);
            }
            if (connection == nullptr)
                platform::SleepMs(50);
        }
        // Travels with the request and is expected back as UserTraceData, which ties an answer to
        // its request: lane 2 and number 17 give L2-17.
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
        // Taken as soon as the frame is read, before any decrypting, because the reconciler sets
        // this tick against the kill times with a margin of a few milliseconds.
        if (frame.valid && !notice)
            request.m_AnsweredAt = platform::TickCount();
        // Flag 2 marks an encrypted response; other frames are read as they came.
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
            // The next request starts on a new connection; on the old one a late answer to this
            // request could be read as the answer to the next.
            connection.reset();
        }
        {
            std::lock_guard<std::mutex> guard(run.lock);
            run.requests.push_back(request);
        }
        // The same for the refusals while the server goes down (4027).
        if (duringOutage || code == "004027")
            platform::SleepMs(200);
    }
}

} // namespace

std::string CSoakReport::Summary() const
{
    std::string out = "exchanges " + std::to_string(m_Exchanges) + ", host exchanges " + std::to_string(m_HostExchanges)
        + ", reversals received " + std::to_string(m_Reversals) + ", restarts " + std::to_string(m_OrderlyRestarts)
        + " orderly + " + std::to_string(m_KillRestarts) + " killed, outages " + std::to_string(m_Outages)
        + " (connections never answered " + std::to_string(m_OutageConnections) + "), "
        + std::to_string(static_cast<int>(m_Seconds)) + " s\nfaults:";
    for (int i = 0; i < kLedgerFaultKinds; ++i)
        out += std::string(i ? "," : "") + " " + LedgerFaultName(static_cast<ELedgerFault>(i)) + " "
            + std::to_string(m_Faults[static_cast<std::size_t>(i)]);
    out += "\napplied " + std::to_string(m_Figures.m_Applied) + ", seen approved " + std::to_string(m_Figures.m_ApprovedSeen)
        + ", reversed once " + std::to_string(m_Figures.m_ReversedOnce) + ", duplicate reversals "
        + std::to_string(m_Figures.m_DuplicateReversals) + ", reversals naming nothing applied "
        + std::to_string(m_Figures.m_UnmatchedReversals) + ", reversals the server gave up "
        + std::to_string(m_GivenUpLines) + " (with the money at the host " + std::to_string(m_Figures.m_GivenUp)
        + "), cut off " + std::to_string(m_Figures.m_CutOff) + ", answered as the server was killed, then reversed "
        + std::to_string(m_Figures.m_AnsweredAsKilled);
    // Two values, -2 and 3, come out as " (read by the lane -2 ms, 3 ms from the kill)"; an empty
    // list adds nothing.
    for (std::size_t i = 0; i < m_Figures.m_AnsweredAsKilledMs.size(); ++i)
        out += (i == 0 ? " (read by the lane " : ", ") + std::to_string(m_Figures.m_AnsweredAsKilledMs[i])
            + (i + 1 == m_Figures.m_AnsweredAsKilledMs.size() ? " ms from the kill)" : " ms");
    out += std::string("\nreversals drained: ") + (m_Drained ? "yes" : "NO") + "\nresult: " + (Passed() ? "books balance" : "PROBLEMS");
    for (const std::string& p : m_Figures.m_Problems)
        out += "\n  " + p;
    for (const std::string& line : m_CardsInClear)
        out += "\n  card in clear: " + line.substr(0, 200);
    return out;
}

// Every early return comes before the first thread is started, so none is left to join. Those
// reports carry a problem and m_Drained is still false, so Passed() fails for them.
CSoakReport CSoakDriver::Run()
{
    CSoakReport report;
    const uint64_t begin = platform::TickCount();
    const bool program = !m_Options.m_Program.empty();
    if (program) {
        CTestDeployment::ApplyDevelopmentKeys();
    } else if (!CTestServerEnvironment::Start()) {
        report.m_Figures.m_Problems.push_back("environment: " + CTestServerEnvironment::Error());
        return report;
    }
    // Declared before the server, so that it is destroyed after it.
    CLedgerHost host(CTestCertificates::Shared().Valid(), kUserId, kPassword);
    host.SetSeed(m_Options.m_Seed);
    host.SetFaultWeights(m_Options.m_FaultWeights);
    // Late means past the server's own time-out: with 400 ms the reply comes after 700 ms.
    host.SetLateReplyMs(m_Options.m_ReplyTimeoutMs + 300);
    // Only a reversal's first try meets the host's faults: three counted failures in a
    // row would give it up, and with outages the run must show that they alone never do.
    host.SetRetriedReversalsAnswered(m_Options.m_OutageMs > 0);
    std::map<std::string, int64_t> startBalances;
    for (int lane = 0; lane < m_Options.m_Lanes; ++lane)
        for (int card = 0; card < kCardsPerLane; ++card) {
            // The map and the host must be given the same amounts, as the reconciler works out the
            // expected end balances from the map.
            startBalances[PrepaidCard(lane, card)] = kStartCents;
            host.SetBalance(PrepaidCard(lane, card), kStartCents);
        }
    if (!host.Start()) {
        report.m_Figures.m_Problems.push_back("host start failed");
        return report;
    }

    std::unique_ptr<CTestHostSetup> hostSetup;
    std::unique_ptr<CSoakServer> server;
    if (program) {
        auto started = std::make_unique<CProgramServer>(m_Options.m_Program);
        const bool written = CTestDeployment::Write(
            started->Work() + "/config", started->Work() + "/state",
            {{kParamRezarUserId, kUserId}, {kParamRezarPassword, kPassword}, {kParamDestinationHost, "localhost"},
             {kParamDestinationPort, std::to_string(host.Port())}, {kParamVerifySslCertificate, "Y"}},
            {{"CA_FILE", CTestCertificates::Shared().CaFile()}});
        std::map<std::string, std::string> testSettings = CTestProgram::QuickLaneSettings();
        testSettings[kTestReplyTimeoutMs] = std::to_string(m_Options.m_ReplyTimeoutMs);
        testSettings[kTestReversalPauseMs] = std::to_string(m_Options.m_ReversalPauseMs);
        testSettings[kTestReversalLongestPauseMs] = std::to_string(m_Options.m_ReversalLongestPauseMs);
        started->SetTestSettings(std::move(testSettings));
        if (!written) {
            report.m_Figures.m_Problems.push_back("deployment setup failed");
            return report;
        }
        server = std::move(started);
    } else {
        hostSetup = std::make_unique<CTestHostSetup>();
        if (!hostSetup->Ready() || !CTestHostSetup::SetParam(kParamRezarUserId, kUserId)
            || !CTestHostSetup::SetParam(kParamRezarPassword, kPassword)
            || !CTestHostSetup::PointAt("localhost", host.Port(), "Y")) {
            report.m_Figures.m_Problems.push_back("host setup failed");
            return report;
        }
        server = std::make_unique<CInProcessServer>(m_Options.m_ReplyTimeoutMs, m_Options.m_ReversalPauseMs,
                                                    m_Options.m_ReversalLongestPauseMs);
    }

    if (!server->Start()) {
        report.m_Figures.m_Problems.push_back("server start failed");
        server->Stop(false);
        return report;
    }
    CSharedRun run(m_Options, *server);
    std::vector<std::thread> lanes;
    // The lane number is captured by value because the loop goes on changing it; run is captured
    // by reference and outlives the threads, which are joined below.
    for (int lane = 0; lane < m_Options.m_Lanes; ++lane)
        lanes.emplace_back([&run, lane] { RunLane(run, lane); });

    // Restarts at even steps through the run, orderly and killing in turn. The first
    // falls inside the outage where the host refuses every connection; the outage
    // where it never answers comes between the first two restarts.
    const int restarts = m_Options.m_OrderlyRestarts + m_Options.m_KillRestarts;
    std::atomic<bool> refuseOutage{false};
    std::thread outages;
    if (m_Options.m_OutageMs > 0)
        outages = std::thread([&] {
            // report.m_Outages is touched by this thread alone until it is joined; the driver's
            // thread meanwhile writes other members of the report.
            auto phase = [&](ELedgerOutage outage, int ms) {
                host.SetOutage(outage);
                run.outage = true;
                platform::SleepMs(static_cast<unsigned>(ms));
                run.outage = false;
                host.SetOutage(ELedgerOutage::kNone);
                ++report.m_Outages;
            };
            // Starts after a third of the run or when the first restart asks for it, whichever is
            // sooner. With 300 exchanges and three restarts the first one is due at 75, before the
            // third at 100, so the flag brings the outage forward.
            while (!refuseOutage.load() && run.counted.load() < m_Options.m_Exchanges / 3)
                platform::SleepMs(10);
            phase(ELedgerOutage::kRefuseConnections, m_Options.m_OutageMs);
            // Halfway between the first two restarts: 300 exchanges and 2 restarts put them at 100
            // and 200, and this at 150. With no restarts the formula gives 450, beyond the end of
            // the run, so the cap of two thirds makes it 200.
            const int neverAnswerAt = std::min(m_Options.m_Exchanges * 3 / (2 * (restarts + 1)),
                                               m_Options.m_Exchanges * 2 / 3);
            while (run.counted.load() < neverAnswerAt)
                platform::SleepMs(10);
            // Shorter than a reply time-out and the second pause: no reversal can spend
            // two attempts in it.
            phase(ELedgerOutage::kNeverAnswer, m_Options.m_OutageMs / 2);
        });
    int orderlyLeft = m_Options.m_OrderlyRestarts;
    int killLeft = m_Options.m_KillRestarts;
    bool up = true;
    for (int i = 1; i <= restarts && up; ++i) {
        const int at = m_Options.m_Exchanges * i / (restarts + 1);
        while (run.counted.load() < at)
            platform::SleepMs(20);
        // Even steps kill and odd ones are orderly until one sort runs out, then the other fills
        // the rest: one orderly and three kills run as orderly, kill, kill, kill.
        const bool kill = killLeft > 0 && (orderlyLeft == 0 || i % 2 == 0);
        if (i == 1 && outages.joinable()) {
            // The outage thread polls this flag every 10 ms. Waiting a third of the outage then
            // lets it begin, with time left for the server to stop while the host still refuses.
            refuseOutage = true;
            platform::SleepMs(static_cast<unsigned>(m_Options.m_OutageMs / 3));
        }
        // Must come before Stop, or a lane that loses its connection at once would see no restart
        // and record a missing answer instead of a cut-off.
        ++run.restarts;
        const uint64_t stopAt = platform::TickCount();
        if (!server->Stop(kill))
            report.m_Figures.m_Problems.push_back((kill ? "the kill did not end the server: " : "the server did not stop in order: ")
                                                  + server->Trouble());
        // Only a real kill can catch an answer between its send and its strike-out.
        if (kill && program)
            run.kills.push_back({stopAt, platform::TickCount()});
        if (kill) {
            --killLeft;
            ++report.m_KillRestarts;
        } else {
            --orderlyLeft;
            ++report.m_OrderlyRestarts;
        }
        up = server->Start();
        if (!up)
            report.m_Figures.m_Problems.push_back("server restart failed: " + server->Trouble());
    }
    if (!up) {
        // Both are needed for the joins below to return: the full count ends the lanes' claims and
        // the outage thread's waits, and abandoned frees lanes that are still trying to connect.
        run.counted = m_Options.m_Exchanges;
        run.abandoned = true;
    }
    for (std::thread& lane : lanes)
        lane.join();
    if (outages.joinable())
        outages.join();

    // The host heals; every reversal still queued or journalled must get through. What
    // the last orderly stop itself queues is sent by one more run.
    host.SetFaultWeights({1, 0, 0, 0, 0, 0, 0});
    // The first round goes on with the server left running by the restarts; the second starts it
    // once more, and only if the first did not drain. Each round has the full drain limit to
    // itself.
    for (int round = 0; round < 2 && up && !report.m_Drained; ++round) {
        if (round > 0)
            up = server->Start();
        const uint64_t drainStart = platform::TickCount();
        while (up && platform::TickCount() - drainStart < static_cast<uint64_t>(m_Options.m_DrainLimitMs)) {
            if (server->Drained())
                break;
            platform::SleepMs(50);
        }
        if (up && !server->Stop(false))
            report.m_Figures.m_Problems.push_back("the server did not stop in order: " + server->Trouble());
        // Asked again after the stop, because stopping can itself queue reversals that the check
        // in the loop could not have seen.
        report.m_Drained = server->Drained();
    }
    std::vector<std::string> cards;
    std::map<std::string, int64_t> endBalances;
    for (const auto& [card, cents] : startBalances) {
        cards.push_back(card);
        endBalances[card] = host.Balance(card);
    }
    const std::string logText = server->LogText();
    report.m_GivenUpLines = static_cast<int>(CSoakReconciler::GivenUpKeys(logText).size());
    report.m_OutageConnections = host.OutageConnections();
    {
        std::lock_guard<std::mutex> guard(run.lock);
        for (const CSoakLaneRequest& r : run.requests)
            if (r.m_Loyalty)
                cards.push_back(r.m_Account);
        // Counts the requests recorded, those sent during outages included, so it can exceed the
        // number asked for.
        report.m_Exchanges = static_cast<int>(run.requests.size());
        // Reconcile's result replaces all of m_Figures, so the problems noted during the run are
        // set aside here and put back in front afterwards.
        std::vector<std::string> earlier = std::move(report.m_Figures.m_Problems);
        report.m_Figures = CSoakReconciler::Reconcile(host.Entries(), host.Reversals(), run.requests, startBalances,
                                                      endBalances,
                                                      CSoakReconciler::GivenUpKeys(logText), run.kills);
        report.m_Figures.m_Problems.insert(report.m_Figures.m_Problems.begin(), earlier.begin(), earlier.end());
    }
    // A request the host could not read fails the run even when the balances agree.
    for (const std::string& refused : host.Refused())
        report.m_Figures.m_Problems.push_back("host could not read: " + refused);
    report.m_Faults = host.FaultCounts();
    for (int count : report.m_Faults)
        report.m_HostExchanges += count;
    report.m_Reversals = static_cast<int>(host.Reversals().size());
    report.m_CardsInClear = CSoakReconciler::CardsInClear(logText, cards);
    host.Stop();
    report.m_Seconds = static_cast<double>(platform::TickCount() - begin) / 1000.0;
    return report;
}
