/*
 * Tests the ledger host from two sides: request messages are handed straight to Process and the
 * books read back, and the server's own exchange is run against a started host for each fault
 * kind. Amounts travel as decimal text while Balance counts in hundredths, so a sale of "3.00"
 * moves the balance by 300. The ledger keeps its state from one request to the next, which makes
 * the order of the Process calls part of each test. Reversals find their transaction by reference
 * number and card, voids by the authorization code of the sale.
 */
#include <gtest/gtest.h>

#include "server/config/CParamSettings.h"
#include "server/engine/CTransactionRecord.h"
#include "server/engine/TranCodes.h"
#include "server/host/CRezarExchange.h"
#include "support/CLedgerHost.h"
#include "support/CTestCertificates.h"
#include "support/CTestHostSetup.h"
#include "support/CTestServerContext.h"

namespace {

const std::string kCard = "6000111122223333";
const std::string kOtherCard = "6000999988887777";

std::string Msg(const std::vector<std::string>& fields)
{
    return CLedgerHost::Message(fields);
}

// The fields are code, "0", reference, user, password, card and amount. User and password must
// match those the fixture's ledger was built with, or the request is refused.
std::string Sale(const std::string& ref, const std::string& amount, const std::string& card = kCard)
{
    return Msg({"901", "0", ref, "USER", "PASS", card, amount});
}

// Same layout as a sale under code 918, but ref is the reference of the transaction to undo and
// not a new one of its own.
std::string Reversal(const std::string& ref, const std::string& amount, const std::string& card = kCard)
{
    return Msg({"918", "0", ref, "USER", "PASS", card, amount});
}

// The test framework builds a new fixture object for each test, so the books start empty. The host
// is never started here; Process is called directly, with no connection involved.
class LedgerTest : public ::testing::Test {
protected:
    CLedgerHost m_Ledger{CTestCertificates::Shared().Valid(), "USER", "PASS"};
};

// One running sequence: the number in the authorization advances with each request, also for
// balance queries and declines. The issue gets A000000, the third request A000002 and the fifth
// A000004, so a request added in between changes the expected texts after it.
TEST_F(LedgerTest, AnswersInTheDocumentedLayout)
{
    // Issue: STX code FS "0" FS "0" FS auth ':' ref FS balance FS expiry ETX.
    EXPECT_EQ(m_Ledger.Process(Msg({"906", "0", "R1", "USER", "PASS", kCard, "10.00"})),
              "\x02" "906\x1c" "0\x1c" "0\x1c" "A000000:R0\x1c" "10.00\x1c" "1230\x03");
    // Balance: the balance in field 5, the expiry in field 7.
    EXPECT_EQ(m_Ledger.Process(Msg({"909", "0", "R2", "12:USER", kCard})),
              "\x02" "909\x1c" "0\x1c" "0\x1c" "10.00\x1c\x1c" "1230\x03");
    // NoNSFSale above the balance takes what there is: authorized amount in field 6.
    EXPECT_EQ(m_Ledger.Process(Msg({"902", "0", "R3", "USER", "PASS", kCard, "25.00"})),
              "\x02" "902\x1c" "0\x1c" "0\x1c" "A000002:R2\x1c" "10.00\x1c" "0.00\x1c" "1230\x03");
    // Declined: "1" in field 4 and the text in field 5.
    EXPECT_EQ(m_Ledger.Process(Sale("R4", "1.00")), "\x02" "901\x1c" "0\x1c" "1\x1c" "INSUFFICIENT FUNDS\x03");
    // Loyalty Add earns the whole units of the price; points in field 7.
    EXPECT_EQ(m_Ledger.Process(Msg({"911", "0", "Add", "USER", "PASS", kOtherCard, "5.00", "", ""})),
              "\x02" "911\x1c" "0\x1c" "0\x1c" "A000004:R4\x1c\x1c" "5\x03");
    // This card holds points but no money, so the balance field stays empty and the 5 points
    // earned above follow it. The user field comes without the "12:" prefix used earlier; both
    // forms are accepted.
    EXPECT_EQ(m_Ledger.Process(Msg({"909", "0", "Balance", "USER", kOtherCard})),
              "\x02" "909\x1c" "0\x1c" "0\x1c\x1c" "5\x03");
}

TEST_F(LedgerTest, AReversalUndoesItsTransactionOnceAndCountsRepeats)
{
    // 1000 less 300 and 200 leaves 500. Undoing S1 brings it to 800, and there it must stay
    // through the repeat and the two reversals that match nothing.
    m_Ledger.SetBalance(kCard, 1000);
    m_Ledger.Process(Sale("S1", "3.00"));
    m_Ledger.Process(Sale("S2", "2.00"));
    ASSERT_EQ(m_Ledger.Balance(kCard), 500);

    m_Ledger.Process(Reversal("S1", "3.00"));
    EXPECT_EQ(m_Ledger.Balance(kCard), 800);
    m_Ledger.Process(Reversal("S1", "3.00"));
    EXPECT_EQ(m_Ledger.Balance(kCard), 800) << "a repeated reversal changed the balance";
    m_Ledger.Process(Reversal("NOPE", "3.00"));
    m_Ledger.Process(Reversal("S2", "2.00", kOtherCard)); // right RefNo, wrong card
    EXPECT_EQ(m_Ledger.Balance(kCard), 800);

    const std::vector<CLedgerEntry> entries = m_Ledger.Entries();
    // Only the two sales made entries; reversals are kept in a list of their own.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].m_Reversals, 1);
    EXPECT_EQ(entries[0].m_Duplicates, 1);
    EXPECT_EQ(entries[1].m_Reversals, 0);

    const std::vector<CLedgerReversal> reversals = m_Ledger.Reversals();
    // Each of the four attempts is recorded in order, matched or not. m_Entry is the index of the
    // entry it names, or -1 when reference and card fit none. The repeat still points at entry 0
    // and is told apart by its duplicate flag.
    ASSERT_EQ(reversals.size(), 4u);
    EXPECT_EQ(reversals[0].m_Entry, 0);
    EXPECT_FALSE(reversals[0].m_Duplicate);
    EXPECT_EQ(reversals[1].m_Entry, 0);
    EXPECT_TRUE(reversals[1].m_Duplicate);
    EXPECT_EQ(reversals[2].m_Entry, -1);
    EXPECT_EQ(reversals[3].m_Entry, -1);
}

TEST_F(LedgerTest, DeclinesAndVoidsAndTheirReversals)
{
    m_Ledger.SetBalance(kCard, 500);
    // A declined sale changes nothing, and a reversal naming it finds nothing.
    m_Ledger.Process(Sale("BIG", "9.00"));
    // The declined sale left nothing to undo. Had the reversal been applied anyway, the balance
    // would have risen to 1400.
    m_Ledger.Process(Reversal("BIG", "9.00"));
    EXPECT_EQ(m_Ledger.Balance(kCard), 500);
    EXPECT_EQ(m_Ledger.Reversals().back().m_Entry, -1);

    m_Ledger.Process(Sale("S1", "2.00"));
    // A void names its sale by this code and not by reference number, so the code must be read
    // after the sale and before another entry is added.
    const std::string auth = m_Ledger.Entries().back().m_HostAuthCode;
    m_Ledger.Process(Msg({"907", "0", "V1", "USER", "PASS", kCard, "2.00", auth}));
    EXPECT_EQ(m_Ledger.Balance(kCard), 500);
    // A second void of the same sale is declined; a reversal of the void restores
    // the sale and lets it be voided again.
    EXPECT_NE(m_Ledger.Process(Msg({"907", "0", "V2", "USER", "PASS", kCard, "2.00", auth})).find("\x1c" "1\x1c"),
              std::string::npos);
    // V1 is the reference of the void, not of the sale. Undoing it takes the 200 off again, from
    // 500 to 300, and the sale counts as unvoided.
    m_Ledger.Process(Reversal("V1", "2.00"));
    EXPECT_EQ(m_Ledger.Balance(kCard), 300);
    m_Ledger.Process(Msg({"907", "0", "V3", "USER", "PASS", kCard, "2.00", auth}));
    EXPECT_EQ(m_Ledger.Balance(kCard), 500);

    // Loyalty reversals name the newest loyalty transaction on the card.
    m_Ledger.Process(Msg({"911", "0", "Issue", "USER", "PASS", kOtherCard, "1.00", "40", ""}));
    m_Ledger.Process(Msg({"912", "0", "Subtract", "USER", "PASS", kOtherCard, "15"}));
    ASSERT_EQ(m_Ledger.Points(kOtherCard), 25);
    // Neither the reference nor the amount matches a transaction on this card. The newest one is
    // the subtraction, so its 15 points return and 25 becomes 40; undoing the issue instead would
    // have given a different total.
    m_Ledger.Process(Reversal("ANY", "1.00", kOtherCard));
    EXPECT_EQ(m_Ledger.Points(kOtherCard), 40);
}

TEST_F(LedgerTest, UnreadableRequestsAreRefusedAndChangeNothing)
{
    // A balance that would cover the 1.00 sales, so a request applied by mistake would show as a
    // change and not be hidden by a decline.
    m_Ledger.SetBalance(kCard, 500);
    const std::string cases[] = {
        Msg({"901", "0", "S1", "USER", "WRONG", kCard, "1.00"}),      // password
        Msg({"901", "0", "S1", "OTHER", "PASS", kCard, "1.00"}),      // user id
        Msg({"901", "0", "S1", "USER", "PASS", kCard, "1.00", "X"}),  // a field too many
        Msg({"901", "0", "S1", "USER", "PASS", kCard, "1.5"}),        // amount
        Msg({"977", "0", "S1", "USER", "PASS", kCard, "1.00"}),       // code
        "\x02" "901\x1c" "0\x1c" "S1",                                 // no ETX
        Msg({"918", "0", "S1", "USER", "PASS", kCard}),               // reversal without amount
    };
    for (const std::string& request : cases)
        m_Ledger.Process(request);
    EXPECT_EQ(m_Ledger.Balance(kCard), 500);
    EXPECT_TRUE(m_Ledger.Entries().empty());
    EXPECT_TRUE(m_Ledger.Reversals().empty());
    const std::vector<std::string> refused = m_Ledger.Refused();
    // One refusal text per request, so none of them was dropped silently or merely declined.
    ASSERT_EQ(refused.size(), std::size(cases));
    // The refusal texts must not repeat the card number; the search is for its first seven digits.
    for (const std::string& text : refused)
        EXPECT_EQ(text.find("6000111"), std::string::npos) << text;
}

// Each fault kind, played to the server's own exchange: the exchange result the
// server acts on, and whether the host's books moved.
TEST(LedgerHostFaultTest, EachFaultGivesTheExchangeResultItStandsFor)
{
    CTestHostSetup setup;
    ASSERT_TRUE(setup.Ready());
    // The same user and password are given to the host in the loop below. If the two differed, the
    // host would refuse the request and the balance checks would fail for the wrong reason.
    ASSERT_TRUE(CTestHostSetup::SetParam(kParamRezarUserId, "4711"));
    ASSERT_TRUE(CTestHostSetup::SetParam(kParamRezarPassword, "2468"));
    CTestServerContext server;
    // Has to stay clearly below the 900 ms of the late reply set in the loop, or the late answer
    // would arrive in time and count as received.
    server.Context().m_ReplyTimeoutMs = 400;

    struct Case {
        ELedgerFault fault;
        int result;
    };
    const Case cases[] = {
        {ELedgerFault::kAnswerAtOnce, CRezarExchange::kReplyReceived},
        {ELedgerFault::kAnswerLate, CRezarExchange::kHostTimeout},
        {ELedgerFault::kApplyAndClose, CRezarExchange::kHostTimeout},
        {ELedgerFault::kCloseMidReply, CRezarExchange::kFailedAfterSending},
        {ELedgerFault::kGarbage, CRezarExchange::kFailedAfterSending},
        {ELedgerFault::kRefuseHandshake, CRezarExchange::kNothingSent},
        {ELedgerFault::kCancel, CRezarExchange::kHostCancel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(LedgerFaultName(c.fault));
        // A new host for each fault, so that balance, entries and fault counts start from zero.
        CLedgerHost host(CTestCertificates::Shared().Valid(), "4711", "2468");
        std::array<int, kLedgerFaultKinds> weights{};
        // With a single nonzero weight the draw can only give the fault under test.
        weights[static_cast<std::size_t>(c.fault)] = 1;
        host.SetFaultWeights(weights);
        host.SetLateReplyMs(900);
        ASSERT_TRUE(host.Start());
        // Start comes first, so that the port handed over is that of the running host.
        ASSERT_TRUE(CTestHostSetup::PointAt("localhost", host.Port()));

        CTransactionRecord record;
        record.m_TranCode = TranCodePrePaidIssue;
        record.m_RefNo = "REF1";
        record.m_HostAcctNo = kCard;
        // Hundredths without a decimal point: "1250" is booked as 1250 and comes back in the reply
        // as "12.50".
        record.m_Authorize = "1250";
        record.m_OperatorID = "12";
        ASSERT_TRUE(record.BuildHostRequest());

        CRezarExchange exchange(server.Context());
        EXPECT_EQ(exchange.Exchange(record), c.result) << exchange.GetErrorText();
        // The result code alone does not tell whether the host booked the issue.
        // LedgerFaultApplies does, and the balance must agree with it: 1250 when applied, 0 when
        // not.
        EXPECT_EQ(host.Balance(kCard), LedgerFaultApplies(c.fault) ? 1250 : 0);
        EXPECT_TRUE(host.Refused().empty()) << host.Refused().front();
        // A count of one also shows that the exchange did not connect a second time by itself
        // after a failure.
        EXPECT_EQ(host.FaultCounts()[static_cast<std::size_t>(c.fault)], 1);

        if (c.result == CRezarExchange::kReplyReceived) {
            // The server reads the ledger's answer as an approval with the balance.
            record.m_RezarReply = exchange.GetResponse();
            record.m_ProductKind = CTransactionRecord::ProductPrePaid;
            record.ParseHostReply();
            EXPECT_TRUE(record.m_Approved);
            EXPECT_EQ(record.m_Balance, "12.50");
            EXPECT_EQ(record.m_HostAuthCode, host.Entries().front().m_HostAuthCode);
        }
        // The server's own reversal of that transaction undoes it.
        record.m_TranCode = TranCodeReversal;
        // Only the transaction code changes; reference REF1, card and amount stay in the record,
        // and so the rebuilt request names the issue just sent.
        ASSERT_TRUE(record.BuildHostRequest());
        // Handed over directly instead of through the exchange, since a new connection would run
        // into the same fault again.
        host.Process(record.m_RezarRequest);
        EXPECT_EQ(host.Balance(kCard), 0);
        ASSERT_EQ(host.Reversals().size(), 1u);
        // Index 0 is the issue when the fault let it through; -1 means there was nothing to undo.
        // The balance ends at 0 either way.
        EXPECT_EQ(host.Reversals().front().m_Entry, LedgerFaultApplies(c.fault) ? 0 : -1);
        host.Stop();
    }
}

TEST(LedgerHostFaultTest, TheSeedFixesTheFaultOfEveryConnection)
{
    // The host is never started: the fault is worked out from the seed, the weights and the
    // connection number alone.
    const auto draw = [](uint64_t seed) {
        CLedgerHost host(CTestCertificates::Shared().Valid(), "U", "P");
        host.SetSeed(seed);
        // The weights add up to 10, so out of 500 connections about 200 should get the first kind
        // and about 50 each of the other six. That leaves ample room for the check that no kind is
        // missing.
        host.SetFaultWeights({4, 1, 1, 1, 1, 1, 1});
        std::vector<int> faults;
        std::array<int, kLedgerFaultKinds> seen{};
        for (int i = 0; i < 500; ++i) {
            faults.push_back(static_cast<int>(host.FaultFor(i)));
            ++seen[static_cast<std::size_t>(faults.back())];
        }
        for (int count : seen)
            EXPECT_GT(count, 0);
        return faults;
    };
    // Each call builds its own host, so equal lists of 500 faults show that a run can be repeated
    // from its seed.
    EXPECT_EQ(draw(7), draw(7));
    EXPECT_NE(draw(7), draw(8));
}

} // namespace
