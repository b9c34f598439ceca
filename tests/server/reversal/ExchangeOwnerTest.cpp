#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "platform/Clock.h"
#include "platform/Files.h"
#include "server/crypto/CCryptoKeyStore.h"
#include "server/engine/TranCodes.h"
#include "server/queue/CTransactionTable.h"
#include "server/reversal/CExchangeJournal.h"
#include "server/reversal/CExchangeOwner.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/CReversalWorker.h"
#include "server/reversal/JournalFile.h"
#include "support/CTestServerEnvironment.h"
#include "support/WaitUntil.h"
#include "tests/server/reversal/ReversalFixture.h"

namespace {

const char* const kCard = "6035710012345678";

std::string StatePath(const char* name)
{
    return platform::JoinPath(platform::StateFolder(), name);
}

// What the host worker leaves for a lane's request the host answered.
CTransactionRecord Answered(int tranCode, bool approved, const std::string& refNo)
{
    CTransactionRecord r;
    r.m_Mode = CTransactionRecord::ModeParsedRequest;
    r.m_State = CTransactionRecord::StatePending;
    r.m_TranCode = tranCode;
    r.m_TranCodeName = TranCodeName(tranCode);
    r.m_RefNo = refNo;
    r.m_OperatorID = "12";
    r.m_AcctNo = r.m_HostAcctNo = kCard;
    r.m_Authorize = r.m_Purchase = "1050";
    r.m_ConnectionLabel = "127.0.0.1:0007";
    r.m_KeyBlob = "00"; // no session key can come of it: the answer cannot be encrypted
    EXPECT_TRUE(r.BuildHostRequest());
    r.m_RezarReply = std::string("\x02") + "901\x1c" "x\x1c" + (approved ? "0" : "1") + "\x1c" "AUTH1:HREF\x03";
    r.m_State = CTransactionRecord::StateResponseReceived;
    return r;
}

class ExchangeOwnerTest : public reversal_test::ReversalTest {
protected:
    static std::string File(const char* name)
    {
        std::string text;
        EXPECT_EQ(platform::ReadWholeFile(StatePath(name), text), platform::ReadResult::Ok);
        return text;
    }
    static void Write(const char* name, const std::string& text)
    {
        ASSERT_TRUE(platform::WriteFileAtomic(StatePath(name), text, 0600));
    }
    std::vector<std::string> ReversedRefs()
    {
        CTransactionRecordList queued;
        Reversals().SnapshotAll(queued);
        std::vector<std::string> refs;
        for (const CTransactionRecord& r : queued)
            refs.push_back(r.m_RefNo);
        return refs;
    }
    // Every line of a journal file, decrypted.
    static std::string DecryptedJournal(const char* name)
    {
        std::string file, plain;
        EXPECT_EQ(platform::ReadWholeFile(StatePath(name), file), platform::ReadResult::Ok);
        const char* journal = std::string(name) == CExchangeJournal::kFileName ? CExchangeJournal::kJournalName
                                                                              : CReversalJournal::kJournalName;
        ForEachLine(file, [&plain, journal](const std::string& line, bool) {
            // "+id:entry" in the exchange journal, "id:entry" in the reversal journal.
            const std::size_t colon = line.find(':');
            if (line[0] == '-' || colon == std::string::npos)
                return;
            const long long id = std::stoll(line.substr(line[0] == '+' ? 1 : 0, colon));
            std::string text;
            if (OpenJournalEntry(journal, id, line.substr(colon + 1), text) != EJournalEntry::kUnreadable)
                plain += text + "\n";
        });
        return plain;
    }
};

// An answer no lane received is reversed exactly when the host approved a request
// that moves money, whichever way the lane missed it.
TEST_F(ExchangeOwnerTest, AnAnswerNoLaneReceivedIsReversedExactlyWhenTheHostApprovedAMoneyMove)
{
    enum Way { kSendFailed, kNotEncrypted, kDrained, kShutDown };
    const struct {
        const char* name;
        int tranCode;
        bool movesMoney;
    } requests[] = {
        {"Sale", TranCodePrePaidSale, true},
        {"Balance", TranCodePrePaidBalance, false},
        {"loyalty Add", TranCodeLoyaltyAdd, true},
        {"loyalty Balance", TranCodeLoyaltyBalance, false},
    };
    for (const Way way : {kSendFailed, kNotEncrypted, kDrained, kShutDown})
        for (const bool approved : {true, false})
            for (const auto& request : requests) {
                SCOPED_TRACE(std::string(request.name) + (approved ? " approved" : " declined") + ", way "
                             + std::to_string(way));
                Forget();
                CTransactionRecord r = Answered(request.tranCode, approved, "R1");
                ASSERT_TRUE(Owner().BeforeSending(r));
                Owner().HostOutcome(r, CExchangeOwner::kReplyReceived);
                Transactions().Add(r);
                switch (way) {
                case kSendFailed:
                    // Parsed and framed, but the send failed.
                    r.ParseHostReply();
                    Owner().LaneMissed(r);
                    break;
                case kNotEncrypted:
                    // The lane was sent the plain 4020 error instead of the answer.
                    r.ParseHostReply();
                    ASSERT_EQ(r.m_Mode, CTransactionRecord::ModeErrorReply);
                    Owner().LaneMissed(r);
                    break;
                case kDrained: {
                    CTransactionRecord removed;
                    ASSERT_TRUE(Transactions().Remove(r.m_Key, &removed));
                    Owner().LaneMissed(removed);
                    break;
                }
                case kShutDown:
                    Owner().ReverseUndelivered();
                    Owner().ReverseUndelivered(); // a second sweep finds nothing new
                    break;
                }
                const bool reversed = approved && request.movesMoney;
                EXPECT_EQ(ReversedRefs(), reversed ? std::vector<std::string>{"R1"} : std::vector<std::string>{});
                EXPECT_EQ(ReversalJournal().Count(), reversed ? 1 : 0);
                // Nothing is left under way either way.
                EXPECT_EQ(ExchangeJournal().OpenCount(), 0);
            }
}

// The answer goes to the lane first and its exchange is struck out straight after,
// within the same call: whatever else the lane's connection does (its log line) comes
// later, so a kill can catch no more than the send and one append.
TEST_F(ExchangeOwnerTest, AnAnswerIsStruckOutStraightAfterItsSend)
{
    struct Case {
        const char* name;
        bool sent;
        bool plainError; // the answer could not be encrypted
        bool answered;
    };
    const Case cases[] = {
        {"sent", true, false, true},
        {"send failed", false, false, false},
        {"sent as a plain error", true, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reversals().Clear();
        CTransactionRecord sale = Answered(TranCodePrePaidSale, true, "R1");
        ASSERT_TRUE(Owner().BeforeSending(sale));
        Owner().HostOutcome(sale, CExchangeOwner::kReplyReceived);
        if (c.plainError)
            sale.ParseHostReply();
        int openWhileSending = -1;
        const bool answered = Owner().SendAnswer(sale, [&] {
            openWhileSending = ExchangeJournal().OpenCount();
            return c.sent;
        });
        EXPECT_EQ(answered, c.answered);
        // Still open while it goes: a kill then must reverse it.
        EXPECT_EQ(openWhileSending, 1);
        EXPECT_EQ(ExchangeJournal().OpenCount(), c.answered ? 0 : 1);
        // What the lane did not get is the caller's to report, and is reversed.
        if (!answered)
            Owner().LaneMissed(sale);
        EXPECT_EQ(ReversedRefs(), c.answered ? std::vector<std::string>{} : std::vector<std::string>{"R1"});
        EXPECT_EQ(ExchangeJournal().OpenCount(), 0);
    }
}

TEST_F(ExchangeOwnerTest, AnAnswerTheLaneGotEndsItsExchangeAndTheShutdownLeavesOtherStatesAlone)
{
    CTransactionRecord sale = Answered(TranCodePrePaidSale, true, "R1");
    ASSERT_TRUE(Owner().BeforeSending(sale));
    Owner().HostOutcome(sale, CExchangeOwner::kReplyReceived);
    // Open until the lane has it: a kill now would reverse it.
    EXPECT_EQ(ExchangeJournal().OpenCount(), 1);
    Owner().LaneAnswered(sale);
    EXPECT_EQ(ExchangeJournal().OpenCount(), 0);

    for (const int state : {CTransactionRecord::StateDone, CTransactionRecord::StatePending,
                            CTransactionRecord::StateSentToHost, CTransactionRecord::StateHostTimeout}) {
        CTransactionRecord r = Answered(TranCodePrePaidSale, true, "S" + std::to_string(state));
        r.m_State = state;
        Transactions().Add(r);
    }
    Owner().ReverseUndelivered();
    EXPECT_TRUE(ReversedRefs().empty());
    EXPECT_EQ(Transactions().Count(), 4);
}

// A reversal's try spends an attempt only when it reached the host and the host had
// its time: not when nothing went out, nor when our own shutdown ended the wait.
TEST_F(ExchangeOwnerTest, AReversalTryCountsOnlyWhenTheHostHadItsTime)
{
    struct {
        const char* name;
        int result;
        bool shuttingDown;
        bool counts;
    } const cases[] = {
        {"answered", CExchangeOwner::kReplyReceived, false, true},
        {"timed out", CExchangeOwner::kHostTimeout, false, true},
        {"failed after sending", CExchangeOwner::kFailedAfterSending, false, true},
        {"nothing sent", CExchangeOwner::kNothingSent, false, false},
        {"wait ended by the shutdown", CExchangeOwner::kHostTimeout, true, false},
        {"answered as the shutdown began", CExchangeOwner::kReplyReceived, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CTransactionRecord reversal = Answered(TranCodeReversal, false, "R1");
        if (c.shuttingDown)
            Context().m_Cancel.Set();
        Owner().HostOutcome(reversal, c.result);
        Context().m_Cancel.Reset();
        EXPECT_EQ(reversal.m_RequestSent, c.counts);
    }
}

// The journals keep what a reversal's message and log lines need, and nothing of the
// card's track, CVV or PIN data, expiry, key blob, name or signature.
TEST_F(ExchangeOwnerTest, AJournalsDecryptedTextHoldsNoSecretOfTheRequest)
{
    const std::string fs = "\x1c";
    CTransactionRecord r = Answered(TranCodePrePaidSale, true, "R1");
    r.m_RequestText = "TStream=Transaction" + fs + "Track2=;6035710012345678=29121015432112345678?" + fs
        + "CVVData=917" + fs + "PINData=8F3A77C2D1E05B64" + fs + "ExpDate=1229";
    r.m_ExpDate = "1229";
    r.m_KeyBlob = "0102DEADBEEF0102DEADBEEF";
    r.m_Name = "MARGARETHE QUIRINUS";
    r.m_Signature = "SIGNATUREVECTORS0042";
    r.m_Header = "Lane1-A";
    const char* const secrets[] = {"Track2", "=2912101543", "CVVData", "917", "PINData", "8F3A77C2D1E05B64",
                                   "1229", "DEADBEEF", "MARGARETHE", "SIGNATUREVECTORS"};

    ASSERT_TRUE(Owner().BeforeSending(r));
    const std::string exchange = DecryptedJournal(CExchangeJournal::kFileName);
    Owner().HostOutcome(r, CExchangeOwner::kHostTimeout);
    const std::string reversal = DecryptedJournal(CReversalJournal::kFileName);
    for (const std::string* text : {&exchange, &reversal}) {
        ASSERT_NE(text->find("RefNo:2:R1"), std::string::npos) << *text;
        EXPECT_NE(text->find(std::string("HostAcctNo:16:") + kCard), std::string::npos);
        EXPECT_NE(text->find("Authorize:4:1050"), std::string::npos);
        for (const char* secret : secrets)
            EXPECT_EQ(text->find(secret), std::string::npos) << secret << " in " << *text;
    }
}

// A journal written by the earlier form (the whole request in each entry) is read,
// its reversals and open exchanges kept, and written again without the request.
TEST_F(ExchangeOwnerTest, JournalsOfTheEarlierFormAreReadAndRewrittenWithoutTheRequest)
{
    auto entry = [](const std::string& refNo, int tranCode, int attempts) {
        auto field = [](const std::string& name, const std::string& value) {
            return name + ":" + std::to_string(value.size()) + ":" + value;
        };
        const std::string text = field("KeyBlob", "0102DEADBEEF") + field("RequestText", "Track2=;6035710012345678=2912?")
            + field("RefNo", refNo) + field("AcctNo", kCard) + field("HostAcctNo", kCard) + field("ExpDate", "1229")
            + field("Name", "MARGARETHE") + field("Purchase", "1050") + field("Authorize", "1050")
            + field("TranCode", std::to_string(tranCode)) + field("State", "1") + field("Mode", "0")
            + field("ReversalAttempts", std::to_string(attempts)) + field("Swiped", "1") + field("SentTime", "1700000000")
            + field("ExchangeId", "7");
        std::string hex;
        EXPECT_TRUE(g_CryptoKeyStore.EncryptToHex(text, hex));
        return hex;
    };
    // A kill between queueing a retry and taking out the failed try left the same
    // exchange twice; its second attempt is the one to keep.
    ASSERT_TRUE(platform::WriteFileAtomic(StatePath(CReversalJournal::kFileName),
                                          entry("R7", TranCodeReversal, 1) + "\n" + entry("R7", TranCodeReversal, 2)
                                              + "\n",
                                          0600));
    // And one sealed, but not yet for its place (the form before the present one).
    CTransactionRecord sealed = Answered(TranCodePrePaidSale, true, "R11");
    std::string sealedHex;
    ASSERT_TRUE(g_CryptoKeyStore.SealStateText(CExchangeJournal::kJournalName, SerializeJournalRecord(sealed),
                                               sealedHex));
    ASSERT_TRUE(platform::WriteFileAtomic(StatePath(CExchangeJournal::kFileName),
                                          "+9:" + entry("R9", TranCodePrePaidSale, 0) + "\n+11:S" + sealedHex + "\n",
                                          0600));

    Owner().RecoverInterrupted();
    CTransactionRecordList queued;
    Reversals().SnapshotAll(queued);
    ASSERT_EQ(queued.size(), 3u);
    EXPECT_EQ(queued.front().m_RefNo, "R7");
    EXPECT_EQ(queued.front().m_ReversalAttempts, 2);
    EXPECT_EQ(std::next(queued.begin())->m_RefNo, "R9");
    EXPECT_EQ(queued.back().m_RefNo, "R11");
    EXPECT_TRUE(queued.front().m_KeyBlob.empty());

    const std::string rewritten = DecryptedJournal(CReversalJournal::kFileName);
    EXPECT_NE(rewritten.find("RefNo:2:R9"), std::string::npos) << rewritten;
    for (const char* secret : {"KeyBlob", "Track2", "ExpDate", "MARGARETHE", "DEADBEEF"})
        EXPECT_EQ(rewritten.find(secret), std::string::npos) << secret;
    // Every entry is now of the present form: sealed for its id.
    for (const char* name : {CExchangeJournal::kFileName, CReversalJournal::kFileName})
        ForEachLine(File(name), [name](const std::string& line, bool) {
            EXPECT_NE(line.find(":G"), std::string::npos) << name << ": " << line;
        });

    // From then on an entry of an earlier form is not the journals' own: it is kept
    // aside, and only the three reversals are sent.
    ASSERT_TRUE(platform::WriteFileAtomic(StatePath(CExchangeJournal::kFileName),
                                          "+12:" + entry("R12", TranCodePrePaidSale, 0) + "\n", 0600));
    std::vector<std::string> refs;
    for (const CTransactionRecord& r : KillAndRestart())
        refs.push_back(r.m_RefNo);
    EXPECT_EQ(refs, (std::vector<std::string>{"R7", "R9", "R11"}));
    EXPECT_NE(File(CExchangeJournal::kFileName).find("+12:"), std::string::npos);
}

// Each journal entry is authenticated: whichever character of it is changed on disk,
// the next start never sends a reversal that differs from the one queued; the
// changed entry is kept aside in the file as it was.
TEST_F(ExchangeOwnerTest, AChangedJournalEntryIsNeverReplayed)
{
    CTransactionRecord sale = Answered(TranCodePrePaidSale, true, "R1");
    // Long free texts, so that a cipher that only hides would let a change through
    // without breaking the entry's framing.
    sale.m_MerchantID = "M-0123456789-0123456789-0123456789-0123456789";
    sale.m_Memo = "Memo-0123456789-0123456789";
    ASSERT_TRUE(Owner().BeforeSending(sale));
    Owner().HostOutcome(sale, CExchangeOwner::kHostTimeout);
    std::string line;
    ASSERT_EQ(platform::ReadWholeFile(StatePath(CReversalJournal::kFileName), line), platform::ReadResult::Ok);
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    ASSERT_EQ(line.find('\n'), std::string::npos);
    const CTransactionRecordList queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    const std::string original = SerializeJournalRecord(queued.front());

    int keptAside = 0;
    for (std::size_t at = 0; at < line.size(); ++at) {
        std::string changed = line;
        changed[at] = changed[at] == '0' ? '1' : '0';
        ASSERT_TRUE(platform::WriteFileAtomic(StatePath(CReversalJournal::kFileName), changed + "\n", 0600));
        Reversals().Clear();
        ReversalJournal().Reset();
        ReversalJournal().Load();
        const CTransactionRecordList restored = Queued();
        for (const CTransactionRecord& r : restored)
            ASSERT_EQ(SerializeJournalRecord(r), original) << "character " << at;
        if (restored.empty()) {
            ++keptAside;
            std::string file;
            ASSERT_EQ(platform::ReadWholeFile(StatePath(CReversalJournal::kFileName), file), platform::ReadResult::Ok);
            EXPECT_EQ(file, changed + "\n");
        }
    }
    EXPECT_EQ(keptAside, static_cast<int>(line.size()));
}

// A retry is the same journal entry queued again, and its next try is kept on disk,
// so that neither a kill nor a restart sends it early or twice.
TEST_F(ExchangeOwnerTest, ARetryIsOneEntryWhoseNextTryOutlastsAKill)
{
    Owner().SetPauses(60000, 600000);
    CTransactionRecord sale = Answered(TranCodePrePaidSale, true, "R1");
    ASSERT_TRUE(Owner().BeforeSending(sale));
    Owner().HostOutcome(sale, CExchangeOwner::kHostTimeout);
    {
        CReversalWorker worker{Owner(), Context(), Reversals()};
        worker.MoveQueuedToHost();
        ASSERT_EQ(worker.MovedKeys().size(), 1u);
        CTransactionRecord r;
        ASSERT_TRUE(Transactions().Find(worker.MovedKeys()[0], r));
        r.m_State = CTransactionRecord::StateHostTimeout;
        r.m_RequestSent = true;
        Transactions().Update(r.m_Key, r);
        worker.CollectResults();
        // The kill comes before the failed try is purged from the main table.
    }
    const long long requeued = CReversalWorker::NowMs();
    // A new process after the kill: only the files are left.
    m_Process = std::make_unique<CTestExchangeOwner>();

    CReversalWorker worker{Owner(), Context(), Reversals()};
    ASSERT_TRUE(worker.Start());
    worker.Stop();
    CTransactionRecordList queued;
    Reversals().SnapshotAll(queued);
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued.front().m_ReversalAttempts, 2);
    EXPECT_GE(queued.front().m_NextAttemptMs, requeued + 50000);
    EXPECT_EQ(Transactions().Count(), 0) << "moved before its pause was over";
}

// A reversal waits on the monotonic clock while the server runs, and a next try read
// back from the journal is never further ahead than the longest pause: a wall clock
// that stood hours ahead while the reversal failed, and was put right since, holds it
// neither in this process nor after a kill.
TEST_F(ExchangeOwnerTest, AWallClockSetBackByHoursHoldsNoReversalPastItsPause)
{
    const long long hoursAhead = 3LL * 3600 * 1000;
    long long wallAhead = hoursAhead;
    const auto wallClock = [&wallAhead] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::system_clock::now().time_since_epoch())
                   .count()
            + wallAhead;
    };
    const int pauseMs = 1000;
    const int longestMs = 4000;
    ReversalJournal().SetWallClock(wallClock);
    Owner().SetPauses(pauseMs, longestMs);
    CTransactionRecord sale = Answered(TranCodePrePaidSale, true, "RCLOCK");
    ASSERT_TRUE(Owner().BeforeSending(sale));
    Owner().HostOutcome(sale, CExchangeOwner::kHostTimeout);
    auto failTry = [this](CReversalWorker& worker) {
        worker.MoveQueuedToHost();
        ASSERT_EQ(worker.MovedKeys().size(), 1u);
        Finish(worker.MovedKeys()[0], CTransactionRecord::StateHostTimeout);
        worker.CollectResults();
        worker.PurgeDone();
        ASSERT_EQ(Queued().size(), 1u);
    };
    {
        CReversalWorker worker{Owner(), Context(), Reversals()};
        const uint64_t failed = platform::TickCount();
        failTry(worker);
        wallAhead = 0; // the clock put right
        ASSERT_TRUE(WaitUntil([&] {
            worker.MoveQueuedToHost();
            return !worker.MovedKeys().empty();
        }));
        EXPECT_GE(platform::TickCount() - failed, static_cast<uint64_t>(pauseMs));
        // Fails once more while the clock is hours ahead, and the process is killed.
        wallAhead = hoursAhead;
        Finish(worker.MovedKeys()[0], CTransactionRecord::StateHostTimeout);
        worker.CollectResults();
        worker.PurgeDone();
    }
    // The next process runs on the right time: the wait read back is cut to the
    // longest pause, and the line says how far ahead it was.
    m_Process = std::make_unique<CTestExchangeOwner>();
    Owner().SetPauses(pauseMs, longestMs);
    Owner().RecoverInterrupted();
    const CTransactionRecordList queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued.front().m_RefNo, "RCLOCK");
    EXPECT_LE(queued.front().m_NextAttemptMs, CReversalWorker::NowMs() + longestMs);
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog("was to wait 1080"));
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog("s more, longer than the longest pause (the clock was set back?) - "
                                                   "it goes within 4 s: Acct:6035XXX... PurchAmt:1050 RefNo:RCLOCK"));
    CReversalWorker worker{Owner(), Context(), Reversals()};
    EXPECT_TRUE(WaitUntil(
        [&] {
            worker.MoveQueuedToHost();
            return !worker.MovedKeys().empty();
        },
        longestMs + 2000));
}

// An entry opens only in its own place: under the id and in the journal it was sealed
// for, and whole. One out of its place, or cut before its newline, is kept aside in its
// file and reported, never reversed; a second entry of one exchange is dropped.
TEST_F(ExchangeOwnerTest, AnEntryOutOfItsPlaceOrCutShortOpensNothingAndIsReported)
{
    // The lines a lane's Sale under way (R1, exchange journal) and a queued reversal
    // (R2, reversal journal) leave; what each case makes of them goes into the files.
    struct Lines {
        std::string exchange, reversal;        // whole lines, without the newline
        std::string exchangeEntry, reversalEntry; // after "+id:" and "id:"
        std::string openId, reversedId, otherId;
    };
    struct Files {
        std::string exchanges, reversals;
    };
    struct {
        const char* name;
        Files (*make)(const Lines&);
        std::vector<std::string> reversed; // RefNos queued by the next start
        const char* logged;
    } const cases[] = {
        {"as written", [](const Lines& l) { return Files{l.exchange + "\n", l.reversal + "\n"}; }, {"R2", "R1"},
         "Restored 1 Reversals"},
        {"exchange entry copied under another id",
         [](const Lines& l) { return Files{l.exchange + "\n+" + l.otherId + ":" + l.exchangeEntry + "\n", ""}; },
         {"R1"}, "Exchange Journal holds 1 unreadable entries - kept"},
        {"reversal entry copied under another id",
         [](const Lines& l) { return Files{"", l.reversal + "\n" + l.otherId + ":" + l.reversalEntry + "\n"}; }, {"R2"},
         "Reversal Journal holds 1 unreadable entries - kept"},
        {"exchange entry moved to the reversal journal",
         [](const Lines& l) { return Files{"", l.openId + ":" + l.exchangeEntry + "\n"}; }, {},
         "Reversal Journal holds 1 unreadable entries - kept"},
        {"reversal entry moved to the exchange journal",
         [](const Lines& l) { return Files{"+" + l.reversal + "\n", ""}; }, {},
         "Exchange Journal holds 1 unreadable entries - kept"},
        {"exchange entry cut before its newline", [](const Lines& l) { return Files{l.exchange, ""}; }, {},
         "Exchange Journal entry cut short (no final newline) - kept aside, not reversed"},
        {"reversal entry cut before its newline", [](const Lines& l) { return Files{"", l.reversal}; }, {},
         "Reversal Journal holds 1 unreadable entries - kept"},
        {"exchange entry twice", [](const Lines& l) { return Files{l.exchange + "\n" + l.exchange + "\n", ""}; },
         {"R1"}, "twice - the second entry dropped: Acct:6035XXX... PurchAmt:1050 RefNo:R1"},
        {"reversal entry twice", [](const Lines& l) { return Files{"", l.reversal + "\n" + l.reversal + "\n"}; },
         {"R2"}, "twice - the earlier entry dropped: Acct:6035XXX... PurchAmt:1050 RefNo:R2"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        CTransactionRecord open = Answered(TranCodePrePaidSale, true, "R1");
        ASSERT_TRUE(Owner().BeforeSending(open));
        CTransactionRecord failed = Answered(TranCodePrePaidSale, true, "R2");
        ASSERT_TRUE(Owner().BeforeSending(failed));
        Owner().HostOutcome(failed, CExchangeOwner::kHostTimeout);
        Lines l;
        l.exchange = File(CExchangeJournal::kFileName);
        l.exchange = l.exchange.substr(0, l.exchange.find('\n'));
        l.reversal = File(CReversalJournal::kFileName);
        ASSERT_EQ(l.reversal.find('\n'), l.reversal.size() - 1);
        l.reversal.pop_back();
        l.exchangeEntry = l.exchange.substr(l.exchange.find(':') + 1);
        l.reversalEntry = l.reversal.substr(l.reversal.find(':') + 1);
        l.openId = std::to_string(open.m_ExchangeId);
        l.reversedId = std::to_string(failed.m_ExchangeId);
        l.otherId = std::to_string(failed.m_ExchangeId + 10);
        ASSERT_EQ(l.exchange.substr(0, l.openId.size() + 2), "+" + l.openId + ":");
        ASSERT_EQ(l.reversal.substr(0, l.reversedId.size() + 1), l.reversedId + ":");
        const Files files = c.make(l);
        Write(CExchangeJournal::kFileName, files.exchanges);
        Write(CReversalJournal::kFileName, files.reversals);

        std::vector<std::string> refs;
        for (const CTransactionRecord& r : KillAndRestart())
            refs.push_back(r.m_RefNo);
        EXPECT_EQ(refs, c.reversed);
        EXPECT_TRUE(CTestServerEnvironment::WaitForLog(c.logged)) << c.logged;
        if (c.reversed.empty()) {
            // Kept aside in its file, and nothing again at the next start.
            std::string kept = files.exchanges.empty() ? files.reversals : files.exchanges;
            if (kept.back() == '\n')
                kept.pop_back();
            EXPECT_NE((File(CExchangeJournal::kFileName) + File(CReversalJournal::kFileName)).find(kept),
                      std::string::npos);
            EXPECT_TRUE(KillAndRestart().empty());
        }
    }
}

// The journals move on to a new generation at every start and every orderly stop; a
// journal put back from a copy taken before is known as one: none of its entries is
// acted on, and each is named for the operator.
TEST_F(ExchangeOwnerTest, AJournalPutBackFromAnEarlierCopyIsNeverActedOn)
{
    struct {
        const char* name;
        bool orderlyStop; // else a kill, with the next start moving the journals on
    } const cases[] = {{"copy put back after an orderly stop", true}, {"copy put back after a start", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        // At the copy: a Sale under way and a reversal queued.
        CTransactionRecord sale = Answered(TranCodePrePaidSale, true, "R1");
        ASSERT_TRUE(Owner().BeforeSending(sale));
        CTransactionRecord failed = Answered(TranCodePrePaidSale, true, "R2");
        ASSERT_TRUE(Owner().BeforeSending(failed));
        Owner().HostOutcome(failed, CExchangeOwner::kHostTimeout);
        const std::string exchanges = File(CExchangeJournal::kFileName);
        const std::string reversals = File(CReversalJournal::kFileName);
        // Afterwards the lane had its answer, and the reversal went through.
        Owner().LaneAnswered(sale);
        ReversalJournal().Done(Queued().front().m_ReversalId);
        Reversals().Clear();
        if (c.orderlyStop)
            Owner().ReverseUndelivered();
        else
            EXPECT_TRUE(KillAndRestart().empty());

        Write(CExchangeJournal::kFileName, exchanges);
        Write(CReversalJournal::kFileName, reversals);
        EXPECT_TRUE(KillAndRestart().empty());
        EXPECT_TRUE(CTestServerEnvironment::WaitForLog(
            "Exchange Journal entry " + std::to_string(sale.m_ExchangeId)
            + " is from an earlier copy of the journal - kept, not reversed: Acct:6035XXX... PurchAmt:1050 RefNo:R1"));
        EXPECT_TRUE(CTestServerEnvironment::WaitForLog(
            "Reversal Journal entry of exchange " + std::to_string(failed.m_ExchangeId)
            + " is from an earlier copy of the journal - kept, not sent: Acct:6035XXX... PurchAmt:1050 RefNo:R2"));
        // Kept aside: the next start does not act on them either.
        EXPECT_TRUE(KillAndRestart().empty());
    }
    // A kill, with nothing put back, is not taken for a copy: what it left under way is
    // reversed by the next start, though that start moved the journals on once more.
    Forget();
    CTransactionRecord sale = Answered(TranCodePrePaidSale, true, "R3");
    ASSERT_TRUE(Owner().BeforeSending(sale));
    EXPECT_TRUE(KillAndRestart().size() == 1u);
    EXPECT_TRUE(KillAndRestart().size() == 1u);
}

} // namespace
