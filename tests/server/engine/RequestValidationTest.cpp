/*
 * Runs item maps through ValidatePrePaid and ValidateLoyalty and checks either the refusal status
 * or the fields of the accepted record. The tests start from one valid prepaid sale and one valid
 * loyalty add, and With applies a few changes to a copy, so a result can be traced to those
 * changes. Refusals are tables handed to ExpectRefused, which picks the base map and the validator
 * from the product. Accepted requests are checked field by field, including the normalised amounts
 * and the account taken from a track.
 */
#include "server/engine/CTransactionRecord.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// Selects both the base request and the validator, so the two cannot be mixed up in a table row.
enum class Product { PrePaid, Loyalty };

// Must stay valid as it stands: a refusal row is meaningful only if its own change is what breaks
// the request.
const CItemMap kPrePaidSale = {
    {"TranCode", "Sale"},
    {"AcctNo", "6012345678901234"},
    {"ExpDate", "1226"},
    {"Purchase", "10.50"},
};

// The loyalty items are required even where a transaction has no use for them, so this base names
// each of them; AuthCode is absent because an add does not need one.
const CItemMap kLoyaltyAdd = {
    {"TranCode", "Add"}, {"Format", "1"}, {"AcctNo", "7012345678901234"},
    {"Purchase", "9.99"}, {"Points", "100"}, {"Units", "2"},
    {"Price", "4.50"}, {"PromoID", "7"},
};

// Item changes applied to a base request: a value sets the item, nullopt removes it.
using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Takes the map by value, so the shared base requests are never altered and the rows do not affect
// one another.
CItemMap With(CItemMap items, const Changes& changes)
{
    for (const auto& [key, value] : changes) {
        // A removed item and an empty one are different inputs: a request without ExpDate is
        // accepted, but one with an empty ExpDate is refused with 100205.
        if (value)
            items[key] = *value;
        else
            items.erase(key);
    }
    return items;
}

// The record is passed by reference because the validators write their results and status into it;
// the return value says only whether the request was accepted.
bool Validate(Product product, CTransactionRecord& record, const CItemMap& items)
{
    return product == Product::PrePaid ? record.ValidatePrePaid(items) : record.ValidateLoyalty(items);
}

// One request that must be turned away, described by its difference from the base request of its
// product.
struct Refusal {
    const char* what;
    Product product;
    Changes changes;
    // Tells which check failed, for example 100204 for the account or 100211 for the form of an
    // amount.
    int status;
};

// A refused request keeps TranCode 0, which makes it an error answered at once.
void ExpectRefused(const Refusal& r)
{
    SCOPED_TRACE(r.what);
    // A fresh record for each row, so no status or field is carried over from the row before.
    CTransactionRecord record;
    const CItemMap& base = r.product == Product::PrePaid ? kPrePaidSale : kLoyaltyAdd;
    EXPECT_FALSE(Validate(r.product, record, With(base, r.changes)));
    EXPECT_EQ(r.status, record.m_Status);
    EXPECT_EQ(0, record.m_TranCode);
    EXPECT_EQ("INVALID", record.m_TranCodeName);
    // The card type, too, stays empty until the request has passed.
    EXPECT_EQ("", record.m_CardType);
}

// The rows also fix the order of the checks, since only one status can be reported: Format is
// checked before the card, and the card before the amounts.
TEST(RequestValidation, RefusalsAndTheirStatusCodes)
{
    const auto P = Product::PrePaid;
    const auto L = Product::Loyalty;
    // An optional without a value; With removes the item that is paired with it.
    const std::optional<std::string> gone;
    // An account may have 4 to 22 characters, so 3 and 23 are tried. An amount needs a point and
    // two decimals: 10.5 gives 100211, whereas 0.00 has the right form and fails on its value with
    // 100208, with or without a minus sign. A loyalty Balance must still bring a Purchase item,
    // although its value is then replaced. The four prepaid voids and the three loyalty voids need
    // an AuthCode.
    const Refusal refusals[] = {
        {"prepaid without TranCode", P, {{"TranCode", gone}}, 100219},
        {"prepaid with a loyalty word", P, {{"TranCode", "Add"}}, 100219},
        {"prepaid word in the wrong case", P, {{"TranCode", "sale"}}, 100219},
        {"neither Track2 nor AcctNo", P, {{"AcctNo", gone}}, 100204},
        {"account of 3", P, {{"AcctNo", "123"}}, 100204},
        {"account of 23", P, {{"AcctNo", std::string(23, '1')}}, 100204},
        {"Track2 with 3 before its '='", P, {{"Track2", "123=2612"}}, 100204},
        {"ExpDate of 5", P, {{"ExpDate", "12266"}}, 100205},
        {"ExpDate given empty", P, {{"ExpDate", ""}}, 100205},
        {"Sale without Purchase", P, {{"Purchase", gone}}, 100211},
        {"Purchase without cents", P, {{"Purchase", "10.5"}}, 100211},
        {"Purchase with a sign inside", P, {{"Purchase", "1-2.00"}}, 100211},
        {"Sale of 0.00", P, {{"Purchase", "0.00"}}, 100208},
        {"Sale of -0.00", P, {{"Purchase", "-0.00"}}, 100208},
        {"Sale of -.00", P, {{"Purchase", "-.00"}}, 100208},
        {"VoidSale without AuthCode", P, {{"TranCode", "VoidSale"}}, 100206},
        {"VoidIssue without AuthCode", P, {{"TranCode", "VoidIssue"}}, 100206},
        {"VoidReturn without AuthCode", P, {{"TranCode", "VoidReturn"}}, 100206},
        {"VoidReload without AuthCode", P, {{"TranCode", "VoidReload"}}, 100206},
        // Card checks come before amounts: the first failure decides.
        {"bad card and bad amount", P, {{"AcctNo", "1"}, {"Purchase", "x"}}, 100204},

        {"loyalty without TranCode", L, {{"TranCode", gone}}, 100219},
        {"loyalty with a prepaid word", L, {{"TranCode", "Sale"}}, 100219},
        {"Format missing", L, {{"Format", gone}}, 100234},
        {"Format 3", L, {{"Format", "3"}}, 100234},
        {"Format before card", L, {{"Format", ""}, {"AcctNo", gone}}, 100234},
        {"loyalty without account", L, {{"AcctNo", gone}}, 100204},
        {"loyalty ExpDate of 3", L, {{"ExpDate", "126"}}, 100205},
        {"loyalty without Purchase", L, {{"Purchase", gone}}, 100211},
        {"loyalty Balance without Purchase", L, {{"TranCode", "Balance"}, {"Purchase", gone}}, 100211},
        {"loyalty Purchase 9.9", L, {{"Purchase", "9.9"}}, 100211},
        {"Points missing", L, {{"Points", gone}}, 100235},
        {"Points digit and letter", L, {{"Points", "1a"}}, 100235},
        {"Points negative", L, {{"Points", "-1"}}, 100235},
        {"Units missing", L, {{"Units", gone}}, 100236},
        {"Units with a blank", L, {{"Units", "1 "}}, 100236},
        {"Price missing", L, {{"Price", gone}}, 100237},
        {"Price without point", L, {{"Price", "450"}}, 100237},
        {"PromoID missing", L, {{"PromoID", gone}}, 100238},
        {"VoidIssue without AuthCode", L, {{"TranCode", "VoidIssue"}}, 100206},
        {"VoidAdd without AuthCode", L, {{"TranCode", "VoidAdd"}}, 100206},
        {"VoidSubtract without AuthCode", L, {{"TranCode", "VoidSubtract"}}, 100206},
    };
    for (const Refusal& r : refusals)
        ExpectRefused(r);
}

// Fields that go into the host message must not be able to add fields or frames to it.
TEST(RequestValidation, ControlBytesInHostFieldsAreRefused)
{
    const auto P = Product::PrePaid;
    const auto L = Product::Loyalty;
    // The NUL string is built from a count and a character, because a string made from the literal
    // "\0" would come out empty.
    const std::string fs("\x1c"), etx("\x03"), nul(1, '\0');
    // A control byte is reported with the ordinary status of the field it sits in. The track
    // literal is split after \x02 because a hex escape takes in as many hex digits as follow it,
    // and the 345678 behind it would otherwise become part of the escape.
    const Refusal refusals[] = {
        {"AcctNo with FS", P, {{"AcctNo", "60123456" + fs + "99"}}, 100204},
        {"AcctNo with ETX", P, {{"AcctNo", "6012345678" + etx}}, 100204},
        {"AcctNo with NUL", P, {{"AcctNo", "601234" + nul + "5678"}}, 100204},
        {"Track2 with STX before '='", P, {{"Track2", "6012\x02" "345678=2612"}}, 100204},
        {"prepaid AuthCode with FS", P, {{"TranCode", "VoidSale"}, {"AuthCode", "A1" + fs + "901"}}, 100206},
        {"loyalty AcctNo with FS", L, {{"AcctNo", "70123456" + fs + "12"}}, 100204},
        {"loyalty AuthCode with ETX", L, {{"TranCode", "VoidAdd"}, {"AuthCode", "A1" + etx}}, 100206},
        {"PromoID with FS", L, {{"PromoID", "7" + fs + "913"}}, 100238},
        {"PromoID with a line feed", L, {{"PromoID", "7\n"}}, 100238},
    };
    for (const Refusal& r : refusals)
        ExpectRefused(r);

    // What the host never sees may hold anything: the track after its '=' and a
    // control byte beyond the twelve AuthCode characters that are kept.
    CTransactionRecord swiped;
    // The separator stands after the equals sign, outside the part that becomes the account.
    EXPECT_TRUE(swiped.ValidatePrePaid(With(kPrePaidSale, {{"Track2", "6012345678901234=26" + fs}})));
    CTransactionRecord longAuth;
    EXPECT_TRUE(longAuth.ValidatePrePaid(
        With(kPrePaidSale, {{"TranCode", "VoidSale"}, {"AuthCode", "123456789012" + fs}})));
    // The separator was the thirteenth character and is cut off, which leaves twelve ordinary
    // ones.
    EXPECT_EQ("123456789012", longAuth.m_AuthCode);
}

TEST(RequestValidation, PrePaidAcceptedFields)
{
    CTransactionRecord sale;
    // Set beforehand to show that a successful validation leaves the status as it was, rather than
    // resetting it.
    sale.m_Status = 1003;
    ASSERT_TRUE(sale.ValidatePrePaid(kPrePaidSale));
    EXPECT_EQ(62, sale.m_TranCode);
    EXPECT_EQ("Sale", sale.m_TranCodeName);
    EXPECT_EQ("PrePaid", sale.m_CardType);
    // The point is dropped, so 10.50 is kept as 1050 cents, and the authorised amount starts out
    // equal to the purchase.
    EXPECT_EQ("1050", sale.m_Purchase);
    EXPECT_EQ("1050", sale.m_Authorize);
    EXPECT_EQ("6012345678901234", sale.m_AcctNo);
    // The host account equals the account here, for a keyed card as well as for the swiped one
    // below.
    EXPECT_EQ("6012345678901234", sale.m_HostAcctNo);
    EXPECT_EQ("1226", sale.m_ExpDate);
    EXPECT_FALSE(sale.m_Swiped);
    EXPECT_EQ(1003, sale.m_Status);

    // The sign of an amount is dropped.
    CTransactionRecord negative;
    ASSERT_TRUE(negative.ValidatePrePaid(With(kPrePaidSale, {{"Purchase", "-5.00"}})));
    EXPECT_EQ("500", negative.m_Purchase);

    CTransactionRecord oneCent;
    // The smallest amount a sale may have; it also shows that no digit is needed before the point.
    EXPECT_TRUE(oneCent.ValidatePrePaid(With(kPrePaidSale, {{"Purchase", ".01"}})));

    // Balance needs no amount, and a zero amount passes.
    CTransactionRecord balance;
    ASSERT_TRUE(balance.ValidatePrePaid(With(kPrePaidSale, {{"TranCode", "Balance"}, {"Purchase", std::nullopt}})));
    EXPECT_EQ(68, balance.m_TranCode);
    // A missing amount is stored as 000, the same text that 0.00 gives, so later code sees one
    // form of zero.
    EXPECT_EQ("000", balance.m_Purchase);
    EXPECT_EQ("000", balance.m_Authorize);
    CTransactionRecord zeroBalance;
    ASSERT_TRUE(zeroBalance.ValidatePrePaid(With(kPrePaidSale, {{"TranCode", "Balance"}, {"Purchase", "0.00"}})));
    EXPECT_EQ("000", zeroBalance.m_Purchase);

    // A swiped card: the account up to the '=', no expiry, the ExpDate item ignored.
    CTransactionRecord swiped;
    // Track2 takes precedence over the AcctNo that is still in the base request. The ExpDate has
    // five digits and would be refused on a keyed card, so acceptance proves that it is not looked
    // at.
    ASSERT_TRUE(swiped.ValidatePrePaid(
        With(kPrePaidSale, {{"Track2", "6012345678901234=26121010000"}, {"ExpDate", "12345"}})));
    EXPECT_TRUE(swiped.m_Swiped);
    EXPECT_EQ("6012345678901234", swiped.m_AcctNo);
    EXPECT_EQ("6012345678901234", swiped.m_HostAcctNo);
    EXPECT_EQ("", swiped.m_ExpDate);
    CTransactionRecord trackOnly;
    // Without an equals sign the whole track is the account.
    ASSERT_TRUE(trackOnly.ValidatePrePaid(With(kPrePaidSale, {{"Track2", "6012345678901234"}})));
    EXPECT_EQ("6012345678901234", trackOnly.m_AcctNo);

    // Keyed without ExpDate; account lengths at both limits.
    for (const std::string& account : {std::string(4, '1'), std::string(22, '2')}) {
        // 4 and 22 are accepted, where the refusal table has 3 and 23.
        CTransactionRecord keyed;
        ASSERT_TRUE(keyed.ValidatePrePaid(With(kPrePaidSale, {{"AcctNo", account}, {"ExpDate", std::nullopt}})));
        EXPECT_EQ(account, keyed.m_AcctNo);
        // A missing expiry is fine and stays empty; it is not filled with a default.
        EXPECT_EQ("", keyed.m_ExpDate);
    }

    // A void keeps the first 12 characters of its AuthCode.
    CTransactionRecord voidSale;
    // Twenty characters go in; a long AuthCode is shortened, not refused.
    ASSERT_TRUE(voidSale.ValidatePrePaid(
        With(kPrePaidSale, {{"TranCode", "VoidSale"}, {"AuthCode", "ABCDEFGHIJKLMNOPQRST"}})));
    EXPECT_EQ(65, voidSale.m_TranCode);
    EXPECT_EQ("ABCDEFGHIJKL", voidSale.m_AuthCode);
}

// Loyalty shares the card and amount rules with prepaid, but adds Format, Points, Units, Price and
// PromoID and is less strict about zero.
TEST(RequestValidation, LoyaltyAcceptedFields)
{
    CTransactionRecord add;
    ASSERT_TRUE(add.ValidateLoyalty(kLoyaltyAdd));
    // Add belongs to the loyalty words alone, but Issue, VoidIssue and Balance exist for prepaid
    // as well, so the code depends on the validator called.
    EXPECT_EQ(72, add.m_TranCode);
    EXPECT_EQ("Add", add.m_TranCodeName);
    EXPECT_EQ("Loyalty", add.m_CardType);
    EXPECT_EQ("1", add.m_Format);
    EXPECT_EQ("999", add.m_Purchase);
    EXPECT_EQ("999", add.m_Authorize);
    EXPECT_EQ("100", add.m_Points);
    EXPECT_EQ("2", add.m_Units);
    // Price is normalised like an amount, from 4.50 to 450, while Points and Units are kept as
    // they were given.
    EXPECT_EQ("450", add.m_Price);
    EXPECT_EQ("7", add.m_PromoID);
    EXPECT_EQ("7012345678901234", add.m_HostAcctNo);

    // Balance replaces whatever Purchase said.
    CTransactionRecord balance;
    // The base Purchase of 9.99 is still in the map, so the 000 below can only come from the
    // replacement. Format 2 is tried here as the other accepted value.
    ASSERT_TRUE(balance.ValidateLoyalty(With(kLoyaltyAdd, {{"TranCode", "Balance"}, {"Format", "2"}})));
    EXPECT_EQ(76, balance.m_TranCode);
    EXPECT_EQ("Balance", balance.m_TranCodeName);
    EXPECT_EQ("000", balance.m_Purchase);
    EXPECT_EQ("000", balance.m_Authorize);

    // Loyalty amounts have no value check; empty digit items pass.
    CTransactionRecord empty;
    // The items are present but empty; leaving them out altogether is refused.
    ASSERT_TRUE(empty.ValidateLoyalty(
        With(kLoyaltyAdd, {{"Purchase", "0.00"}, {"Points", ""}, {"Units", ""}, {"PromoID", ""}})));
    EXPECT_EQ("", empty.m_Points);
    EXPECT_EQ("", empty.m_Units);

    CTransactionRecord voidIssue;
    ASSERT_TRUE(voidIssue.ValidateLoyalty(
        With(kLoyaltyAdd, {{"TranCode", "VoidIssue"}, {"AuthCode", "12345678901234567890"}})));
    // The loyalty VoidIssue is 71, where the prepaid word of the same spelling is 61.
    EXPECT_EQ(71, voidIssue.m_TranCode);
    EXPECT_EQ("VoidIssue", voidIssue.m_TranCodeName);
    EXPECT_EQ("123456789012", voidIssue.m_AuthCode);

    CTransactionRecord swiped;
    // The same track rule as for prepaid: the account ends at the equals sign and the expiry stays
    // empty.
    ASSERT_TRUE(swiped.ValidateLoyalty(With(kLoyaltyAdd, {{"Track2", "7012345678901234=2612"}})));
    EXPECT_TRUE(swiped.m_Swiped);
    EXPECT_EQ("7012345678901234", swiped.m_AcctNo);
    EXPECT_EQ("", swiped.m_ExpDate);
}

} // namespace
