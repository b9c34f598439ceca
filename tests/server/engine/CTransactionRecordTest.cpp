/*
 * Guards how a transaction record starts out, copies itself and is partly cleared. Two tables of
 * member pointers split its texts into those a clearing must keep and those it must empty, and the
 * filling helper, the comparing helper and the tests walk the same tables. A record filled with
 * distinct values is copied or cleared and then compared with an untouched one. A new member of
 * the record therefore has to be entered in a table, or in both helpers, before these tests notice
 * it.
 */
#include "server/engine/CTransactionRecord.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using R = CTransactionRecord;

// Pairs a pointer to a string member with a label, so one loop can set or compare the texts of a
// record and a failure still tells which member was wrong.
struct TextMember {
    const char* name;
    std::string R::*member;
};

// Every text outside the Rezar group, the key blob included.
const std::vector<TextMember> kKeptTexts = {
    {"KeyBlob", &R::m_KeyBlob}, {"TStream", &R::m_TStream}, {"Header", &R::m_Header},
    {"RequestText", &R::m_RequestText}, {"ResponseText", &R::m_ResponseText},
    {"TranCodeName", &R::m_TranCodeName}, {"AuthCode", &R::m_AuthCode}, {"RefNo", &R::m_RefNo},
    {"InvoiceNo", &R::m_InvoiceNo}, {"ConnectionLabel", &R::m_ConnectionLabel},
    {"AcctNo", &R::m_AcctNo}, {"ExpDate", &R::m_ExpDate}, {"HostAcctNo", &R::m_HostAcctNo},
    {"CardType", &R::m_CardType}, {"Name", &R::m_Name}, {"Signature", &R::m_Signature},
    {"MerchantID", &R::m_MerchantID}, {"MerchantIDSuffix", &R::m_MerchantIDSuffix},
    {"Authorize", &R::m_Authorize}, {"Purchase", &R::m_Purchase}, {"Points", &R::m_Points},
    {"PromoID", &R::m_PromoID}, {"Units", &R::m_Units}, {"Price", &R::m_Price},
    {"Format", &R::m_Format}, {"OperatorID", &R::m_OperatorID}, {"Memo", &R::m_Memo},
    {"TerminalID", &R::m_TerminalID}, {"ShiftID", &R::m_ShiftID},
    {"TerminalName", &R::m_TerminalName},
};

// The texts ClearRezarGroup must empty. The flags m_Approved and m_Captured are cleared with them,
// but they are not strings, so the clearing test checks them by hand.
const std::vector<TextMember> kRezarTexts = {
    {"RezarRequest", &R::m_RezarRequest}, {"RezarReply", &R::m_RezarReply},
    {"HostAuthCode", &R::m_HostAuthCode}, {"HostRefNo", &R::m_HostRefNo},
    {"ErrorText", &R::m_ErrorText}, {"TextResponse", &R::m_TextResponse},
    {"CVVResult", &R::m_CVVResult}, {"AVSResult", &R::m_AVSResult}, {"Balance", &R::m_Balance},
    {"PrePaidExp", &R::m_PrePaidExp}, {"PointsBalance", &R::m_PointsBalance},
    {"LoyaltyExp", &R::m_LoyaltyExp}, {"AcqRefData", &R::m_AcqRefData},
};

// A record in which every member differs from its constructed value.
R FilledRecord()
{
    R record;
    // Each text gets its own name as its value, so a copy that mixes up two members fails as
    // surely as one that forgets a member.
    for (const auto& t : kKeptTexts)
        record.*t.member = std::string("value of ") + t.name;
    for (const auto& t : kRezarTexts)
        record.*t.member = std::string("value of ") + t.name;
    // A skipped member would keep its default in the copy, so a value equal to the default would
    // hide the loss. Status, for example, is 100204 here and 1000 in a new record.
    record.m_Status = 100204;
    record.m_TranCode = 62;
    record.m_ProductKind = R::ProductPrePaid;
    record.m_State = R::StateResponseReceived;
    record.m_Mode = R::ModeParsedRequest;
    record.m_Swiped = true;
    record.m_DuplicateOverride = true;
    record.m_Approved = true;
    record.m_Captured = true;
    record.m_SentTime = 1700000000;
    record.m_Key = 4711;
    record.m_ReversalAttempts = 2;
    return record;
}

// Uses EXPECT rather than ASSERT checks, so one run reports each differing member instead of
// stopping at the first.
void ExpectSameRecord(const R& expected, const R& actual)
{
    for (const auto& t : kKeptTexts)
        EXPECT_EQ(expected.*t.member, actual.*t.member) << t.name;
    for (const auto& t : kRezarTexts)
        EXPECT_EQ(expected.*t.member, actual.*t.member) << t.name;
    EXPECT_EQ(expected.m_Status, actual.m_Status);
    EXPECT_EQ(expected.m_TranCode, actual.m_TranCode);
    EXPECT_EQ(expected.m_ProductKind, actual.m_ProductKind);
    EXPECT_EQ(expected.m_State, actual.m_State);
    EXPECT_EQ(expected.m_Mode, actual.m_Mode);
    EXPECT_EQ(expected.m_Swiped, actual.m_Swiped);
    EXPECT_EQ(expected.m_DuplicateOverride, actual.m_DuplicateOverride);
    EXPECT_EQ(expected.m_Approved, actual.m_Approved);
    EXPECT_EQ(expected.m_Captured, actual.m_Captured);
    EXPECT_EQ(expected.m_SentTime, actual.m_SentTime);
    EXPECT_EQ(expected.m_Key, actual.m_Key);
    EXPECT_EQ(expected.m_ReversalAttempts, actual.m_ReversalAttempts);
}

TEST(TransactionRecord, NewRecordIsAnErrorReplyNotYetInATable)
{
    const R record;
    EXPECT_EQ(1000, record.m_Status);
    EXPECT_EQ(R::ModeErrorReply, record.m_Mode);
    EXPECT_EQ(R::StateNew, record.m_State);
    EXPECT_EQ(0, record.m_TranCode);
    EXPECT_EQ("INVALID", record.m_TranCodeName);
    // Nothing may read an unset product kind as prepaid.
    EXPECT_EQ(R::ProductNone, record.m_ProductKind);
    EXPECT_EQ(0, record.m_Key);
    EXPECT_EQ(0, record.m_SentTime);
    EXPECT_EQ(0, record.m_ReversalAttempts);
    EXPECT_FALSE(record.m_Swiped || record.m_DuplicateOverride || record.m_Approved ||
                 record.m_Captured);
    for (const auto& t : kKeptTexts) {
        // This is the one kept text that does not start empty; its "INVALID" is checked above.
        if (t.member != &R::m_TranCodeName) {
            EXPECT_EQ("", record.*t.member) << t.name;
        }
    }
    for (const auto& t : kRezarTexts)
        EXPECT_EQ("", record.*t.member) << t.name;
    EXPECT_EQ("", record.GetResponseText());
}

TEST(TransactionRecord, CopiesCarryEveryMember)
{
    const R original = FilledRecord();

    const R constructed(original);
    ExpectSameRecord(original, constructed);

    R assigned;
    // Assignment goes into an already constructed record, so unlike the copy constructor it has to
    // replace existing values such as "INVALID" and status 1000.
    assigned = original;
    ExpectSameRecord(original, assigned);

    // Assigning a record to itself must not empty its strings before they are read. The result is
    // compared with original, which was filled with the same values.
    R self = FilledRecord();
    R& alias = self;
    self = alias;
    ExpectSameRecord(original, self);

    // A copy is independent: changing it leaves the original alone.
    R changed(original);
    changed.m_State = R::StateDone;
    changed.m_RezarReply = "other";
    EXPECT_EQ(R::StateResponseReceived, original.m_State);
    EXPECT_EQ("value of RezarReply", original.m_RezarReply);
}

TEST(TransactionRecord, GettersReturnTheirMembers)
{
    const R record = FilledRecord();
    EXPECT_EQ("value of ConnectionLabel", record.GetConnectionLabel());
    EXPECT_EQ("value of ResponseText", record.GetResponseText());
    EXPECT_EQ("value of RequestText", record.GetRequestText());

    R sent;
    // The fields are local time, with years counted from 1900 and months from 0, so this is 15
    // June 2026. Because mktime converts from the local zone, the expected clock text does not
    // depend on where the test runs.
    std::tm local {};
    local.tm_year = 2026 - 1900;
    local.tm_mon = 5;
    local.tm_mday = 15;
    local.tm_hour = 7;
    local.tm_min = 8;
    local.tm_sec = 9;
    // A negative value lets mktime work out whether summer time applies. With 0, a zone that has
    // summer time in June would come out an hour off.
    local.tm_isdst = -1;
    sent.m_SentTime = std::mktime(&local);
    EXPECT_EQ("07:08:09", sent.GetSentTimeText());
}

TEST(TransactionRecord, ClearingTheRezarGroupKeepsTheRequest)
{
    const R original = FilledRecord();
    // The clearing runs on a copy, which leaves original as the reference for what must survive.
    R reversal(original);
    reversal.ClearRezarGroup();

    EXPECT_FALSE(reversal.m_Approved);
    EXPECT_FALSE(reversal.m_Captured);
    for (const auto& t : kRezarTexts)
        EXPECT_EQ("", reversal.*t.member) << t.name;

    // The request side has to stay complete, key blob included, along with the key and the count
    // of reversal attempts checked below.
    for (const auto& t : kKeptTexts)
        EXPECT_EQ(original.*t.member, reversal.*t.member) << t.name;
    EXPECT_EQ(original.m_Swiped, reversal.m_Swiped);
    EXPECT_EQ(original.m_DuplicateOverride, reversal.m_DuplicateOverride);
    EXPECT_EQ(original.m_Key, reversal.m_Key);
    EXPECT_EQ(original.m_ReversalAttempts, reversal.m_ReversalAttempts);
    EXPECT_EQ(original.m_TranCode, reversal.m_TranCode);
}

} // namespace
