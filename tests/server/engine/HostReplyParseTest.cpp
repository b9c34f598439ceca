/*
 * Feeds raw host replies to ParseHostReply and compares the fields it leaves in the record.
 * ParseReply builds a record by hand in the parsed-request state, stores the reply text in it,
 * runs the parser and hands the record back by value. A table of cases covers approvals, declines,
 * a cancel and malformed frames for prepaid, loyalty and reversal records, with the expected field
 * values in the same row. Two further tests look at the stored reply text and at a record whose
 * product kind was never set.
 */
#include "server/net/CHostReplyFrame.h"
#include "server/engine/CTransactionRecord.h"
#include "server/engine/TranCodes.h"
#include "EngineTestData.h"

#include <gtest/gtest.h>

namespace {

struct Outcome {
    bool approved;
    // Differs from approved in the two balance rows: a balance inquiry is approved but captures
    // nothing.
    bool captured;
    const char* authCode;
    const char* hostRefNo;
    const char* textResponse;
    // Expected with the decimal point put in: the reply digits 2550 become 25.50 and 000 becomes
    // 0.00.
    const char* balance;
    const char* prePaidExp;
    const char* pointsBalance;
    const char* loyaltyExp;
    // Cents without a point, so a host amount of 7.50 is expected as 750.
    const char* authorize;
};

struct Case {
    const char* name;
    int productKind;
    int tranCode;
    std::string reply;
    Outcome want;
};

CTransactionRecord ParseReply(const Case& c)
{
    CTransactionRecord record;
    record.m_Mode = CTransactionRecord::ModeParsedRequest;
    record.m_TranCode = c.tranCode;
    record.m_TranCodeName = TranCodeName(c.tranCode);
    record.m_ProductKind = c.productKind;
    // A reply that brings no authorised amount of its own must leave this value alone, which is
    // why most rows expect 1000 again.
    record.m_Authorize = "1000";
    record.m_RezarReply = c.reply;
    record.ParseHostReply();
    return record;
}

// The part before STX counts as field 1, so the message code is field 2, the result is field 4 and
// the authorization is field 5. A result of exactly one zero approves. A decline puts its text in
// field 5 instead.
TEST(HostReplyParse, EachKindOfReply)
{
    const int pp = CTransactionRecord::ProductPrePaid;
    const int ly = CTransactionRecord::ProductLoyalty;
    const int rv = CTransactionRecord::ProductReversal;
    // Positions depend on the transaction. A prepaid sale has its balance in field 6 and expiry in
    // 7; a no-NSF sale has the authorised amount in 6, the balance in 7 and the expiry in 8.
    // Loyalty points come from field 6 for a balance or subtract, but from field 7 for an add,
    // even a declined one. In the last row ETX separates fields just as FS does: after the 0 come
    // two empty fields, so "tail" lands in field 7, the expiry.
    const Case cases[] = {
        {"prepaid sale approved", pp, TranCodePrePaidSale,
         STX "901" FS "x" FS "0" FS "A1:R1" FS "2550" FS "1230" ETX,
         {true, true, "A1", "R1", "", "25.50", "1230", "", "", "1000"}},
        {"prepaid balance approved", pp, TranCodePrePaidBalance,
         STX "909" FS "x" FS "0" FS "4321" FS "ignored" FS "0127" ETX,
         {true, false, "", "", "", "43.21", "0127", "", "", "1000"}},
        {"prepaid no-NSF sale approved", pp, TranCodePrePaidNoNSFSale,
         STX "902" FS "x" FS "0" FS "A2:R2" FS "7.50" FS "000" FS "0328" ETX,
         {true, true, "A2", "R2", "", "0.00", "0328", "", "", "750"}},
        {"prepaid sale declined", pp, TranCodePrePaidSale,
         STX "901" FS "x" FS "1" FS "CARD NOT ACTIVE" FS "2550" ETX,
         {false, false, "", "", "CARD NOT ACTIVE", "", "", "", "", "1000"}},
        {"field 4 of two zeros is a decline", pp, TranCodePrePaidSale,
         STX "901" FS "x" FS "00" FS "D" ETX,
         {false, false, "", "", "D", "", "", "", "", "1000"}},
        {"decline text with angle brackets", pp, TranCodePrePaidSale,
         STX "901" FS "x" FS "5" FS "<b>NO</b>" ETX,
         {false, false, "", "", " b NO /b ", "", "", "", "", "1000"}},
        {"authorization with two colons", pp, TranCodePrePaidReload,
         STX "905" FS "x" FS "0" FS "::7" ETX,
         {true, true, "", "7", "", "", "", "", "", "1000"}},
        {"authorization without colon", pp, TranCodePrePaidIssue,
         STX "906" FS "x" FS "0" FS "AUTHONLY" ETX,
         {true, true, "AUTHONLY", "", "", "", "", "", "", "1000"}},
        {"loyalty balance approved", ly, TranCodeLoyaltyBalance,
         STX "909" FS "x" FS "0" FS "" FS "1500" ETX,
         {true, false, "", "", "APPROVED", "", "", "1500", "", "1000"}},
        {"loyalty subtract approved", ly, TranCodeLoyaltySubtract,
         STX "912" FS "x" FS "0" FS "L1:LR1" FS "90" FS "1231" ETX,
         {true, true, "L1", "LR1", "APPROVED", "", "", "90", "1231", "1000"}},
        {"loyalty add approved", ly, TranCodeLoyaltyAdd,
         STX "911" FS "x" FS "0" FS "L2:LR2" FS "skip" FS "300" ETX,
         {true, true, "L2", "LR2", "APPROVED", "", "", "300", "", "1000"}},
        {"loyalty add declined keeps points balance", ly, TranCodeLoyaltyAdd,
         STX "911" FS "x" FS "7" FS "NOPE" FS "" FS "300" ETX,
         {false, false, "", "", "NOPE", "", "", "300", "", "1000"}},
        {"reversal approved", rv, TranCodeReversal,
         STX "918" FS "x" FS "0" FS "V1:VR1" FS "ignored" ETX,
         {true, true, "V1", "VR1", "APPROVED", "", "", "", "", "1000"}},
        {"reversal declined", rv, TranCodeReversal,
         STX "918" FS "x" FS "3" FS "ALREADY REVERSED" ETX,
         {false, false, "", "", "ALREADY REVERSED", "", "", "", "", "1000"}},
        {"cancel reply", pp, TranCodePrePaidSale, "\x18\x18",
         {false, false, "", "", "", "", "", "", "", "1000"}},
        {"malformed: no frame at all", pp, TranCodePrePaidSale, "garbage",
         {false, false, "", "", "", "", "", "", "", "1000"}},
        {"malformed: empty", ly, TranCodeLoyaltySubtract, "",
         {false, false, "", "", "", "", "", "", "", "1000"}},
        {"malformed: fields run on past ETX", pp, TranCodePrePaidSale,
         STX "901" FS FS "0" ETX ETX FS "tail",
         {true, true, "", "", "", "", "tail", "", "", "1000"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CTransactionRecord r = ParseReply(c);
        EXPECT_EQ(r.m_Approved, c.want.approved);
        EXPECT_EQ(r.m_Captured, c.want.captured);
        EXPECT_EQ(r.m_HostAuthCode, c.want.authCode);
        EXPECT_EQ(r.m_HostRefNo, c.want.hostRefNo);
        EXPECT_EQ(r.m_TextResponse, c.want.textResponse);
        EXPECT_EQ(r.m_Balance, c.want.balance);
        EXPECT_EQ(r.m_PrePaidExp, c.want.prePaidExp);
        EXPECT_EQ(r.m_PointsBalance, c.want.pointsBalance);
        EXPECT_EQ(r.m_LoyaltyExp, c.want.loyaltyExp);
        EXPECT_EQ(r.m_Authorize, c.want.authorize);
        // Holds for each row, whether or not the reply had brackets to begin with.
        EXPECT_EQ(r.m_RezarReply.find_first_of("<>"), std::string::npos);
        // Even an empty or malformed reply must leave something to send back to the requester.
        EXPECT_FALSE(r.m_ResponseText.empty());
    }
}

TEST(HostReplyParse, StoredReplyLosesItsAngleBrackets)
{
    // The empty braces leave the expected strings null, so this case must not be run through the
    // comparison loop above.
    Case c{"", CTransactionRecord::ProductPrePaid, TranCodePrePaidSale,
           STX "901" FS "x" FS "5" FS "a<b>c" ETX, {}};
    // Each bracket turns into one blank, so the length of the reply and its field borders stay the
    // same.
    EXPECT_EQ(ParseReply(c).m_RezarReply, STX "901" FS "x" FS "5" FS "a b c" ETX);
}

TEST(HostReplyParse, RecordWithoutProductKindGets4002)
{
    // The reply itself is a good approval; the missing product kind alone makes the parse fail.
    Case c{"", CTransactionRecord::ProductNone, TranCodePrePaidSale,
           STX "901" FS "x" FS "0" FS "A:R" ETX, {}};
    const CTransactionRecord r = ParseReply(c);
    // The failure turns the record into an error reply, and its status 4002 is written with six
    // digits as 004002.
    EXPECT_EQ(r.m_Mode, CTransactionRecord::ModeErrorReply);
    EXPECT_EQ(r.m_Status, 4002);
    EXPECT_FALSE(r.m_Approved);
    EXPECT_NE(r.m_ResponseText.find("<KVTXReturnCode>004002</KVTXReturnCode>\r\n"
                                    "\t\t<CmdStatus>Error</CmdStatus>\r\n"
                                    "\t\t<TextResponse>Unable to parse response from REZAR(Tran Type not "
                                    "distinguishable).</TextResponse>"),
              std::string::npos);
}

} // namespace
