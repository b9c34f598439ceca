/*
 * Checks the transaction code table and the small helpers next to it. The table is read in both
 * directions, from code to entry and name and from product and word back to code, and codes or
 * words outside it must give null, INVALID or 0. The other tests cover the normalising of amounts,
 * the card type taken from a number, and the Luhn check.
 */
#include "server/engine/TranCodes.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(TranCodes, TheTable)
{
    struct Row {
        int tranCode;
        const char* word;
        const char* tranType;
        const char* rezarCode;
        bool needsAuthCode;
    };
    // AuthCode is needed for the voids and nothing else. Several codes share one host code, such
    // as 907 for the four prepaid voids, so a host code cannot be turned back into a transaction
    // code.
    const Row rows[] = {
        {60, "Issue", "PrePaid", "906", false},
        {61, "VoidIssue", "PrePaid", "907", true},
        {62, "Sale", "PrePaid", "901", false},
        {63, "Return", "PrePaid", "905", false},
        {64, "Reload", "PrePaid", "905", false},
        {65, "VoidSale", "PrePaid", "907", true},
        {66, "VoidReturn", "PrePaid", "907", true},
        {67, "VoidReload", "PrePaid", "907", true},
        {68, "Balance", "PrePaid", "909", false},
        {69, "NoNSFSale", "PrePaid", "902", false},
        {70, "Issue", "Loyalty", "911", false},
        {71, "VoidIssue", "Loyalty", "913", true},
        {72, "Add", "Loyalty", "911", false},
        {73, "VoidAdd", "Loyalty", "913", true},
        {74, "Subtract", "Loyalty", "912", false},
        {75, "VoidSubtract", "Loyalty", "913", true},
        {76, "Balance", "Loyalty", "909", false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.tranCode);
        const CTranCodeEntry* entry = FindTranCode(row.tranCode);
        // Stops the test here, because the entry is dereferenced just below.
        ASSERT_NE(nullptr, entry);
        EXPECT_STREQ(row.rezarCode, entry->m_RezarCode);
        EXPECT_EQ(row.needsAuthCode, entry->m_NeedsAuthCode);
        EXPECT_EQ(row.word, TranCodeName(row.tranCode));
        // The product has to be part of the lookup: Issue is 60 for PrePaid and 70 for Loyalty.
        EXPECT_EQ(row.tranCode, TranCodeFromWord(row.tranType, row.word));
    }

    // The reversal has an entry but no word; its name comes back as INVALID in the next test.
    const CTranCodeEntry* reversal = FindTranCode(50);
    ASSERT_NE(nullptr, reversal);
    EXPECT_STREQ("918", reversal->m_RezarCode);

    for (int other : {0, 1, 49, 51, 59, 77, 100, -1})
        EXPECT_EQ(nullptr, FindTranCode(other)) << other;
}

TEST(TranCodes, WordsOutsideTheirProduct)
{
    for (int code : {0, 50, 59, 77, -60, 1000})
        EXPECT_EQ("INVALID", TranCodeName(code)) << code;

    // Each TranType finds only its own words; words are case-sensitive.
    EXPECT_EQ(0, TranCodeFromWord("PrePaid", "Add"));
    EXPECT_EQ(0, TranCodeFromWord("Loyalty", "Sale"));
    EXPECT_EQ(0, TranCodeFromWord("PrePaid", "sale"));
    EXPECT_EQ(0, TranCodeFromWord("prepaid", "Sale"));
    EXPECT_EQ(0, TranCodeFromWord("PrePaid", ""));
    EXPECT_EQ(0, TranCodeFromWord("", ""));
    // The word is compared as it is, without trimming, so a trailing blank makes it unknown.
    EXPECT_EQ(0, TranCodeFromWord("Loyalty", "Sale "));
}

TEST(TranCodes, NormaliseAmount)
{
    EXPECT_EQ("1234", NormaliseAmount("12.34"));
    EXPECT_EQ("500", NormaliseAmount("-5.00"));
    EXPECT_EQ("000", NormaliseAmount("0.00"));
    EXPECT_EQ("100", NormaliseAmount("+1.00"));
    // Empty input gives two zeros, but "-." loses both characters and gives an empty string, so
    // the result may be shorter than three digits.
    EXPECT_EQ("00", NormaliseAmount(""));
    EXPECT_EQ("", NormaliseAmount("-."));
}

TEST(TranCodes, CardTypeFromNumber)
{
    struct Case {
        const char* number;
        const char* type;
    };
    // Prefix and length decide together: 30 with 14 digits is DCLB, but with 16 digits JCB, and a
    // leading 4 is VISA with 13, 16 or 19 digits but not with 14. The check digit plays no part:
    // 5123456789012345 has a Luhn sum of 69 and is still M/C.
    const Case cases[] = {
        {"180012345678901", "JCB"},
        {"180112345678901", "OTHER"},
        {"213112345678901", "JCB"},
        {"341234567890123", "AMEX"},
        {"371234567890123", "AMEX"},
        {"351234567890123", "OTHER"},
        {"30123456789012", "DCLB"},
        {"36123456789012", "DCLB"},
        {"38123456789012", "DCLB"},
        {"3012345678901234", "JCB"},
        {"3512345678901234", "JCB"},
        {"3612345678901234", "OTHER"},
        {"2912345678901234", "OTHER"},
        {"4123456789012", "VISA"},
        {"4123456789012345", "VISA"},
        {"4123456789012345678", "VISA"},
        {"41234567890123", "OTHER"},
        {"5123456789012345", "M/C"},
        {"6011123456789012", "DCVR"},
        {"6012123456789012", "OTHER"},
        {"8112345678901", "DCLB"},
        {"8212345678901", "OTHER"},
        {"", "OTHER"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.type, CardTypeFromNumber(c.number)) << c.number;
}

TEST(TranCodes, LuhnCheck)
{
    EXPECT_TRUE(LuhnCheck("4111111111111111"));
    // Doubling each second digit from the right gives 28 and the others add 42; the sum 70 is a
    // multiple of ten. With a last digit of 0 it is 67 and fails.
    EXPECT_TRUE(LuhnCheck("79927398713"));
    EXPECT_TRUE(LuhnCheck("0"));
    EXPECT_FALSE(LuhnCheck("4111111111111112"));
    EXPECT_FALSE(LuhnCheck("79927398710"));
    // An empty number would add up to 0, as "0" does, so it needs a refusal of its own.
    EXPECT_FALSE(LuhnCheck(""));
    EXPECT_FALSE(LuhnCheck("7992739871A"));
}

} // namespace
