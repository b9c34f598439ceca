/*
 * Drives the reversal worker and its two journals by hand, so that each outcome can be checked
 * without a real host. A failed sale goes in through AddReversal, MoveQueuedToHost puts it in the
 * main table, Finish writes the result a processing thread would leave, and CollectResults then
 * PurgeDone settle it or queue it again. Calls must follow that order, since Finish needs a record
 * already moved and PurgeDone acts on what was collected. Restarts are played by dropping the
 * memory and reading the files again, or by a new owner over the same files. The log is shared by
 * the whole run, so tests that look for a line use reference numbers, lanes or wording of their
 * own.
 */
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
#include "server/reversal/CExchangeOwner.h"
#include "server/reversal/CReversalJournal.h"
#include "server/reversal/JournalFile.h"
#include "server/reversal/CReversalWorker.h"
#include "support/CTestServerEnvironment.h"
#include "support/WaitUntil.h"
#include "tests/server/reversal/ReversalFixture.h"

namespace {

// Starts the shared server environment once, before the first test. A fatal failure here makes
// gtest skip the tests, so none of them runs against a half-started server.
class ReversalEnvironment : public testing::Environment {
public:
    void SetUp() override { ASSERT_TRUE(CTestServerEnvironment::Start()) << CTestServerEnvironment::Error(); }
};
// The registration runs as this variable's initializer, before main. gtest takes ownership of the
// object, so it must not be deleted here; the pointer itself is not needed afterwards.
[[maybe_unused]] testing::Environment* const g_Registered =
    testing::AddGlobalTestEnvironment(new ReversalEnvironment);

using namespace reversal_test;

// FailedSale comes with a request, a reply, an error text and an approval set, so each emptied
// field below shows a real clearing and not a default. What identifies the sale has to survive, or
// the host could not match the reversal to it.
TEST_F(ReversalTest, AddReversalQueuesACopyWithTheRezarGroupEmptied)
{
    Owner().AddReversal(FailedSale(), "RezarTimeout");
    const CTransactionRecordList queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    const CTransactionRecord& r = queued.front();
    EXPECT_EQ(r.m_TranCode, TranCodeReversal);
    EXPECT_EQ(r.m_State, CTransactionRecord::StatePending);
    EXPECT_EQ(r.m_Mode, CTransactionRecord::ModeParsedRequest);
    // The count names the attempt about to be made, not those behind it: a sale with 0 attempts is
    // queued as attempt 1.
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
    EXPECT_EQ(ReversalJournal().Count(), 1);
}

// Only a try the host ruled on spends an attempt (it answered, or had the whole reply
// time); a failed one is queued again in place, after a pause that grows unless our
// own stop cut the try, and given up only after its last counted attempt and an hour
// after its first.
TEST_F(ReversalTest, EachOutcomeIsCollectedAndOnlyAttemptsTheHostRuledOnCount)
{
    using End = ExchangeEnd;
    // attemptsBefore is one less than the attempt being tried. With 0 the try is attempt 1: a
    // timeout queues attempt 2, an unreachable host leaves it at 1. With 2 the try is attempt 3: a
    // timeout within the hour still queues attempt 4, the same timeout after the hour gives up,
    // and a try that does not count stays at 3 however old the reversal is.
    struct {
        const char* name;
        int state;
        bool sent;          // the try counts
        End end;            // what became of it (kNone: what state and sent say)
        int attemptsBefore; // of the failed transaction
        bool anHourOld;     // the reversal's first try ended an hour ago
        bool removed;
        int attemptsAfter;  // of the reversal queued again; 0 when none is
        bool givenUp;
        const char* reason; // of the one queued again: what became of the try
    } const cases[] = {
        {"answered", CTransactionRecord::StateResponseReceived, true, End::kNone, 0, false, true, 0, false, ""},
        {"timed out", CTransactionRecord::StateHostTimeout, true, End::kNone, 0, false, true, 2, false,
         "PreviousReversalTimeout"},
        {"failed after sending", CTransactionRecord::StateFailed, true, End::kNone, 0, false, true, 2, false,
         "PreviousReversalFailed (Rezar Signaled End of Session.)"},
        {"host unreachable", CTransactionRecord::StateFailed, false, End::kNone, 0, false, true, 1, false,
         "PreviousReversalRefused (Rezar Signaled End of Session.)"},
        {"host closed without a reply", CTransactionRecord::StateHostTimeout, false, End::kClosedWithoutReply, 0, false,
         true, 1, false, "PreviousReversalClosedWithoutReply"},
        {"not dispatched", CTransactionRecord::StateNotDispatched, false, End::kNone, 0, false, true, 1, false,
         "PreviousReversalNotDispatched"},
        {"second attempt timed out", CTransactionRecord::StateHostTimeout, true, End::kNone, 1, false, true, 3, false,
         "PreviousReversalTimeout"},
        {"last attempt timed out within the hour", CTransactionRecord::StateHostTimeout, true, End::kNone, 2, false,
         true, 4, false, "PreviousReversalTimeout"},
        {"last attempt timed out an hour after the first", CTransactionRecord::StateHostTimeout, true, End::kNone, 2,
         true, true, 0, true, ""},
        {"last attempt failed an hour after the first", CTransactionRecord::StateFailed, true, End::kNone, 2, true,
         true, 0, true, ""},
        {"host unreachable at the last attempt", CTransactionRecord::StateFailed, false, End::kNone, 2, true, true, 3,
         false, "PreviousReversalRefused"},
        {"host closed without a reply at the last attempt", CTransactionRecord::StateFailed, false,
         End::kClosedWithoutReply, 2, true, true, 3, false, "PreviousReversalClosedWithoutReply"},
        {"still at the host", CTransactionRecord::StateSentToHost, false, End::kNone, 0, false, false, 0, false, ""},
        {"still pending", CTransactionRecord::StatePending, false, End::kNone, 0, false, false, 0, false, ""},
    };
    // The reference numbers are sorted by expected ending, so that after the loop the log can be
    // searched for a line on each reversal given up and for none on the others.
    std::vector<std::string> givenUp, kept;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Forget();
        // A first pause of a minute is far longer than a case takes, so a reversal queued again
        // cannot fall due while it is being checked.
        Owner().SetPauses(60000, 600000);
        CReversalWorker worker{Owner(), Context(), Reversals()};
        // The two sizes add up to the cases already run, which numbers them REF0, REF1 and so on.
        // The log outlives Forget, so a repeated number would let one case's line satisfy another.
        const std::string refNo = "REF" + std::to_string(givenUp.size() + kept.size());
        (c.givenUp ? givenUp : kept).push_back(refNo);
        CTransactionRecord sale = FailedSale(refNo);
        sale.m_ReversalAttempts = c.attemptsBefore;
        Owner().AddReversal(sale, "RezarTimeout");
        worker.MoveQueuedToHost();
        ASSERT_EQ(worker.MovedKeys().size(), 1u);
        const int key = worker.MovedKeys()[0];
        Finish(key, c.state, kApprovedReversal, c.sent, c.end);
        // Set back by exactly the give-up time; by the time CollectResults reads the clock at
        // least that much has passed, so the hour counts as over.
        const long long firstTry = CReversalWorker::NowMs() - (c.anHourOld ? CExchangeOwner::kGiveUpAfterMs : 0);
        if (c.anHourOld) {
            CTransactionRecord r;
            ASSERT_TRUE(Transactions().Find(key, r));
            r.m_FirstTryMs = firstTry;
            Transactions().Update(key, r);
        }
        // Read just before collecting, as the earliest moment from which the new pause can be
        // counted.
        const long long collected = CReversalWorker::NowMs();
        worker.CollectResults();
        worker.PurgeDone();

        // Settled means gone from both places: the main table no longer has the record and the
        // worker no longer follows its key. A try still pending or at the host must stay in both,
        // or its result would have nowhere to go.
        CTransactionRecord left;
        EXPECT_EQ(!Transactions().Find(key, left), c.removed);
        EXPECT_EQ(worker.MovedKeys().empty(), c.removed);
        const CTransactionRecordList queued = Queued();
        ASSERT_EQ(queued.size(), c.attemptsAfter ? 1u : 0u);
        if (c.attemptsAfter) {
            EXPECT_EQ(queued.front().m_ReversalAttempts, c.attemptsAfter);
            EXPECT_EQ(queued.front().m_State, CTransactionRecord::StatePending);
            EXPECT_EQ(queued.front().m_RefNo, refNo);
            // Tries are counted apart from attempts: an unreachable host spends no attempt but is
            // still a try, so it reads 1 here for counted and uncounted outcomes alike.
            EXPECT_EQ(queued.front().m_ReversalTries, 1);
            EXPECT_GE(queued.front().m_NextAttemptMs, collected + 60000);
            // The time of the first try must survive being queued again. If an hour-old one were
            // stamped anew it would pass this bound by about the whole give-up time, and a
            // reversal could put off its own end with each try.
            EXPECT_LE(queued.front().m_FirstTryMs, firstTry + (CReversalWorker::NowMs() - collected) + 1);
            // The reason closes the searched text, so a case may give only its beginning:
            // "PreviousReversalRefused" also matches a line that goes on with the error in
            // brackets.
            EXPECT_TRUE(CTestServerEnvironment::WaitForLog("Adding Reversal (Attempt# " + std::to_string(c.attemptsAfter)
                                                           + ") for this Transaction Acct:6035XXX... PurchAmt:1050 -- "
                                                             "because "
                                                           + c.reason));
            // It waits out its pause in the queue.
            worker.MoveQueuedToHost();
            // Due a minute from now, so the move has to pass it over even though there is room at
            // the host.
            EXPECT_TRUE(worker.MovedKeys().empty());
        }
        // One entry per reversal in the journal, whatever happened to it.
        EXPECT_EQ(ReversalJournal().Count(), c.removed && !c.attemptsAfter ? 0 : 1);
    }

    // A reversal given up has a line of its own, card masked; no other one has.
    for (const std::string& refNo : givenUp)
        EXPECT_TRUE(CTestServerEnvironment::WaitForLog(
            "Reversal GIVEN UP after 3 attempts for this Transaction Acct:6035XXX... PurchAmt:1050 RefNo:" + refNo + " "));
    // Read after the waits above, so the given-up lines are already in it. The search below cannot
    // hit an "Adding Reversal" line, which has no RefNo after the amount, and the closing space
    // keeps REF1 from matching REF10.
    const std::string log = CTestServerEnvironment::LogText();
    for (const std::string& refNo : kept)
        EXPECT_EQ(log.find("PurchAmt:1050 RefNo:" + refNo + " "), std::string::npos) << refNo;
    // The full card number may stand nowhere in the log, in whatever line and from whatever test.
    EXPECT_EQ(log.find("6035710012345678"), std::string::npos);
}

// A try our own stop cut spends no attempt and grows no pause: it has a reason of its
// own and goes again at once, whatever its tries so far.
TEST_F(ReversalTest, ATryCutByOurStopHasItsOwnReasonAndNoLongerPause)
{
    // With a first pause of a minute, a next attempt time of 0 at the end can only mean that the
    // stop added no pause.
    Owner().SetPauses(60000, 600000);
    CReversalWorker worker{Owner(), Context(), Reversals()};
    Owner().AddReversal(FailedSale("RSTOP"), "RezarTimeout");
    // The order matters. The first round ends as an ordinary unreached host, which leaves one try
    // and a pause; the second is cut by the stop and must add to neither.
    for (const ExchangeEnd end : {ExchangeEnd::kNotReached, ExchangeEnd::kCutByStop}) {
        CTransactionRecordList queued = Queued();
        ASSERT_EQ(queued.size(), 1u);
        CTransactionRecord due = queued.front();
        // Clears the pause the previous round left in the queued record. Without this the second
        // MoveQueuedToHost would leave it waiting and there would be no moved key to finish.
        due.m_NextAttemptMs = 0;
        Reversals().Update(due.m_Key, due);
        worker.MoveQueuedToHost();
        ASSERT_EQ(worker.MovedKeys().size(), 1u);
        Finish(worker.MovedKeys()[0], CTransactionRecord::StateHostTimeout, "", false, end);
        CTransactionRecord r;
        ASSERT_TRUE(Transactions().Find(worker.MovedKeys()[0], r));
        // Finish leaves no error text for a timeout, so one is put in here. It gives the log line
        // something to quote, and the check at the end shows that a stop does not quote it.
        r.m_ErrorText = "Timeout Waiting for Verifiable Packet from Rezar (ReceiveAndDecrypt)";
        Transactions().Update(r.m_Key, r);
        worker.CollectResults();
        worker.PurgeDone();
    }
    const CTransactionRecordList queued = Queued();
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued.front().m_ReversalAttempts, 1);
    // Two rounds were run but only the unreached host counted as a try; the one cut by the stop
    // left the number as it was.
    EXPECT_EQ(queued.front().m_ReversalTries, 1);
    EXPECT_EQ(queued.front().m_NextAttemptMs, 0);
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog(
        "Adding Reversal (Attempt# 1) for this Transaction Acct:6035XXX... PurchAmt:1050 -- because "
        "PreviousReversalStopped"));
    // Other reasons carry the record's error text in brackets. After a stop that text would blame
    // the host for a timeout it did not cause, so the reason must end without an opening bracket.
    EXPECT_EQ(CTestServerEnvironment::LogText().find("because PreviousReversalStopped ("), std::string::npos);
}

// A host answer ends a reversal, a decline as well: it is not tried again, and the
// operator finds it on a line of its own, card masked, with the host's words.
TEST_F(ReversalTest, ADeclinedReversalIsNotTriedAgainAndHasALineOfItsOwn)
{
    // Both reversals end in the same state, StateResponseReceived. Only the reply tells them
    // apart: its third field is 1 in the declined one and 0 in the approved one, followed by the
    // host's text.
    CReversalWorker worker{Owner(), Context(), Reversals()};
    CTransactionRecord sale = FailedSale("RDECL");
    // A lane other than the fixture's usual one, so the line can only have taken it from this
    // reversal.
    sale.m_ConnectionLabel = "Lane 4 [#9]";
    Owner().AddReversal(sale, "RezarTimeout");
    Owner().AddReversal(FailedSale("RAPPR"), "RezarTimeout");
    worker.MoveQueuedToHost();
    ASSERT_EQ(worker.MovedKeys().size(), 2u);
    // Moved keys stand in the order queued, so index 0 is RDECL and index 1 is RAPPR.
    Finish(worker.MovedKeys()[0], CTransactionRecord::StateResponseReceived, kDeclinedReversal);
    Finish(worker.MovedKeys()[1], CTransactionRecord::StateResponseReceived, kApprovedReversal);
    Pass(worker);
    EXPECT_TRUE(worker.MovedKeys().empty());
    EXPECT_TRUE(Queued().empty());
    EXPECT_EQ(ReversalJournal().Count(), 0);
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog(
        "Reversal DECLINED by the host for this Transaction Acct:6035XXX... PurchAmt:1050 RefNo:RDECL from Lane 4 "
        "[#9] -- not tried again; the host said [NO SUCH TRANSACTION]"));
    const std::string log = CTestServerEnvironment::LogText();
    EXPECT_EQ(log.find("DECLINED by the host for this Transaction Acct:6035XXX... PurchAmt:1050 RefNo:RAPPR"),
              std::string::npos);
    EXPECT_EQ(log.find("6035710012345678"), std::string::npos);
    // Neither journal may bring a declined reversal back: after a restart it would go to the host
    // again for the same answer.
    EXPECT_TRUE(KillAndRestart().empty());
}

// A reversal that cannot be written down leaves its exchange open in the exchange
// journal, and says so: a kill then still reverses it, once.
TEST_F(ReversalTest, AReversalThatCannotBeWrittenKeepsItsExchangeOpenAndSaysWhere)
{
    // Two sales meet the same write failure. This one has an entry in the exchange journal to fall
    // back on; the second has none, and the two log lines must tell the operator which is which.
    CTransactionRecord sale = FailedSale("RFULL");
    sale.m_ConnectionLabel = "Lane 2 [#5]";
    sale.m_ExchangeId = ExchangeJournal().Begin(sale);
    ASSERT_GT(sale.m_ExchangeId, 0);
    // Loaded while the path is still free, so the folder made next gets in the way of writing and
    // not of this read.
    ReversalJournal().Load();
    // A folder where the file should be: no write can replace it.
    ASSERT_EQ(::mkdir(JournalPath().c_str(), 0700), 0);
    // A file inside keeps the folder from being removed as an empty one. It also has to go first
    // when the path is cleared again below.
    const std::string blocker = platform::JoinPath(JournalPath(), "x");
    ASSERT_TRUE(platform::WriteFileAtomic(blocker, "x"));
    Owner().AddReversal(sale, "RezarTimeout");
    CTransactionRecord unjournalled = FailedSale("RMEM");
    unjournalled.m_ConnectionLabel = "Lane 3 [#6]";
    Owner().AddReversal(unjournalled, "RezarTimeout");
    // A failed write does not stop the reversal itself: both are queued and would still go to the
    // host while this process lives.
    EXPECT_EQ(Queued().size(), 2u);
    // Had AddReversal closed the exchange although the reversal was not on disk, a kill now would
    // leave no trace of the sale in either file.
    EXPECT_TRUE(ExchangeJournal().IsOpen(sale.m_ExchangeId));
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog(
        "Unable to write Reversal Journal - " + JournalPath()
        + " - the reversal for Lane 2 [#5] is kept in the Exchange Journal until it is written"));
    EXPECT_TRUE(CTestServerEnvironment::WaitForLog(
        "Unable to write Reversal Journal - " + JournalPath()
        + " - the reversal for Lane 3 [#6] is kept in memory only and lost if the server is killed"));

    ::unlink(blocker.c_str());
    ::rmdir(JournalPath().c_str());
    // The new process has only the files. RFULL comes back from its open exchange; RMEM was in
    // memory alone and is gone, as its log line warned.
    const CTransactionRecordList restarted = KillAndRestart();
    ASSERT_EQ(restarted.size(), 1u);
    EXPECT_EQ(restarted.front().m_RefNo, "RFULL");
}

// A start after an outage may find thousands queued: only so many go to the host at
// once, the oldest first, and each one done makes room for the next.
TEST_F(ReversalTest, OnlySoManyReversalsAreAtTheHostAtOnce)
{
    CReversalWorker worker{Owner(), Context(), Reversals()};
    // Three more than fit. With a limit of 32 that is R0 to R34: the first move takes R0 to R31
    // and leaves R32, R33 and R34 queued.
    const int queued = CReversalWorker::kMaxInFlight + 3;
    for (int i = 0; i < queued; ++i)
        Owner().AddReversal(FailedSale("R" + std::to_string(i)), "RezarTimeout");
    worker.MoveQueuedToHost();
    ASSERT_EQ(worker.MovedKeys().size(), static_cast<std::size_t>(CReversalWorker::kMaxInFlight));
    EXPECT_EQ(Queued().size(), 3u);
    EXPECT_EQ(Queued().front().m_RefNo, "R" + std::to_string(CReversalWorker::kMaxInFlight));

    Finish(worker.MovedKeys()[0], CTransactionRecord::StateResponseReceived, kApprovedReversal);
    Finish(worker.MovedKeys()[1], CTransactionRecord::StateResponseReceived, kApprovedReversal);
    // Pass moves before it collects. The first call still finds the host full and only frees the
    // two finished places; the second fills them with R32 and R33, which leaves R34.
    Pass(worker);
    Pass(worker);
    EXPECT_EQ(worker.MovedKeys().size(), static_cast<std::size_t>(CReversalWorker::kMaxInFlight));
    ASSERT_EQ(Queued().size(), 1u);
    EXPECT_EQ(Queued().front().m_RefNo, "R" + std::to_string(queued - 1));
}

// A reversal that waits longer than the longest pause, whatever holds it, has a line
// saying so, once: behind the reversals at the host, or moved and not taken up.
TEST_F(ReversalTest, AReversalWaitingLongerThanTheLongestPauseHasALine)
{
    // The longest pause is cut to 100 ms, so a wait of 250 ms is already too long and the test
    // need not last minutes.
    Owner().SetPauses(20, 100);
    CReversalWorker worker{Owner(), Context(), Reversals()};
    // The bound is inclusive: one reversal more than fits, so the last one, RW32 with a limit of
    // 32, stays in the queue.
    for (int i = 0; i <= CReversalWorker::kMaxInFlight; ++i)
        Owner().AddReversal(FailedSale("RW" + std::to_string(i)), "RezarTimeout");
    worker.MoveQueuedToHost();
    ASSERT_EQ(Queued().size(), 1u);
    platform::SleepMs(250);
    // The wait is too long in each of the three passes, which is what shows that the line is
    // written once and not once a pass.
    for (int pass = 0; pass < 3; ++pass)
        Pass(worker);
    // The pause is printed in whole seconds, so 100 ms reads as 0 s. The 32 is spelled out here
    // while the reference number follows kMaxInFlight, so a change of that limit needs a change in
    // this text too.
    const std::string held = "longer than the longest pause of 0 s, for this Transaction Acct:6035XXX... PurchAmt:1050 "
                             "RefNo:RW" + std::to_string(CReversalWorker::kMaxInFlight)
        + " from Lane 1 [#3] -- behind the 32 reversals at the host; it stays queued";
    // RW0 was moved, but no processing thread runs here to take it up, so it is still pending in
    // the main table.
    const std::string notTakenUp = "longer than the longest pause of 0 s, for this Transaction Acct:6035XXX... "
                                   "PurchAmt:1050 RefNo:RW0 from Lane 1 [#3] -- the host processing has not taken it up";
    ASSERT_TRUE(CTestServerEnvironment::WaitForLog(held));
    ASSERT_TRUE(CTestServerEnvironment::WaitForLog(notTakenUp));
    const std::string log = CTestServerEnvironment::LogText();
    // Counts how often a text occurs, going on one character after each hit until find returns
    // npos.
    auto count = [&log](const std::string& text) {
        int n = 0;
        for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count(held), 1);
    EXPECT_EQ(count(notTakenUp), 1);
}

// The pause doubles from ten seconds with each try and stops at five minutes. Try 5 gives 10000 *
// 16 = 160000 ms; try 6 would give 320000 and is held at 300000.
TEST(ReversalPause, GrowsFromSecondsToAFewMinutes)
{
    // An owner of its own on which SetPauses is not called, so the default pauses are what is
    // measured.
    CTestExchangeOwner process;
    const CExchangeOwner& owner = process.Owner();
    EXPECT_EQ(owner.PauseMs(1), 10000);
    EXPECT_EQ(owner.PauseMs(2), 20000);
    EXPECT_EQ(owner.PauseMs(5), 160000);
    EXPECT_EQ(owner.PauseMs(6), 300000);
    // Doubling 999 times would overflow any integer, so the limit has to take hold before the
    // arithmetic gets that far.
    EXPECT_EQ(owner.PauseMs(1000), 300000);
}

TEST_F(ReversalTest, ReversalsAreMovedInTheOrderQueuedEachWithItsOwnKey)
{
    CReversalWorker worker{Owner(), Context(), Reversals()};
    for (const char* ref : {"R1", "R2", "R3"})
        Owner().AddReversal(FailedSale(ref), "ResponseFailed");
    worker.MoveQueuedToHost();
    EXPECT_TRUE(Queued().empty());
    CTransactionRecordList main;
    Transactions().SnapshotAll(main);
    ASSERT_EQ(main.size(), 3u);
    std::vector<std::string> refs;
    std::vector<int> keys;
    for (const CTransactionRecord& r : main) {
        refs.push_back(r.m_RefNo);
        keys.push_back(r.m_Key);
    }
    EXPECT_EQ(refs, (std::vector<std::string>{"R1", "R2", "R3"}));
    // MovedKeys lists the keys in the order of the main table. Other tests here count on this when
    // they take index 0 for the reversal queued first.
    EXPECT_EQ(worker.MovedKeys(), keys);
}

// Follows two reversals through their whole life on disk: written, found by a worker that starts
// with nothing in memory, answered, and then gone from the file as well.
TEST_F(ReversalTest, JournalKeepsEveryReversalEncryptedUntilItIsDone)
{
    Owner().AddReversal(FailedSale("R1"), "RezarTimeout");
    Owner().AddReversal(FailedSale("R2"), "ResponseFailed");

    std::string file;
    ASSERT_EQ(platform::ReadWholeFile(JournalPath(), file), platform::ReadResult::Ok);
    EXPECT_EQ(file.find("6035710012345678"), std::string::npos);
    EXPECT_EQ(file.find("R1"), std::string::npos);
    struct stat info {};
    ASSERT_EQ(::stat(JournalPath().c_str(), &info), 0);
    // Readable and writable by the owner alone: encrypted or not, the entries are card data.
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // A new process: nothing in memory, only the file.
    Reversals().Clear();
    // Reset drops what the journal holds in memory, so the start below has to get both reversals
    // from the file.
    ReversalJournal().Reset();
    CReversalWorker worker{Owner(), Context(), Reversals()};
    ASSERT_TRUE(worker.Start());
    const uint64_t deadline = platform::TickCount() + 3000;
    // Stop comes first in the condition, so the table is counted while the worker stands still. If
    // fewer than two have arrived it is started again, for at most three seconds.
    while (worker.Stop() && Transactions().Count() < 2 && platform::TickCount() < deadline)
        ASSERT_TRUE(worker.Start());
    worker.Stop();
    CTransactionRecordList main;
    Transactions().SnapshotAll(main);
    ASSERT_EQ(main.size(), 2u);
    EXPECT_EQ(main.front().m_RefNo, "R1");
    EXPECT_EQ(main.back().m_RefNo, "R2");
    EXPECT_EQ(main.front().m_TranCode, TranCodeReversal);
    EXPECT_EQ(main.front().m_AcctNo, "6035710012345678");
    // A restart is not an attempt: the reversal comes back with the count it was written with.
    EXPECT_EQ(main.front().m_ReversalAttempts, 1);

    for (const CTransactionRecord& r : main)
        Finish(r.m_Key, CTransactionRecord::StateResponseReceived, kApprovedReversal);
    // The worker is stopped here, so its steps can be called from the test without its own thread
    // taking them at the same time.
    Pass(worker);
    EXPECT_EQ(ReversalJournal().Count(), 0);
    // Reads the file once more, since an empty count in memory would not show that the entries had
    // left the disk.
    ReversalJournal().Reset();
    Owner().RecoverInterrupted();
    EXPECT_TRUE(Queued().empty());
}

// Each entry is encrypted once: a rewrite while the key store cannot encrypt keeps
// every entry already written.
TEST_F(ReversalTest, ARewriteKeepsWrittenEntriesWhenNothingCanBeEncryptedNow)
{
    // R1 and R2 are written while the key store works, R3 is added after it stopped. Finishing R1
    // then forces a rewrite in which R2 can be kept only by reusing the text already encrypted for
    // it.
    CReversalWorker worker{Owner(), Context(), Reversals()};
    Owner().AddReversal(FailedSale("R1"), "RezarTimeout");
    Owner().AddReversal(FailedSale("R2"), "RezarTimeout");
    worker.MoveQueuedToHost();
    ASSERT_TRUE(g_CryptoKeyStore.Stop());
    Owner().AddReversal(FailedSale("R3"), "RezarTimeout");
    Finish(worker.MovedKeys().at(0), CTransactionRecord::StateResponseReceived, kApprovedReversal);
    Pass(worker);
    ASSERT_TRUE(g_CryptoKeyStore.Start());
    // R2 and R3: the journal still counts R3 in memory although it could not be encrypted for the
    // file.
    EXPECT_EQ(ReversalJournal().Count(), 2);

    Reversals().Clear();
    ReversalJournal().Reset();
    Owner().RecoverInterrupted();
    const CTransactionRecordList queued = Queued();
    // Only R2 was on disk. R3 had no encrypted text to write, so dropping the memory loses it, and
    // R1 was done.
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued.front().m_RefNo, "R2");
}

TEST_F(ReversalTest, UnreadableJournalLinesAreKeptAndOthersStillRead)
{
    Owner().AddReversal(FailedSale("R1"), "RezarTimeout");
    std::string file;
    ASSERT_EQ(platform::ReadWholeFile(JournalPath(), file), platform::ReadResult::Ok);
    // One line is hex but no entry, the other is not hex. Both stand before the good entry, so a
    // reader that gave up at the first bad line would miss R1.
    ASSERT_TRUE(platform::WriteFileAtomic(JournalPath(), "00112233\nnot hex at all\n" + file));

    Reversals().Clear();
    ReversalJournal().Reset();
    Owner().RecoverInterrupted();
    ASSERT_EQ(Queued().size(), 1u);
    EXPECT_EQ(Queued().front().m_RefNo, "R1");

    // Adding a reversal makes the journal write again, which is the moment when lines it could not
    // read might be dropped. They have to be carried over as they are, since they may be reversals
    // nobody has sent.
    Owner().AddReversal(FailedSale("R2"), "RezarTimeout");
    ASSERT_EQ(platform::ReadWholeFile(JournalPath(), file), platform::ReadResult::Ok);
    EXPECT_NE(file.find("00112233\n"), std::string::npos);
    EXPECT_NE(file.find("not hex at all\n"), std::string::npos);
}

TEST_F(ReversalTest, RecordTextRoundTripsAndDamagedTextIsRefused)
{
    CTransactionRecord r = FailedSale();
    // The value looks like a field of its own and holds control characters, so the parser must go
    // by the stated length and not search for separators. The length is given because of the NUL
    // inside: nine characters and the literal's closing NUL make 10.
    r.m_Memo = std::string("a:5:b\x1c\n\0z", 10);
    r.m_ReversalAttempts = 2;
    r.m_ReversalTries = 4;
    // Too large for 32 bits, so a parser that read it as an int would not give it back.
    r.m_NextAttemptMs = 1700000000123LL;
    r.m_ExchangeId = 42;
    const std::string text = SerializeJournalRecord(r);
    CTransactionRecord back;
    ASSERT_TRUE(ParseJournalRecord(text, back));
    EXPECT_EQ(back.m_Memo, r.m_Memo);
    EXPECT_EQ(back.m_AcctNo, r.m_AcctNo);
    EXPECT_EQ(back.m_ReversalAttempts, 2);
    EXPECT_EQ(back.m_ReversalTries, 4);
    EXPECT_EQ(back.m_NextAttemptMs, r.m_NextAttemptMs);
    EXPECT_EQ(back.m_ExchangeId, 42);
    EXPECT_EQ(back.m_TranCode, r.m_TranCode);

    // Among the refused texts are one cut off three characters early, one that claims 99
    // characters where two follow, one whose length is right but whose number is not one, and one
    // with no separators at all.
    for (const std::string& bad : {text.substr(0, text.size() - 3), std::string("TranCode:99:62"),
                                   std::string("TranCode:2:6x"), std::string("AcctNo:3:abc"), std::string("x")}) {
        SCOPED_TRACE(bad);
        CTransactionRecord out;
        EXPECT_FALSE(ParseJournalRecord(bad, out));
    }
}

TEST_F(ReversalTest, AClearedMainTableSendsMovedReversalsAgain)
{
    CReversalWorker worker{Owner(), Context(), Reversals()};
    Owner().AddReversal(FailedSale(), "RezarTimeout");
    worker.MoveQueuedToHost();
    // The worker goes on following this key after the table is cleared, and the key it can no
    // longer find is how it notices the loss.
    const int oldKey = worker.MovedKeys().at(0);
    Transactions().Clear(); // a restart of the interfaces

    // The first pass has nothing to move, then finds the key gone and queues the reversal again.
    // The second pass moves it at once, so a lost record waits out no pause.
    Pass(worker);
    ASSERT_EQ(Queued().size(), 1u);
    Pass(worker);
    ASSERT_EQ(worker.MovedKeys().size(), 1u);
    const int newKey = worker.MovedKeys()[0];
    EXPECT_NE(newKey, oldKey);
    CTransactionRecord again;
    ASSERT_TRUE(Transactions().Find(newKey, again));
    EXPECT_EQ(again.m_TranCode, TranCodeReversal);
    // The host never ruled on the lost try, so it spends no attempt.
    EXPECT_EQ(again.m_ReversalAttempts, 1);
    EXPECT_EQ(again.m_State, CTransactionRecord::StatePending);
    EXPECT_EQ(ReversalJournal().Count(), 1);
}

// Keys come round again, so a key alone does not prove that a record is the reversal once moved
// under it. The worker has to look at the record too, or it would collect and remove a lane's
// sale.
TEST_F(ReversalTest, AStaleKeyNeverCapturesAnotherRecord)
{
    CReversalWorker worker{Owner(), Context(), Reversals()};
    Owner().AddReversal(FailedSale(), "RezarTimeout");
    worker.MoveQueuedToHost();
    const int staleKey = worker.MovedKeys().at(0);
    Transactions().Clear();

    // Run the key counter round until the next record gets the stale key.
    CTransactionRecord filler;
    // Each filler is added and removed at once, so only the key counter moves. The loop stops one
    // key short of the stale one: with stale key 5 at key 4, and with stale key 1 at kLastKey,
    // after which the counter starts at 1 again.
    do {
        Transactions().Add(filler);
        Transactions().Remove(filler.m_Key);
    } while (filler.m_Key != staleKey - 1 && !(staleKey == 1 && filler.m_Key == CTransactionTable::kLastKey));
    // The sale is in StateHostTimeout, a state the worker would collect in a reversal of its own.
    // A pending one would be left alone anyway and prove nothing.
    CTransactionRecord laneSale = FailedSale("LANE");
    laneSale.m_ReversalAttempts = 0;
    Transactions().Add(laneSale);
    ASSERT_EQ(laneSale.m_Key, staleKey);

    worker.CollectResults();
    worker.PurgeDone();
    CTransactionRecord untouched;
    ASSERT_TRUE(Transactions().Find(staleKey, untouched));
    EXPECT_EQ(untouched.m_RefNo, "LANE");
    EXPECT_EQ(untouched.m_State, CTransactionRecord::StateHostTimeout);
    EXPECT_EQ(untouched.m_TranCode, TranCodePrePaidSale);
    // The reversal itself is queued again, not lost.
    ASSERT_EQ(Queued().size(), 1u);
    EXPECT_EQ(Queued().front().m_TranCode, TranCodeReversal);
    EXPECT_TRUE(worker.MovedKeys().empty());
}

// The same worker object is started twice, so a stop must leave it able to run again and a
// reversal added in between must wait in the queue.
TEST_F(ReversalTest, AReversalQueuedWhileStoppedIsMovedAfterTheNextStart)
{
    CReversalWorker worker{Owner(), Context(), Reversals()};
    ASSERT_TRUE(worker.Start());
    EXPECT_EQ(worker.Stop(), 1);
    Owner().AddReversal(FailedSale(), "RezarTimeout");
    // Two pass intervals, long enough for a worker still running to have moved the reversal.
    platform::SleepMs(2 * CReversalWorker::kPassIntervalMs);
    EXPECT_EQ(Transactions().Count(), 0);

    ASSERT_TRUE(worker.Start());
    WaitUntil([this] { return Transactions().Count() != 0; }, 3000);
    EXPECT_EQ(Transactions().Count(), 1);
    EXPECT_EQ(worker.Stop(), 1);
    // Stopping a worker already stopped reports success as well.
    EXPECT_EQ(worker.Stop(), 1);
}

} // namespace

// At shutdown a host answer that no lane was given goes nowhere: the transaction is
// reversed instead of being lost with the table.
// What a killed process leaves: exchanges written down before they went out, one
// struck out, one turned into a reversal, one whose reversal was queued just before
// the kill struck the exchange out.
TEST_F(ReversalTest, ExchangesLeftUnderWayAreReversedOnceByTheNextProcess)
{
    CTransactionRecord a = FailedSale("RA");
    CTransactionRecord b = FailedSale("RB");
    CTransactionRecord c = FailedSale("RC");
    CTransactionRecord d = FailedSale("RD");
    // Each exchange is written down as it would be on its way to the host, and the id it gets ties
    // later entries to it.
    for (CTransactionRecord* r : {&a, &b, &c, &d}) {
        r->m_State = CTransactionRecord::StateSentToHost;
        r->m_ExchangeId = ExchangeJournal().Begin(*r);
        ASSERT_GT(r->m_ExchangeId, 0);
    }
    EXPECT_EQ(ExchangeJournal().OpenCount(), 4);
    ExchangeJournal().End(b.m_ExchangeId);
    // AddReversal writes the reversal and strikes out the exchange of RC, so only its reversal is
    // left.
    Owner().AddReversal(c, "RezarTimeout");
    // RD gets its reversal straight into the journal, without AddReversal, so its exchange stays
    // open. That is the state a kill leaves between the two writes: both files name the same sale.
    CTransactionRecord queuedOnly = d;
    queuedOnly.m_TranCode = TranCodeReversal;
    queuedOnly.m_ReversalAttempts = 1;
    queuedOnly.m_ReversalId = ReversalJournal().NewId();
    ReversalJournal().Add(queuedOnly);
    // Open are RA and RD; the reversal journal holds RC and RD.
    EXPECT_EQ(ExchangeJournal().OpenCount(), 2);
    EXPECT_EQ(ReversalJournal().Count(), 2);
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
    // The list joins the queue and the main table, so its order depends on how far the worker got
    // before it was stopped.
    std::sort(refs.begin(), refs.end());
    // RA comes from its open exchange, RC and RD from the reversal journal. RD stands in both
    // files but appears once, because its reversal names the exchange id; RB was struck out.
    EXPECT_EQ(refs, (std::vector<std::string>{"RA", "RC", "RD"}));
    EXPECT_EQ(ExchangeJournal().OpenCount(), 0);

    // Another kill, once the exchange journal has been compacted empty: the same three
    // reversals, and a new exchange never takes an id that one of them names, so it
    // is reversed too when the next kill cuts it off.
    ::unlink(ExchangePath().c_str());
    EXPECT_EQ(KillAndRestart().size(), 3u);
    // With the exchange file gone, the ids named by the queued reversals are what keeps the
    // numbering above lastId. Were one of them given out again, RB would look already reversed and
    // be dropped at the next kill.
    b.m_ExchangeId = ExchangeJournal().Begin(b);
    EXPECT_GT(b.m_ExchangeId, lastId);
    EXPECT_EQ(KillAndRestart().size(), 4u);
}

// A line cut short or damaged is never reversed from, and kept: the cut one marked, so
// that it never reads as an entry later.
TEST_F(ReversalTest, AnExchangeLineCutShortOrDamagedIsKeptAside)
{
    CTransactionRecord a = FailedSale("RA");
    a.m_ExchangeId = ExchangeJournal().Begin(a);
    std::string file;
    ASSERT_EQ(platform::ReadWholeFile(ExchangePath(), file), platform::ReadResult::Ok);
    const std::string whole = file;
    const std::string id = std::to_string(a.m_ExchangeId);
    // An entry is a line starting with + and the id, a strike-out one starting with -. In order: a
    // whole entry, half of one, one lacking just its newline, one struck out, a complete line with
    // damaged content, and unreadable lines before a good entry. Lines without their newline count
    // as cut short and get a "!", so that text added later cannot complete them; damaged lines
    // that do end stay as they are.
    struct Case {
        std::string text;
        size_t interrupted;
        std::vector<std::string> kept;
    } cases[] = {
        {whole, 1, {}},
        {whole.substr(0, whole.size() / 2), 0, {"!" + whole.substr(0, whole.size() / 2) + "\n"}},
        {whole.substr(0, whole.size() - 1), 0, {"!" + whole}},
        {whole + "-" + id + "\n", 0, {}},
        {"+12:" + whole.substr(whole.find(':') + 1, 20) + "\n", 0, {"+12:"}},
        {"+x:00\n-\n" + whole, 1, {"+x:00\n", "-\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.substr(0, 40));
        // Drops what the previous case loaded, so that Load sees only the text written for this
        // one.
        ExchangeJournal().Reset();
        ASSERT_TRUE(platform::WriteFileAtomic(ExchangePath(), c.text));
        ExchangeJournal().Load();
        const std::vector<CTransactionRecord> interrupted = ExchangeJournal().TakeInterrupted();
        ASSERT_EQ(interrupted.size(), c.interrupted);
        if (!interrupted.empty()) {
            EXPECT_EQ(interrupted[0].m_RefNo, "RA");
        }
        // Read again after the load, because loading rewrites the file.
        ASSERT_EQ(platform::ReadWholeFile(ExchangePath(), file), platform::ReadResult::Ok);
        for (const std::string& line : c.kept)
            EXPECT_NE(file.find(line), std::string::npos) << file;
        EXPECT_EQ(file.find("\n-" + id), std::string::npos) << "the load compacts struck-out exchanges away";
    }
}

TEST_F(ReversalTest, TheExchangeJournalDoesNotGrowAndEmptiesWhenNothingIsUnderWay)
{
    CTransactionRecord a = FailedSale("RA");
    // Stays open through the whole loop. Without it the journal would empty each time nothing was
    // under way, and the limit on its lines would not be put to the test.
    const long long open = ExchangeJournal().Begin(a);
    // Each round adds an entry and its strike-out, so 5000 rounds would leave some 10000 lines if
    // the file were not compacted on the way.
    for (int i = 0; i < 5000; ++i)
        ExchangeJournal().End(ExchangeJournal().Begin(a));
    std::string file;
    ASSERT_EQ(platform::ReadWholeFile(ExchangePath(), file), platform::ReadResult::Ok);
    EXPECT_LT(std::count(file.begin(), file.end(), '\n'), 2 * CExchangeJournal::kCompactAfterLines + 10);
    ExchangeJournal().Reset();
    ExchangeJournal().Load();
    // Compacting must drop only what was struck out: the one exchange left open comes back, under
    // its own id.
    const std::vector<CTransactionRecord> interrupted = ExchangeJournal().TakeInterrupted();
    ASSERT_EQ(interrupted.size(), 1u);
    EXPECT_EQ(interrupted[0].m_ExchangeId, open);

    // Once nothing is under way, no card data stays on disk.
    ExchangeJournal().End(open);
    ASSERT_EQ(platform::ReadWholeFile(ExchangePath(), file), platform::ReadResult::Ok);
    EXPECT_EQ(file, "");
    ExchangeJournal().Reset();
    ExchangeJournal().Load();
    EXPECT_TRUE(ExchangeJournal().TakeInterrupted().empty());
}
