#include <gtest/gtest.h>

#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/engine/TranCodes.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeJournal.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/CReversalWorker.h"
#include "support/CTestEngineSetup.h"

namespace {

CTestEngineSetup* g_Setup = nullptr;

class ReversalEnvironment : public testing::Environment {
public:
    void SetUp() override
    {
        g_Setup = new CTestEngineSetup;
        ASSERT_TRUE(g_Setup->Ready());
    }
    void TearDown() override
    {
        delete g_Setup;
        g_Setup = nullptr;
    }
};
[[maybe_unused]] testing::Environment* const g_Registered =
    testing::AddGlobalTestEnvironment(new ReversalEnvironment);

std::string JournalPath()
{
    return platform::JoinPath(platform::StateFolder(), CReversalJournal::kFileName);
}

std::string ExchangePath()
{
    return platform::JoinPath(platform::StateFolder(), CExchangeJournal::kFileName);
}

// A lane's Sale whose exchange went wrong after the request went out.
CTransactionRecord FailedSale(const std::string& refNo = "REF000000001")
{
    CTransactionRecord r;
    r.m_TranCode = TranCodePrePaidSale;
    r.m_State = CTransactionRecord::StateHostTimeout;
    r.m_Mode = CTransactionRecord::ModeParsedRequest;
    r.m_AcctNo = "6035710012345678";
    r.m_HostAcctNo = "6035710012345678";
    r.m_Purchase = "1050";
    r.m_RefNo = refNo;
    r.m_OperatorID = "OP7";
    r.m_ConnectionLabel = "Lane 1 [#3]";
    r.m_Header = "HDR";
    r.m_KeyBlob = "ABCDEF";
    r.m_RezarRequest = "\x02request\x03";
    r.m_RezarReply = "\x02reply\x03";
    r.m_ErrorText = "Timeout";
    r.m_Approved = true;
    r.m_Key = 77;
    return r;
}

class ReversalTest : public ::testing::Test {
protected:
    void SetUp() override { Forget(); }
    void TearDown() override { Forget(); }
    static void Forget()
    {
        g_TransactionTable.Clear();
        g_ReversalTable.Clear();
        g_ReversalJournal.Reset();
        g_ExchangeJournal.Reset();
        ::unlink(JournalPath().c_str());
        ::unlink(ExchangePath().c_str());
    }
    // What the Rezar processing thread would leave in a moved reversal.
    static void Finish(int key, int state, const std::string& reply = "")
    {
        CTransactionRecord r;
        ASSERT_TRUE(g_TransactionTable.Find(key, r));
        r.m_State = state;
        r.m_RezarReply = reply;
        r.m_ErrorText = state == CTransactionRecord::StateFailed ? "Rezar Signaled End of Session." : "";
        r.m_Status = state == CTransactionRecord::StateNotDispatched ? 4027 : r.m_Status;
        g_TransactionTable.Update(key, r);
    }
    static void Pass(CReversalWorker& worker)
    {
        worker.MoveQueuedToHost();
        worker.CollectResults();
        worker.PurgeDone();
    }
    // A new process after a kill: only the files are left; its reversal worker starts.
    // Every reversal then queued or moved to the main table.
    static CTransactionRecordList KillAndRestart()
    {
        g_TransactionTable.Clear();
        g_ReversalTable.Clear();
        g_ReversalJournal.Reset();
        g_ExchangeJournal.Reset();
        CReversalWorker worker;
        EXPECT_TRUE(worker.Start());
        worker.Stop();
        CTransactionRecordList all = Queued();
        CTransactionRecordList moved;
        g_TransactionTable.SnapshotAll(moved);
        all.splice(all.end(), moved);
        return all;
    }
    static CTransactionRecordList Queued()
    {
        CTransactionRecordList list;
        g_ReversalTable.SnapshotAll(list);
        return list;
    }
};

TEST_F(ReversalTest, AddReversalQueuesACopyWithTheRezarGroupEmptied)
{
    CReversalWorker::AddReversal(FailedSale(), "RezarTimeout");
    const CTransactionRecordList queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    const CTransactionRecord& r = queued.front();
    EXPECT_EQ(r.m_TranCode, TranCodeReversal);
    EXPECT_EQ(r.m_State, CTransactionRecord::StatePending);
    EXPECT_EQ(r.m_Mode, CTransactionRecord::ModeParsedRequest);
    EXPECT_EQ(r.m_ReversalAttempts, 1);
    EXPECT_FALSE(r.m_Approved);
    EXPECT_TRUE(r.m_RezarRequest.empty());
    EXPECT_TRUE(r.m_RezarReply.empty());
    EXPECT_TRUE(r.m_ErrorText.empty());
    EXPECT_EQ(r.m_AcctNo, "6035710012345678");
    EXPECT_EQ(r.m_Purchase, "1050");
    EXPECT_EQ(r.m_RefNo, "REF000000001");
    EXPECT_EQ(r.m_ConnectionLabel, "Lane 1 [#3]");
    EXPECT_EQ(r.m_KeyBlob, "ABCDEF");
    EXPECT_NE(r.m_Key, 0);
    EXPECT_EQ(g_ReversalJournal.Count(), 1);
}

TEST_F(ReversalTest, EachOutcomeIsCollectedAndAFailedReversalIsTriedThreeTimesInAll)
{
    struct {
        const char* name;
        int state;
        int attemptsBefore; // of the failed transaction
        bool removed;
        bool queuedAgain;
    } const cases[] = {
        {"answered", CTransactionRecord::StateResponseReceived, 0, true, false},
        {"timed out", CTransactionRecord::StateHostTimeout, 0, true, true},
        {"failed", CTransactionRecord::StateFailed, 0, true, true},
        {"not dispatched", CTransactionRecord::StateNotDispatched, 0, true, true},
        {"second attempt timed out", CTransactionRecord::StateHostTimeout, 1, true, true},
        {"last attempt timed out", CTransactionRecord::StateHostTimeout, 2, true, false},
        {"last attempt failed", CTransactionRecord::StateFailed, 2, true, false},
        {"still at the host", CTransactionRecord::StateSentToHost, 0, false, false},
        {"still pending", CTransactionRecord::StatePending, 0, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        CReversalWorker worker;
        CTransactionRecord sale = FailedSale();
        sale.m_ReversalAttempts = c.attemptsBefore;
        CReversalWorker::AddReversal(sale, "RezarTimeout");
        worker.MoveQueuedToHost();
        ASSERT_EQ(worker.MovedKeys().size(), 1u);
        const int key = worker.MovedKeys()[0];
        Finish(key, c.state, "\x02" "A\x1c" "000\x1c" "approved\x03");
        worker.CollectResults();
        worker.PurgeDone();

        CTransactionRecord left;
        EXPECT_EQ(!g_TransactionTable.Find(key, left), c.removed);
        EXPECT_EQ(worker.MovedKeys().empty(), c.removed);
        const CTransactionRecordList queued = Queued();
        ASSERT_EQ(queued.size(), c.queuedAgain ? 1u : 0u);
        if (c.queuedAgain) {
            EXPECT_EQ(queued.front().m_ReversalAttempts, c.attemptsBefore + 2);
            EXPECT_EQ(queued.front().m_State, CTransactionRecord::StatePending);
            EXPECT_EQ(queued.front().m_RefNo, "REF000000001");
        }
        // The journal holds exactly what is not done yet.
        EXPECT_EQ(g_ReversalJournal.Count(), (c.removed ? 0 : 1) + (c.queuedAgain ? 1 : 0));
    }
}

TEST_F(ReversalTest, ReversalsAreMovedInTheOrderQueuedEachWithItsOwnKey)
{
    CReversalWorker worker;
    for (const char* ref : {"R1", "R2", "R3"})
        CReversalWorker::AddReversal(FailedSale(ref), "ResponseFailed");
    worker.MoveQueuedToHost();
    EXPECT_TRUE(Queued().empty());
    CTransactionRecordList main;
    g_TransactionTable.SnapshotAll(main);
    ASSERT_EQ(main.size(), 3u);
    std::vector<std::string> refs;
    std::vector<int> keys;
    for (const CTransactionRecord& r : main) {
        refs.push_back(r.m_RefNo);
        keys.push_back(r.m_Key);
    }
    EXPECT_EQ(refs, (std::vector<std::string>{"R1", "R2", "R3"}));
    EXPECT_EQ(worker.MovedKeys(), keys);
}

TEST_F(ReversalTest, JournalKeepsEveryReversalEncryptedUntilItIsDone)
{
    CReversalWorker::AddReversal(FailedSale("R1"), "RezarTimeout");
    CReversalWorker::AddReversal(FailedSale("R2"), "ResponseFailed");

    std::string file;
    ASSERT_EQ(platform::ReadWholeFile(JournalPath(), file), platform::ReadResult::Ok);
    EXPECT_EQ(file.find("6035710012345678"), std::string::npos);
    EXPECT_EQ(file.find("R1"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(JournalPath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A new process: nothing in memory, only the file.
    g_ReversalTable.Clear();
    g_ReversalJournal.Reset();
    CReversalWorker worker;
    ASSERT_TRUE(worker.Start());
    const uint64_t deadline = platform::TickCount() + 3000;
    while (worker.Stop() && g_TransactionTable.Count() < 2 && platform::TickCount() < deadline)
        ASSERT_TRUE(worker.Start());
    worker.Stop();
    CTransactionRecordList main;
    g_TransactionTable.SnapshotAll(main);
    ASSERT_EQ(main.size(), 2u);
    EXPECT_EQ(main.front().m_RefNo, "R1");
    EXPECT_EQ(main.back().m_RefNo, "R2");
    EXPECT_EQ(main.front().m_TranCode, TranCodeReversal);
    EXPECT_EQ(main.front().m_AcctNo, "6035710012345678");
    EXPECT_EQ(main.front().m_ReversalAttempts, 1);

    for (const CTransactionRecord& r : main)
        Finish(r.m_Key, CTransactionRecord::StateResponseReceived, "\x02" "A\x03");
    Pass(worker);
    EXPECT_EQ(g_ReversalJournal.Count(), 0);
    g_ReversalJournal.Reset();
    g_ReversalJournal.Load();
    EXPECT_TRUE(Queued().empty());
}

// Each entry is encrypted once: a rewrite while the key store cannot encrypt keeps
// every entry already written.
TEST_F(ReversalTest, ARewriteKeepsWrittenEntriesWhenNothingCanBeEncryptedNow)
{
    CReversalWorker worker;
    CReversalWorker::AddReversal(FailedSale("R1"), "RezarTimeout");
    CReversalWorker::AddReversal(FailedSale("R2"), "RezarTimeout");
    worker.MoveQueuedToHost();
    ASSERT_TRUE(g_CryptoKeyStore.Stop());
    CReversalWorker::AddReversal(FailedSale("R3"), "RezarTimeout");
    Finish(worker.MovedKeys().at(0), CTransactionRecord::StateResponseReceived, "\x02" "A\x03");
    Pass(worker);
    ASSERT_TRUE(g_CryptoKeyStore.Start());
    EXPECT_EQ(g_ReversalJournal.Count(), 2);

    g_ReversalTable.Clear();
    g_ReversalJournal.Reset();
    g_ReversalJournal.Load();
    const CTransactionRecordList queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued.front().m_RefNo, "R2");
}

TEST_F(ReversalTest, UnreadableJournalLinesAreKeptAndOthersStillRead)
{
    CReversalWorker::AddReversal(FailedSale("R1"), "RezarTimeout");
    std::string file;
    ASSERT_EQ(platform::ReadWholeFile(JournalPath(), file), platform::ReadResult::Ok);
    ASSERT_TRUE(platform::WriteFileAtomic(JournalPath(), "00112233\nnot hex at all\n" + file));

    g_ReversalTable.Clear();
    g_ReversalJournal.Reset();
    g_ReversalJournal.Load();
    ASSERT_EQ(Queued().size(), 1u);
    EXPECT_EQ(Queued().front().m_RefNo, "R1");

    CReversalWorker::AddReversal(FailedSale("R2"), "RezarTimeout");
    ASSERT_EQ(platform::ReadWholeFile(JournalPath(), file), platform::ReadResult::Ok);
    EXPECT_NE(file.find("00112233\n"), std::string::npos);
    EXPECT_NE(file.find("not hex at all\n"), std::string::npos);
}

TEST_F(ReversalTest, RecordTextRoundTripsAndDamagedTextIsRefused)
{
    CTransactionRecord r = FailedSale();
    r.m_Signature = std::string("a:5:b\x1c\n\0z", 10);
    r.m_ReversalAttempts = 2;
    r.m_Swiped = true;
    r.m_SentTime = 1700000000;
    const std::string text = CReversalJournal::Serialize(r);
    CTransactionRecord back;
    ASSERT_TRUE(CReversalJournal::Parse(text, back));
    EXPECT_EQ(back.m_Signature, r.m_Signature);
    EXPECT_EQ(back.m_AcctNo, r.m_AcctNo);
    EXPECT_EQ(back.m_ReversalAttempts, 2);
    EXPECT_TRUE(back.m_Swiped);
    EXPECT_EQ(back.m_SentTime, r.m_SentTime);
    EXPECT_EQ(back.m_TranCode, r.m_TranCode);

    for (const std::string& bad : {text.substr(0, text.size() - 3), std::string("TranCode:99:62"),
                                   std::string("TranCode:2:6x"), std::string("AcctNo:3:abc"), std::string("x")}) {
        SCOPED_TRACE(bad);
        CTransactionRecord out;
        EXPECT_FALSE(CReversalJournal::Parse(bad, out));
    }
}

TEST_F(ReversalTest, AClearedMainTableSendsMovedReversalsAgain)
{
    CReversalWorker worker;
    CReversalWorker::AddReversal(FailedSale(), "RezarTimeout");
    worker.MoveQueuedToHost();
    const int oldKey = worker.MovedKeys().at(0);
    g_TransactionTable.Clear(); // a restart of the interfaces

    Pass(worker);
    ASSERT_EQ(Queued().size(), 1u);
    Pass(worker);
    ASSERT_EQ(worker.MovedKeys().size(), 1u);
    const int newKey = worker.MovedKeys()[0];
    EXPECT_NE(newKey, oldKey);
    CTransactionRecord again;
    ASSERT_TRUE(g_TransactionTable.Find(newKey, again));
    EXPECT_EQ(again.m_TranCode, TranCodeReversal);
    EXPECT_EQ(again.m_ReversalAttempts, 1);
    EXPECT_EQ(again.m_State, CTransactionRecord::StatePending);
    EXPECT_EQ(g_ReversalJournal.Count(), 1);
}

TEST_F(ReversalTest, AStaleKeyNeverCapturesAnotherRecord)
{
    CReversalWorker worker;
    CReversalWorker::AddReversal(FailedSale(), "RezarTimeout");
    worker.MoveQueuedToHost();
    const int staleKey = worker.MovedKeys().at(0);
    g_TransactionTable.Clear();

    // Run the key counter round until the next record gets the stale key.
    CTransactionRecord filler;
    do {
        g_TransactionTable.Add(filler);
        g_TransactionTable.Remove(filler.m_Key);
    } while (filler.m_Key != staleKey - 1 && !(staleKey == 1 && filler.m_Key == CTransactionTable::kLastKey));
    CTransactionRecord laneSale = FailedSale("LANE");
    laneSale.m_ReversalAttempts = 0;
    g_TransactionTable.Add(laneSale);
    ASSERT_EQ(laneSale.m_Key, staleKey);

    worker.CollectResults();
    worker.PurgeDone();
    CTransactionRecord untouched;
    ASSERT_TRUE(g_TransactionTable.Find(staleKey, untouched));
    EXPECT_EQ(untouched.m_RefNo, "LANE");
    EXPECT_EQ(untouched.m_State, CTransactionRecord::StateHostTimeout);
    EXPECT_EQ(untouched.m_TranCode, TranCodePrePaidSale);
    // The reversal itself is queued again, not lost.
    ASSERT_EQ(Queued().size(), 1u);
    EXPECT_EQ(Queued().front().m_TranCode, TranCodeReversal);
    EXPECT_TRUE(worker.MovedKeys().empty());
}

TEST_F(ReversalTest, AReversalQueuedWhileStoppedIsMovedAfterTheNextStart)
{
    CReversalWorker worker;
    ASSERT_TRUE(worker.Start());
    EXPECT_EQ(worker.Stop(), 1);
    CReversalWorker::AddReversal(FailedSale(), "RezarTimeout");
    platform::SleepMs(2 * CReversalWorker::kPassIntervalMs);
    EXPECT_EQ(g_TransactionTable.Count(), 0);

    ASSERT_TRUE(worker.Start());
    const uint64_t deadline = platform::TickCount() + 3000;
    while (g_TransactionTable.Count() == 0 && platform::TickCount() < deadline)
        platform::SleepMs(10);
    EXPECT_EQ(g_TransactionTable.Count(), 1);
    EXPECT_EQ(worker.Stop(), 1);
    EXPECT_EQ(worker.Stop(), 1);
}

} // namespace

// At shutdown a host answer that no lane was given goes nowhere: the transaction is
// reversed instead of being lost with the table.
TEST_F(ReversalTest, UndeliveredHostAnswersAreReversedAtShutdown)
{
    struct Case {
        const char* refNo;
        int tranCode;
        int state;
        bool reversed;
    };
    const Case cases[] = {
        {"ANSWERED", TranCodePrePaidSale, CTransactionRecord::StateResponseReceived, true},
        {"LOYALTY", TranCodeLoyaltyAdd, CTransactionRecord::StateResponseReceived, true},
        {"BALANCE", TranCodePrePaidBalance, CTransactionRecord::StateResponseReceived, false},
        {"REVERSAL", TranCodeReversal, CTransactionRecord::StateResponseReceived, false},
        {"DELIVERED", TranCodePrePaidSale, CTransactionRecord::StateDone, false},
        {"PENDING", TranCodePrePaidSale, CTransactionRecord::StatePending, false},
        {"TIMEDOUT", TranCodePrePaidSale, CTransactionRecord::StateHostTimeout, false},
    };
    for (const Case& c : cases) {
        CTransactionRecord r = FailedSale(c.refNo);
        r.m_TranCode = c.tranCode;
        r.m_State = c.state;
        g_TransactionTable.Add(r);
    }
    CReversalWorker::ReverseUndelivered();
    CReversalWorker::ReverseUndelivered(); // a second sweep finds nothing new

    std::vector<std::string> reversed;
    for (const CTransactionRecord& r : Queued()) {
        EXPECT_EQ(r.m_TranCode, TranCodeReversal);
        EXPECT_EQ(r.m_ReversalAttempts, 1);
        reversed.push_back(r.m_RefNo);
    }
    EXPECT_EQ(reversed, (std::vector<std::string>{"ANSWERED", "LOYALTY"}));
    EXPECT_EQ(g_ReversalJournal.Count(), 2);
    CTransactionRecordList left;
    g_TransactionTable.SnapshotAll(left);
    EXPECT_EQ(left.size(), std::size(cases) - 2);
}

// What a killed process leaves: exchanges written down before they went out, one
// struck out, one turned into a reversal, one whose reversal was queued just before
// the kill struck the exchange out.
TEST_F(ReversalTest, ExchangesLeftUnderWayAreReversedOnceByTheNextProcess)
{
    CTransactionRecord a = FailedSale("RA");
    CTransactionRecord b = FailedSale("RB");
    CTransactionRecord c = FailedSale("RC");
    CTransactionRecord d = FailedSale("RD");
    for (CTransactionRecord* r : {&a, &b, &c, &d}) {
        r->m_State = CTransactionRecord::StateSentToHost;
        r->m_ExchangeId = g_ExchangeJournal.Begin(*r);
        ASSERT_GT(r->m_ExchangeId, 0);
    }
    EXPECT_EQ(g_ExchangeJournal.OpenCount(), 4);
    g_ExchangeJournal.End(b.m_ExchangeId);
    CReversalWorker::AddReversal(c, "RezarTimeout");
    CTransactionRecord queuedOnly = d;
    queuedOnly.m_TranCode = TranCodeReversal;
    queuedOnly.m_ReversalAttempts = 1;
    g_ReversalJournal.Queue(queuedOnly);
    EXPECT_EQ(g_ExchangeJournal.OpenCount(), 2);
    EXPECT_EQ(g_ReversalJournal.Count(), 2);
    std::string file;
    ASSERT_EQ(platform::ReadWholeFile(ExchangePath(), file), platform::ReadResult::Ok);
    EXPECT_EQ(file.find("6035710012345678"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(ExchangePath().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // The kill: memory gone, the files as they were.
    const long long lastId = d.m_ExchangeId;
    std::vector<std::string> refs;
    for (const CTransactionRecord& r : KillAndRestart()) {
        EXPECT_EQ(r.m_TranCode, TranCodeReversal);
        EXPECT_EQ(r.m_ReversalAttempts, 1);
        refs.push_back(r.m_RefNo);
    }
    std::sort(refs.begin(), refs.end());
    EXPECT_EQ(refs, (std::vector<std::string>{"RA", "RC", "RD"}));
    EXPECT_EQ(g_ExchangeJournal.OpenCount(), 0);

    // Another kill, once the exchange journal has been compacted empty: the same three
    // reversals, and a new exchange never takes an id that one of them names, so it
    // is reversed too when the next kill cuts it off.
    ::unlink(ExchangePath().c_str());
    EXPECT_EQ(KillAndRestart().size(), 3u);
    b.m_ExchangeId = g_ExchangeJournal.Begin(b);
    EXPECT_GT(b.m_ExchangeId, lastId);
    EXPECT_EQ(KillAndRestart().size(), 4u);
}

TEST_F(ReversalTest, AnExchangeLineCutShortIsDroppedAndADamagedOneKept)
{
    CTransactionRecord a = FailedSale("RA");
    a.m_ExchangeId = g_ExchangeJournal.Begin(a);
    std::string file;
    ASSERT_EQ(platform::ReadWholeFile(ExchangePath(), file), platform::ReadResult::Ok);
    const std::string whole = file;
    const std::string id = std::to_string(a.m_ExchangeId);
    struct Case {
        std::string text;
        size_t interrupted;
        std::vector<std::string> kept;
    } cases[] = {
        {whole, 1, {}},
        {whole.substr(0, whole.size() / 2), 0, {}},
        {whole + "-" + id + "\n", 0, {}},
        {"+12:" + whole.substr(whole.find(':') + 1, 20) + "\n", 0, {"+12:"}},
        {"+x:00\n-\n" + whole, 1, {"+x:00\n", "-\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        g_ExchangeJournal.Reset();
        ASSERT_TRUE(platform::WriteFileAtomic(ExchangePath(), c.text));
        g_ExchangeJournal.Load();
        const std::vector<CTransactionRecord> interrupted = g_ExchangeJournal.TakeInterrupted();
        ASSERT_EQ(interrupted.size(), c.interrupted);
        if (!interrupted.empty()) {
            EXPECT_EQ(interrupted[0].m_RefNo, "RA");
        }
        ASSERT_EQ(platform::ReadWholeFile(ExchangePath(), file), platform::ReadResult::Ok);
        for (const std::string& line : c.kept)
            EXPECT_NE(file.find(line), std::string::npos) << file;
        EXPECT_EQ(file.find("\n-" + id), std::string::npos) << "the load compacts struck-out exchanges away";
    }
}

TEST_F(ReversalTest, TheExchangeJournalDoesNotGrowAndEmptiesWhenNothingIsUnderWay)
{
    CTransactionRecord a = FailedSale("RA");
    const long long open = g_ExchangeJournal.Begin(a);
    for (int i = 0; i < 5000; ++i)
        g_ExchangeJournal.End(g_ExchangeJournal.Begin(a));
    std::string file;
    ASSERT_EQ(platform::ReadWholeFile(ExchangePath(), file), platform::ReadResult::Ok);
    EXPECT_LT(std::count(file.begin(), file.end(), '\n'), 2 * CExchangeJournal::kCompactAfterLines + 10);
    g_ExchangeJournal.Reset();
    g_ExchangeJournal.Load();
    const std::vector<CTransactionRecord> interrupted = g_ExchangeJournal.TakeInterrupted();
    ASSERT_EQ(interrupted.size(), 1u);
    EXPECT_EQ(interrupted[0].m_ExchangeId, open);

    // Once nothing is under way, no card data stays on disk.
    g_ExchangeJournal.End(open);
    ASSERT_EQ(platform::ReadWholeFile(ExchangePath(), file), platform::ReadResult::Ok);
    EXPECT_EQ(file, "");
    g_ExchangeJournal.Reset();
    g_ExchangeJournal.Load();
    EXPECT_TRUE(g_ExchangeJournal.TakeInterrupted().empty());
}
