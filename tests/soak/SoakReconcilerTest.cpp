/*
 * Checks the reconciler that compares a ledger host's books with what the lanes saw. A SoakRun
 * books two sales and a loyalty Add by calling the host's Process directly, with no connection,
 * and then any reversals. Each test adds the lanes' side by hand, calls Reconcile and compares
 * counters and problem texts, mostly as tables of cases. Lane requests must be added before
 * Reconcile, which reads the host and the request list as they stand at that moment. The last test
 * stands apart and looks for card digits in log text.
 */
#include <gtest/gtest.h>

#include "support/CLedgerHost.h"
#include "support/CSoakReconciler.h"
#include "support/CTestCertificates.h"

namespace {

const std::string kCard = "6000111122223333";
const std::string kLoyaltyCard = "7000555566667777";

std::string Msg(const std::vector<std::string>& fields)
{
    return CLedgerHost::Message(fields);
}

// A prepaid request on kCard. The lane number and the time of the answer keep their defaults;
// tests that need them set them afterwards.
CSoakLaneRequest Request(const std::string& ref, CSoakLaneRequest::EOutcome outcome, int answers = 1)
{
    CSoakLaneRequest r;
    r.m_Account = kCard;
    r.m_RefNo = ref;
    r.m_Outcome = outcome;
    r.m_Answers = answers;
    r.m_Detail = "status";
    return r;
}

// The host's books after two sales of 1.00 (S1, S2) on a card of 10.00 and a loyalty
// Add, with the sales reversed as the case says.
struct SoakRun {
    CLedgerHost host{CTestCertificates::Shared().Valid(), "U", "P"};
    std::vector<CSoakLaneRequest> requests;

    explicit SoakRun(std::vector<std::string> reversed)
    {
        // The balance comes first because the host declines a sale larger than what the card
        // holds. Without reversals 1000 - 100 - 100 leaves 800 cents, the figure many expected
        // texts name.
        host.SetBalance(kCard, 1000);
        // The booking order matters: the expected texts call S1 #0 and S2 #1.
        host.Process(Msg({"901", "0", "S1", "U", "P", kCard, "1.00"}));
        host.Process(Msg({"901", "0", "S2", "U", "P", kCard, "1.00"}));
        // With the units left empty the host gives a point for each whole 1.00, so 3.00 earns 3
        // points. This touches no card balance.
        host.Process(Msg({"911", "0", "Add", "U", "P", kLoyaltyCard, "3.00", "", ""}));
        // A reference listed twice finds its sale already reversed the second time, and one that
        // was never booked finds no entry. Neither moves money.
        for (const std::string& ref : reversed)
            host.Process(Msg({"918", "0", ref, "U", "P", kCard, "1.00"}));
        // Accounts for the Add in every run, so it never shows up as a transaction no lane sent.
        // It has no RefNo, as the host's loyalty message carries a word in that place.
        CSoakLaneRequest loyalty;
        loyalty.m_Account = kLoyaltyCard;
        loyalty.m_Loyalty = true;
        loyalty.m_Outcome = CSoakLaneRequest::kApproved;
        loyalty.m_Answers = 1;
        requests.push_back(loyalty);
    }
    // The opening balance is passed as a constant and the closing one is read from the host, so
    // the difference is what the answers must explain.
    CSoakFigures Reconcile(const std::string& log = "", const std::vector<CSoakKill>& kills = {})
    {
        return CSoakReconciler::Reconcile(host.Entries(), host.Reversals(), requests, {{kCard, 1000}},
                                          {{kCard, host.Balance(kCard)}}, CSoakReconciler::GivenUpKeys(log), kills);
    }
};

// Matches part of a problem text, so a case can name the piece that matters and leave the rest
// open.
bool Mentions(const CSoakFigures& figures, const std::string& text)
{
    for (const std::string& p : figures.m_Problems)
        if (p.find(text) != std::string::npos)
            return true;
    return false;
}

TEST(SoakReconcilerTest, BalancedBooksShowNoProblem)
{
    // S1 approved at its lane; S2 answered with a time-out and reversed, twice over.
    SoakRun run({"S2", "S2", "GONE"});
    run.requests.push_back(Request("S1", CSoakLaneRequest::kApproved));
    run.requests.push_back(Request("S2", CSoakLaneRequest::kErrorReply));
    const CSoakFigures figures = run.Reconcile();
    EXPECT_TRUE(figures.m_Problems.empty()) << figures.m_Problems.front();
    // Applied counts both sales and the Add; approvals seen are S1 and the Add. Of the three
    // reversals the first for S2 counts, the second is its duplicate and GONE matches nothing.
    EXPECT_EQ(figures.m_Applied, 3);
    EXPECT_EQ(figures.m_ApprovedSeen, 2);
    EXPECT_EQ(figures.m_ReversedOnce, 1);
    EXPECT_EQ(figures.m_DuplicateReversals, 1);
    EXPECT_EQ(figures.m_UnmatchedReversals, 1);
}

TEST(SoakReconcilerTest, EachWayOfLosingMoneyIsReported)
{
    struct Case {
        const char* name;
        std::vector<std::string> reversed;
        std::vector<CSoakLaneRequest> requests;
        std::vector<std::string> problems;
    };
    // The answers account for 1000 less 100 for each booked sale its lane saw approved. In the
    // first case that is S1 alone, so 900, while the host took both and holds 800. In the fourth
    // both sales are reversed and neither was approved at its lane, so both sides say 1000 and no
    // balance problem is expected.
    const Case cases[] = {
        {"applied, error at the lane, never reversed",
         {},
         {Request("S1", CSoakLaneRequest::kApproved), Request("S2", CSoakLaneRequest::kErrorReply)},
         {"never reversed: #1 901 RefNo S2", "holds 800 cents, its answers account for 900"}},
        {"cut off by a restart and never reversed",
         {},
         {Request("S1", CSoakLaneRequest::kApproved), Request("S2", CSoakLaneRequest::kCutOff, 0)},
         {"never reversed: #1", "holds 800 cents, its answers account for 900"}},
        {"reversed although the lane saw it approved",
         {"S1"},
         {Request("S1", CSoakLaneRequest::kApproved), Request("S2", CSoakLaneRequest::kApproved)},
         {"reversed although its lane saw it approved: #0", "holds 900 cents, its answers account for 800"}},
        {"no answer without a restart, and two answers",
         {"S1", "S2"},
         {Request("S1", CSoakLaneRequest::kNoAnswer, 0), Request("S2", CSoakLaneRequest::kErrorReply, 2)},
         {"no final answer: lane 0 RefNo S1", "2 final answers: lane 0 RefNo S2"}},
        {"approved at the lane, unknown at the host; applied, sent by no lane",
         {},
         {Request("S1", CSoakLaneRequest::kApproved), Request("S9", CSoakLaneRequest::kApproved)},
         {"unknown at the host: lane 0 RefNo S9", "sent by no lane: #1", "holds 800 cents, its answers account for 900"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoakRun run(c.reversed);
        run.requests.insert(run.requests.end(), c.requests.begin(), c.requests.end());
        const CSoakFigures figures = run.Reconcile();
        for (const std::string& text : c.problems)
            EXPECT_TRUE(Mentions(figures, text)) << text;
        // The count has to match too, or a case would pass with an extra problem nobody listed.
        EXPECT_EQ(figures.m_Problems.size(), c.problems.size());
    }
}

// The server gives a reversal up after its last attempt, and says so in the log: the
// host keeps that money, and only that.
TEST(SoakReconcilerTest, AReversalGivenUpAfterItsLastAttemptIsCountedNotLost)
{
    // Only the first line reports a reversal given up. The second tells of one more attempt being
    // queued and must not raise the count.
    const std::string log = "[10:00:01]Reversal GIVEN UP after 3 attempts for this Transaction Acct:6000XXX... "
                            "PurchAmt:100 RefNo:S1 from Lane 1\n"
                            "[10:00:02]Adding Reversal (Attempt# 3) for this Transaction Acct:6000XXX... PurchAmt:100"
                            " -- because PreviousReversalFailed\n";
    SoakRun run({});
    run.requests.push_back(Request("S1", CSoakLaneRequest::kErrorReply));
    run.requests.push_back(Request("S2", CSoakLaneRequest::kErrorReply));
    const CSoakFigures figures = run.Reconcile(log);
    EXPECT_EQ(figures.m_GivenUp, 1);
    // S1 is missing from the problems because its 100 cents are explained by the log: 1000 - 100
    // gives 900. S2 has no such line, so the host's 800 is 100 short.
    ASSERT_EQ(figures.m_Problems.size(), 2u);
    EXPECT_TRUE(Mentions(figures, "never reversed: #1 901 RefNo S2"));
    EXPECT_TRUE(Mentions(figures, "holds 800 cents, its answers account for 900"));
}

// A kill between the answer's send and the journal's strike-out makes the next start
// reverse an answer the lane had: only an answer the lane read from just before the
// signal until the server was gone, one per lane and kill; any other reversal of a
// seen approval is still money lost.
TEST(SoakReconcilerTest, OnlyTheAnswerInFlightAtAKillMayBeReversedAfterItsLaneSawItApproved)
{
    // An approved answer with the lane that read it and the time it did, the two values the rule
    // about kills depends on.
    auto answered = [](const std::string& ref, int lane, uint64_t at) {
        CSoakLaneRequest r = Request(ref, CSoakLaneRequest::kApproved);
        r.m_Lane = lane;
        r.m_AnsweredAt = at;
        return r;
    };
    // The signal goes out at 50000 and the server is gone at 50300. The cases place their answers
    // relative to these two times.
    const CSoakKill kill{50000, 50300};
    const uint64_t sent = kill.m_SentAt;
    struct Case {
        const char* name;
        std::vector<CSoakLaneRequest> requests;
        std::vector<std::string> reversed;
        int excused;
        std::vector<std::string> problems;
    };
    // An excused reversal counts as money rightly given back. With two answers of one lane near
    // the kill, S1 is excused and S2 is not, so the answers account for 900 while the host holds
    // 1000. The text with -20 ms relies on kAnsweredBeforeKillMs being 5, since 5 + 15 = 20;
    // changing that constant means changing the text.
    const Case cases[] = {
        {"answered just before the kill", {answered("S1", 0, sent - 2), answered("S2", 1, sent - 30000)}, {"S1"}, 1, {}},
        {"read after the kill from the socket",
         {answered("S1", 0, sent + 200), answered("S2", 1, sent - 30000)}, {"S1"}, 1, {}},
        {"read after the server was gone",
         {answered("S1", 0, kill.m_GoneAt + 1), answered("S2", 1, sent - 30000)},
         {"S1"},
         0,
         {"reversed although its lane saw it approved: #0", "holds 900 cents, its answers account for 800"}},
        // The send comes first, so the strike-out was late by more than its own write.
        {"answered some ms before the kill",
         {answered("S1", 0, sent - CSoakReconciler::kAnsweredBeforeKillMs - 15), answered("S2", 1, sent - 30000)},
         {"S1"},
         0,
         {"reversed although its lane saw it approved: #0 901 RefNo S1 card ...3333 (answer at once), read by its lane -20 ms from a kill",
          "holds 900 cents, its answers account for 800"}},
        {"answered long before the kill",
         {answered("S1", 0, sent - 30000), answered("S2", 1, sent - 2)},
         {"S1"},
         0,
         {"reversed although its lane saw it approved: #0", "holds 900 cents, its answers account for 800"}},
        {"one lane, two answers near the kill",
         {answered("S1", 0, sent - 3), answered("S2", 0, sent - 1)},
         {"S1", "S2"},
         1,
         {"reversed although its lane saw it approved: #1", "holds 1000 cents, its answers account for 900"}},
        {"two lanes near the kill",
         {answered("S1", 0, sent - 3), answered("S2", 1, sent + 1)}, {"S1", "S2"}, 2, {}},
    };
    {
        // Looks at the recorded distance alone: 49998 - 50000 gives -2, negative for an answer
        // read before the signal. S2 has no request here, so the problem list is left unchecked.
        SoakRun run({"S1"});
        run.requests.push_back(answered("S1", 0, sent - 2));
        EXPECT_EQ(run.Reconcile("", {kill}).m_AnsweredAsKilledMs, std::vector<int64_t>{-2});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SoakRun run(c.reversed);
        run.requests.insert(run.requests.end(), c.requests.begin(), c.requests.end());
        const CSoakFigures figures = run.Reconcile("", {kill});
        EXPECT_EQ(figures.m_AnsweredAsKilled, c.excused);
        // Each excused reversal leaves one distance, so the list and the counter must agree.
        EXPECT_EQ(figures.m_AnsweredAsKilledMs.size(), static_cast<std::size_t>(c.excused));
        for (const std::string& text : c.problems)
            EXPECT_TRUE(Mentions(figures, text)) << text;
        EXPECT_EQ(figures.m_Problems.size(), c.problems.size());
        // Without a kill every one of them is reported.
        EXPECT_EQ(run.Reconcile().m_AnsweredAsKilled, 0);
    }
}

TEST(SoakReconcilerTest, FindsCardDigitsInClearOnly)
{
    // The third line holds a whole card number. The fourth holds seven digits in a row from the
    // middle of kCard, which is enough to count. Masked numbers and a long number that is part of
    // neither card must pass.
    const std::string log = "20261218 10:00:01 Response Built [AcctNo=6000XXXXXXXX3333] for Lane 1\n"
                            "20261218 10:00:02 Adding Reversal for this Transaction Acct:6000XXX...\n"
                            "20261218 10:00:03 request AcctNo=6000111122223333 from Lane 2\n"
                            "20261218 10:00:04 track 1122223 in the middle\n"
                            "20261218 10:00:05 RefNo 123456789012 is no card\n";
    const std::vector<std::string> found = CSoakReconciler::CardsInClear(log, {kCard, kLoyaltyCard});
    // Stops the test on a wrong count, as the next checks index both elements. Hits are expected
    // in log order.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_NE(found[0].find("10:00:03"), std::string::npos);
    EXPECT_NE(found[1].find("10:00:04"), std::string::npos);
}

} // namespace
