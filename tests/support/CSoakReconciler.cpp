/*
 * Sets a soak run's records against each other: what the host's ledger applied, what the lanes
 * were told and what the cards hold at the end. Reconcile first walks the ledger entries, pairing
 * each approved one with its lane request and building up the balance each card should have, then
 * checks the requests, and compares balances last, when every delta is in. Disagreements are
 * collected as text, so one run shows them together. GivenUpKeys turns the server's log into the
 * keys Reconcile uses up, and CardsInClear searches the same kind of text for card digits.
 */
#include "CSoakReconciler.h"

#include <set>

namespace {

// Shows the last four characters of the account at most. The size test matters because size() - 4
// is unsigned and would wrap for a shorter account.
std::string Name(const CLedgerEntry& e)
{
    return "#" + std::to_string(e.m_Sequence) + " " + e.m_Code + (e.m_Loyalty ? " " + e.m_Word : " RefNo " + e.m_RefNo)
        + " card ..." + (e.m_Account.size() > 4 ? e.m_Account.substr(e.m_Account.size() - 4) : e.m_Account)
        + " (" + LedgerFaultName(e.m_Fault) + ")";
}

std::string Name(const CSoakLaneRequest& r)
{
    return "lane " + std::to_string(r.m_Lane) + (r.m_Loyalty ? " loyalty" : " RefNo " + r.m_RefNo) + " card ..."
        + (r.m_Account.size() > 4 ? r.m_Account.substr(r.m_Account.size() - 4) : r.m_Account);
}

// Where the lane read the answer against the kills, to tell a kill's catch from a fault.
std::string FromKills(const CSoakLaneRequest& r, const std::vector<CSoakKill>& kills)
{
    std::string text;
    // An answer time of 0 means no final answer came, and the text stays empty. Both unsigned
    // ticks are cast before subtracting, so an answer at 1000 and a kill at 1003 give -3 instead
    // of a huge number.
    for (const CSoakKill& k : kills)
        if (r.m_AnsweredAt != 0)
            text += (text.empty() ? ", read by its lane " : ", ")
                + std::to_string(static_cast<int64_t>(r.m_AnsweredAt) - static_cast<int64_t>(k.m_SentAt))
                + " ms from a kill";
    return text;
}

// Loyalty requests match by account alone, so a second loyalty request on one account makes the
// match ambiguous, which Reconcile reports.
bool Names(const CSoakLaneRequest& r, const CLedgerEntry& e)
{
    return r.m_Account == e.m_Account && r.m_Loyalty == e.m_Loyalty && (r.m_Loyalty || r.m_RefNo == e.m_RefNo);
}

} // namespace

CSoakFigures CSoakReconciler::Reconcile(const std::vector<CLedgerEntry>& entries,
                                        const std::vector<CLedgerReversal>& reversals,
                                        const std::vector<CSoakLaneRequest>& requests,
                                        const std::map<std::string, int64_t>& startBalances,
                                        const std::map<std::string, int64_t>& endBalances,
                                        std::multiset<std::string> givenUp,
                                        const std::vector<CSoakKill>& kills)
{
    CSoakFigures figures;
    // Each kill excuses one request per lane. The insert comes last in the condition below, so a
    // slot is used up only by an answer inside the window. With a kill sent at 1000 and the server
    // gone at 1020, answers read from 995 to 1020 qualify. The margin is added to the answer time
    // because subtracting it from a small unsigned tick could wrap.
    std::set<std::pair<std::size_t, int>> excused; // kill, lane
    auto answeredAsKilled = [&](const CSoakLaneRequest& r) {
        for (std::size_t k = 0; k < kills.size(); ++k)
            if (r.m_AnsweredAt != 0 && r.m_AnsweredAt + kAnsweredBeforeKillMs >= kills[k].m_SentAt
                && r.m_AnsweredAt <= kills[k].m_GoneAt && excused.insert({k, r.m_Lane}).second) {
                figures.m_AnsweredAsKilledMs.push_back(static_cast<int64_t>(r.m_AnsweredAt)
                                                       - static_cast<int64_t>(kills[k].m_SentAt));
                return true;
            }
        return false;
    };
    // Remembers which requests some approved entry named, so that approvals the host knows nothing
    // of can be found afterwards.
    std::vector<bool> requestMatched(requests.size(), false);
    // The money itself: each card should hold its start plus what its lanes saw
    // approved; whatever else the host applied must have been undone.
    std::map<std::string, int64_t> expected = startBalances;

    for (const CLedgerEntry& e : entries) {
        // Entries the host did not approve are skipped before matching, so a lane that saw such a
        // request approved is reported further down as unknown at the host.
        if (!e.m_Approved)
            continue;
        ++figures.m_Applied;
        figures.m_DuplicateReversals += e.m_Duplicates;
        if (e.m_Reversals == 1)
            ++figures.m_ReversedOnce;
        if (e.m_Reversals > 1)
            figures.m_Problems.push_back("reversed " + std::to_string(e.m_Reversals) + " times: " + Name(e));

        const CSoakLaneRequest* request = nullptr;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (!Names(requests[i], e))
                continue;
            // The search runs on after the first match just to catch a second one. The first match
            // is kept for the checks that follow.
            if (request != nullptr) {
                figures.m_Problems.push_back("named by more than one lane request: " + Name(e));
                break;
            }
            request = &requests[i];
            requestMatched[i] = true;
        }
        if (request == nullptr) {
            figures.m_Problems.push_back("applied but sent by no lane: " + Name(e));
            continue;
        }
        const bool seenApproved = request->m_Outcome == CSoakLaneRequest::kApproved;
        // answeredAsKilled uses up an excuse when it succeeds, so it is asked last, once the entry
        // is known to be approved at the lane and reversed exactly once. The delta is not added
        // here, because the host took the money back.
        if (seenApproved && e.m_Reversals == 1 && answeredAsKilled(*request)) {
            ++figures.m_AnsweredAsKilled;
        } else if (seenApproved) {
            ++figures.m_ApprovedSeen;
            // Expected balances follow prepaid entries only; a loyalty entry is counted but
            // changes no cents.
            if (!e.m_Loyalty)
                expected[e.m_Account] += e.m_Delta;
            if (e.m_Reversals > 0)
                figures.m_Problems.push_back("reversed although its lane saw it approved: " + Name(e)
                                             + FromKills(*request, kills));
        } else if (e.m_Reversals == 0 && e.m_Code != "909") {
            // A prepaid Balance moves nothing and is never reversed.
            const auto gaveUp = givenUp.find(GivenUpKey(e.m_Account, e.m_Amount));
            // Erasing by iterator removes a single key. Two given-up reversals with the same key
            // can therefore excuse two entries, while erasing by value would drop both at once.
            if (gaveUp != givenUp.end()) {
                givenUp.erase(gaveUp);
                ++figures.m_GivenUp;
                // No reversal reached this entry, so the host still holds its change and the
                // card's expected balance must include it.
                if (!e.m_Loyalty)
                    expected[e.m_Account] += e.m_Delta;
                continue;
            }
            figures.m_Problems.push_back("applied, not seen approved and never reversed: " + Name(e) + ", lane got "
                                         + request->m_Detail);
        }
    }

    for (const CLedgerReversal& r : reversals)
        if (r.m_Entry < 0)
            ++figures.m_UnmatchedReversals;

    for (std::size_t i = 0; i < requests.size(); ++i) {
        const CSoakLaneRequest& r = requests[i];
        if (r.m_Outcome == CSoakLaneRequest::kCutOff)
            ++figures.m_CutOff;
        // More than one final answer is a problem even for a request that was cut off; having none
        // is accepted only for those.
        if (r.m_Answers > 1)
            figures.m_Problems.push_back(std::to_string(r.m_Answers) + " final answers: " + Name(r) + ", " + r.m_Detail);
        else if (r.m_Answers == 0 && r.m_Outcome != CSoakLaneRequest::kCutOff)
            figures.m_Problems.push_back("no final answer: " + Name(r));
        if (r.m_Outcome == CSoakLaneRequest::kApproved && !requestMatched[i])
            figures.m_Problems.push_back("approved at the lane, unknown at the host: " + Name(r));
    }

    // The union of both maps is compared, so a card missing on one side counts as 0 there. A card
    // expected to hold 5000 but absent at the end is reported as holding 0.
    std::set<std::string> cards;
    for (const auto& [card, cents] : expected)
        cards.insert(card);
    for (const auto& [card, cents] : endBalances)
        cards.insert(card);
    for (const std::string& card : cards) {
        const auto want = expected.find(card);
        const auto have = endBalances.find(card);
        const int64_t wantCents = want == expected.end() ? 0 : want->second;
        const int64_t haveCents = have == endBalances.end() ? 0 : have->second;
        if (wantCents != haveCents)
            figures.m_Problems.push_back("card ..." + card.substr(card.size() > 4 ? card.size() - 4 : 0) + " holds "
                                         + std::to_string(haveCents) + " cents, its answers account for "
                                         + std::to_string(wantCents));
    }
    return figures;
}

// Account 6016... with 811 cents gives "6016:811". Reconcile and GivenUpKeys both build their keys
// here, so the two sides stay comparable.
std::string CSoakReconciler::GivenUpKey(const std::string& account, int64_t cents)
{
    return account.substr(0, 4) + ":" + std::to_string(cents);
}

std::multiset<std::string> CSoakReconciler::GivenUpKeys(const std::string& logText)
{
    // "Reversal GIVEN UP after 3 attempts for this Transaction Acct:6016XXX... PurchAmt:811 RefNo:..."
    const std::string begin = "Reversal GIVEN UP after ";
    const std::string acct = " for this Transaction Acct:";
    std::multiset<std::string> keys;
    // Each field is looked for after the one before it, and npos is handed down the chain so that
    // one test covers all three. Stopping there loses nothing: a field not found from this point
    // on cannot follow a later marker either.
    for (std::size_t at = logText.find(begin); at != std::string::npos; at = logText.find(begin, at + 1)) {
        const std::size_t account = logText.find(acct, at);
        const std::size_t amount = account == std::string::npos ? account : logText.find("PurchAmt:", account);
        const std::size_t end = amount == std::string::npos ? amount : logText.find(' ', amount);
        if (end == std::string::npos)
            break;
        // 9 is the length of "PurchAmt:", so "PurchAmt:811 " yields "811". The digits-only test
        // then keeps empty, signed or masked amounts away from stoll.
        const std::string cents = logText.substr(amount + 9, end - amount - 9);
        if (!cents.empty() && cents.find_first_not_of("0123456789") == std::string::npos)
            keys.insert(GivenUpKey(logText.substr(account + acct.size(), 4), std::stoll(cents)));
    }
    return keys;
}

// Cuts the log into lines and each line into unbroken runs of digits, then slides a window of 7
// over every run long enough. A run of 8 digits is tried at two positions. A line is returned
// once, however many matches it holds.
std::vector<std::string> CSoakReconciler::CardsInClear(const std::string& logText, const std::vector<std::string>& cards)
{
    std::vector<std::string> found;
    std::size_t begin = 0;
    while (begin < logText.size()) {
        std::size_t end = logText.find('\n', begin);
        // The last line may lack a newline; taking the end of the text keeps it in the search.
        if (end == std::string::npos)
            end = logText.size();
        const std::string line = logText.substr(begin, end - begin);
        begin = end + 1;
        bool shown = false;
        for (std::size_t i = 0; i < line.size() && !shown;) {
            std::size_t j = i;
            while (j < line.size() && line[j] >= '0' && line[j] <= '9')
                ++j;
            if (j - i >= 7) {
                const std::string run = line.substr(i, j - i);
                // Any 7 digits in a row that also stand in a row in a card.
                for (std::size_t k = 0; k + 7 <= run.size() && !shown; ++k)
                    for (const std::string& card : cards)
                        if (card.find(run.substr(k, 7)) != std::string::npos) {
                            shown = true;
                            break;
                        }
            }
            // Without a digit at i the scan moves on by one, otherwise it jumps past the whole
            // run. Either way it advances, so the loop ends.
            i = j == i ? i + 1 : j;
        }
        if (shown)
            found.push_back(line);
    }
    return found;
}
