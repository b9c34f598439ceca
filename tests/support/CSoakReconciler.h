#pragma once
// The books of a soak run set against what the lanes saw. Money is never lost when:
// every request the host applied either reached its lane as an approved answer or
// was reversed at the host exactly once; nothing the lane saw approved was
// reversed; every lane request got exactly one final answer, or was cut off by a
// restart; every card ends with the balance the lanes' approved answers account
// for; and no log line shows a test card's digits in clear.

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "CLedgerHost.h"

struct CSoakLaneRequest {
    enum EOutcome { kNoAnswer, kApproved, kDeclined, kErrorReply, kCutOff };

    int m_Lane = 0;
    std::string m_Account;
    std::string m_RefNo;    // names prepaid requests at the host
    bool m_Loyalty = false; // named by the account alone
    EOutcome m_Outcome = kNoAnswer;
    int m_Answers = 0;      // final answers the lane received
    std::string m_Detail;   // status code or text, for the report
    uint64_t m_AnsweredAt = 0; // tick count when the final answer came
};

// A SIGKILL the driver sent, by its own tick count: just before the signal went, and
// once the server was seen gone.
struct CSoakKill {
    uint64_t m_SentAt = 0;
    uint64_t m_GoneAt = 0;
};

struct CSoakFigures {
    int m_Applied = 0;          // approved at the host (reversals not counted)
    int m_ApprovedSeen = 0;     // of those, the lane saw approved
    int m_ReversedOnce = 0;
    int m_DuplicateReversals = 0;
    int m_UnmatchedReversals = 0; // naming nothing the host applied
    int m_CutOff = 0;
    // Applied, not seen approved, and its reversal given up after the last attempt
    // (the server gives up on purpose and logs the attempts); the host keeps these.
    int m_GivenUp = 0;
    // Seen approved, yet reversed because the server was killed between sending the
    // answer and striking the exchange out of its journal: no write order closes that
    // gap, so the next start cannot know the lane had the answer. At most one per
    // lane and kill, read by the lane no earlier than kAnsweredBeforeKillMs before
    // the kill and before the server was seen gone; the host undid these.
    int m_AnsweredAsKilled = 0;
    // How long after the kill's signal the lane read each of these (below 0: before it).
    std::vector<int64_t> m_AnsweredAsKilledMs;
    std::vector<std::string> m_Problems; // empty when the books balance
};

class CSoakReconciler {
public:
    // The strike-out follows the send with nothing in between, so the lane reads an
    // answer the kill caught no more than this before the signal went.
    static constexpr uint64_t kAnsweredBeforeKillMs = 5;

    // startBalances: the cents each card held before the run (absent = 0). givenUp:
    // the reversals the server gave up, as GivenUpKeys gives them.
    static CSoakFigures Reconcile(const std::vector<CLedgerEntry>& entries,
                                  const std::vector<CLedgerReversal>& reversals,
                                  const std::vector<CSoakLaneRequest>& requests,
                                  const std::map<std::string, int64_t>& startBalances,
                                  const std::map<std::string, int64_t>& endBalances,
                                  std::multiset<std::string> givenUp = {},
                                  const std::vector<CSoakKill>& kills = {});

    // From the server's log: a key (the card's first four digits and the amount in
    // cents) for each reversal it gave up after its last attempt. The log shows no
    // more of the card, so two such reversals of one lane's cards with the same
    // amount cannot be told apart; that is rare enough here.
    static std::multiset<std::string> GivenUpKeys(const std::string& logText);
    static std::string GivenUpKey(const std::string& account, int64_t cents);

    // Log lines that show 7 or more consecutive digits of one of the cards.
    static std::vector<std::string> CardsInClear(const std::string& logText, const std::vector<std::string>& cards);
};
