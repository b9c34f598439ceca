/*
 * Checks the exact bytes BuildHostRequest puts into m_RezarRequest. HostRecord supplies a record
 * with each field filled, and the tests then vary the transaction code, the optional fields or the
 * credentials. The fixture provides the credentials that end up in the message, so the tests run
 * under it. A successful build also sets the product kind, which the reply parser needs later; a
 * failed one leaves the message alone and sets an error status.
 */
#include "server/engine/CTransactionRecord.h"
#include "server/engine/TranCodes.h"
#include "EngineTestData.h"

#include <gtest/gtest.h>

namespace {

// P1 "778899", P2 "4321" (set by the fixture); operator "12".
#define OP_P1 "12:778899"
#define P2 "4321"
// A macro rather than a constant, so that the compiler can join it with the neighbouring string
// literals into one expected message.
#define ACCT "6001234567890123"

// Fills fields that a given transaction does not send as well, so a field that slips into the
// wrong message shows up in the comparison.
CTransactionRecord HostRecord(int tranCode)
{
    CTransactionRecord record;
    record.m_Mode = CTransactionRecord::ModeParsedRequest;
    record.m_TranCode = tranCode;
    record.m_TranCodeName = TranCodeName(tranCode);
    record.m_RefNo = "R55";
    record.m_OperatorID = "12";
    // Both account fields get the same number, as they do after validation of a keyed card.
    record.m_AcctNo = record.m_HostAcctNo = ACCT;
    // Amounts are held in cents; the message carries them with a point, so 1000 is sent as 10.00
    // and the price 250 as 2.50.
    record.m_Authorize = record.m_Purchase = "1000";
    record.m_AuthCode = "AC1";
    record.m_Points = "25";
    record.m_Units = "3";
    record.m_Price = "250";
    record.m_PromoID = "9";
    return record;
}

class HostRequest : public RezarCredentialsFixture {};

TEST_F(HostRequest, EveryTranCode)
{
    struct Case {
        int tranCode;
        const char* want;
        int kind;
    };
    const int pp = CTransactionRecord::ProductPrePaid;
    const int ly = CTransactionRecord::ProductLoyalty;
    // The voids 61, 65, 66 and 67 add the AuthCode after the amount, while a balance sends neither
    // P2 nor an amount. Loyalty messages carry the transaction word where the others carry the
    // RefNo. A loyalty void sends price, units and AuthCode, but VoidSubtract leaves price and
    // units empty and puts the points after them, hence the three separators in a row before 25.
    const Case cases[] = {
        {60, STX "906" FS "0" FS "R55" FS OP_P1 FS P2 FS ACCT FS "10.00" ETX, pp},
        {61, STX "907" FS "0" FS "R55" FS OP_P1 FS P2 FS ACCT FS "10.00" FS "AC1" ETX, pp},
        {62, STX "901" FS "0" FS "R55" FS OP_P1 FS P2 FS ACCT FS "10.00" ETX, pp},
        {63, STX "905" FS "0" FS "R55" FS OP_P1 FS P2 FS ACCT FS "10.00" ETX, pp},
        {64, STX "905" FS "0" FS "R55" FS OP_P1 FS P2 FS ACCT FS "10.00" ETX, pp},
        {65, STX "907" FS "0" FS "R55" FS OP_P1 FS P2 FS ACCT FS "10.00" FS "AC1" ETX, pp},
        {66, STX "907" FS "0" FS "R55" FS OP_P1 FS P2 FS ACCT FS "10.00" FS "AC1" ETX, pp},
        {67, STX "907" FS "0" FS "R55" FS OP_P1 FS P2 FS ACCT FS "10.00" FS "AC1" ETX, pp},
        {68, STX "909" FS "0" FS "R55" FS OP_P1 FS ACCT ETX, pp},
        {69, STX "902" FS "0" FS "R55" FS OP_P1 FS P2 FS ACCT FS "10.00" ETX, pp},
        {70, STX "911" FS "0" FS "Issue" FS OP_P1 FS P2 FS ACCT FS "2.50" FS "3" FS "9" ETX, ly},
        {71, STX "913" FS "0" FS "VoidIssue" FS OP_P1 FS P2 FS ACCT FS "2.50" FS "3" FS "AC1" ETX, ly},
        {72, STX "911" FS "0" FS "Add" FS OP_P1 FS P2 FS ACCT FS "2.50" FS "3" FS "9" ETX, ly},
        {73, STX "913" FS "0" FS "VoidAdd" FS OP_P1 FS P2 FS ACCT FS "2.50" FS "3" FS "AC1" ETX, ly},
        {74, STX "912" FS "0" FS "Subtract" FS OP_P1 FS P2 FS ACCT FS "25" ETX, ly},
        {75, STX "913" FS "0" FS "VoidSubtract" FS OP_P1 FS P2 FS ACCT FS FS FS "25" FS "AC1" ETX, ly},
        {76, STX "909" FS "0" FS "Balance" FS OP_P1 FS ACCT ETX, ly},
        {50, STX "918" FS "0" FS "R55" FS OP_P1 FS P2 FS ACCT FS "10.00" ETX,
         CTransactionRecord::ProductReversal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tranCode);
        CTransactionRecord record = HostRecord(c.tranCode);
        EXPECT_TRUE(record.BuildHostRequest());
        EXPECT_EQ(record.m_RezarRequest, c.want);
        EXPECT_EQ(record.m_ProductKind, c.kind);
    }
}

// An optional value that cannot be used is sent as an empty field or, for the operator, without
// its prefix. The build still succeeds.
TEST_F(HostRequest, OperatorPrefixAndOptionalFields)
{
    struct Case {
        const char* name;
        int tranCode;
        const char* operatorID;
        const char* refNo;
        const char* units;
        const char* promo;
        const char* want;
    };
    // An operator with a letter loses the whole prefix, colon included, and one of 12 digits keeps
    // its last 9. Units of 0 or 00 are sent empty, but the separators stay so that later fields
    // keep their places. A promo must start with a number other than zero: 07AB goes out whole,
    // while 0 and AB1 go out empty.
    const Case cases[] = {
        {"operator with a letter", 62, "12A", "R55", "3", "9",
         STX "901" FS "0" FS "R55" FS "778899" FS P2 FS ACCT FS "10.00" ETX},
        {"operator of 12 digits keeps 9", 62, "123456789012", "R55", "3", "9",
         STX "901" FS "0" FS "R55" FS "456789012:778899" FS P2 FS ACCT FS "10.00" ETX},
        {"no operator", 62, "", "R55", "3", "9",
         STX "901" FS "0" FS "R55" FS "778899" FS P2 FS ACCT FS "10.00" ETX},
        {"balance with empty RefNo", 68, "12", "", "3", "9",
         STX "909" FS "0" FS FS OP_P1 FS ACCT ETX},
        {"zero units and promo", 72, "12", "R55", "0", "0",
         STX "911" FS "0" FS "Add" FS OP_P1 FS P2 FS ACCT FS "2.50" FS FS ETX},
        {"empty units, promo with a number in front", 70, "12", "R55", "", "07AB",
         STX "911" FS "0" FS "Issue" FS OP_P1 FS P2 FS ACCT FS "2.50" FS FS "07AB" ETX},
        {"promo without a number", 70, "12", "R55", "00", "AB1",
         STX "911" FS "0" FS "Issue" FS OP_P1 FS P2 FS ACCT FS "2.50" FS FS ETX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CTransactionRecord record = HostRecord(c.tranCode);
        record.m_OperatorID = c.operatorID;
        record.m_RefNo = c.refNo;
        record.m_Units = c.units;
        record.m_PromoID = c.promo;
        EXPECT_TRUE(record.BuildHostRequest());
        EXPECT_EQ(record.m_RezarRequest, c.want);
    }
}

TEST_F(HostRequest, NoMessageForAnUnknownTranCode)
{
    // 49, 51, 59 and 77 lie just outside the accepted codes 50 and 60 to 76.
    for (int tranCode : {0, 49, 51, 59, 77, -1}) {
        CTransactionRecord record = HostRecord(tranCode);
        // A marker that shows the message is left untouched on failure, not cleared.
        record.m_RezarRequest = "before";
        EXPECT_FALSE(record.BuildHostRequest()) << tranCode;
        EXPECT_EQ(record.m_RezarRequest, "before");
        EXPECT_EQ(record.m_ProductKind, CTransactionRecord::ProductNone);
        EXPECT_EQ(record.m_Status, 4002);
    }
}

TEST_F(HostRequest, CredentialsAreReadAtEveryBuild)
{
    CTransactionRecord record = HostRecord(62);
    // Changed after the record was made, so the new pair can reach the message only if the build
    // itself reads the credentials.
    SetCredentials("111", "222");
    ASSERT_TRUE(record.BuildHostRequest());
    EXPECT_EQ(record.m_RezarRequest, STX "901" FS "0" FS "R55" FS "12:111" FS "222" FS ACCT FS "10.00" ETX);
}

} // namespace
