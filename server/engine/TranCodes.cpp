/*
 * Ties each internal TranCode to its word, TranType and host code in one constant table, and
 * searches it from top to bottom by number or by TranType and word. The other functions are
 * separate text helpers for amounts and card numbers. Nothing here changes after start-up, so
 * calls need no order and no lock.
 */
#include "server/engine/TranCodes.h"

#include <iterator>

namespace {

// A host code does not identify a row: "905" serves both Return and Reload, and "907" every
// PrePaid void. Words repeat across TranTypes too, so "Issue" needs its TranType to be found.
const CTranCodeEntry kTranCodeTable[] = {
    {TranCodePrePaidIssue, "Issue", "PrePaid", "906", false},
    {TranCodePrePaidVoidIssue, "VoidIssue", "PrePaid", "907", true},
    {TranCodePrePaidSale, "Sale", "PrePaid", "901", false},
    {TranCodePrePaidReturn, "Return", "PrePaid", "905", false},
    {TranCodePrePaidReload, "Reload", "PrePaid", "905", false},
    {TranCodePrePaidVoidSale, "VoidSale", "PrePaid", "907", true},
    {TranCodePrePaidVoidReturn, "VoidReturn", "PrePaid", "907", true},
    {TranCodePrePaidVoidReload, "VoidReload", "PrePaid", "907", true},
    {TranCodePrePaidBalance, "Balance", "PrePaid", "909", false},
    {TranCodePrePaidNoNSFSale, "NoNSFSale", "PrePaid", "902", false},
    {TranCodeLoyaltyIssue, "Issue", "Loyalty", "911", false},
    {TranCodeLoyaltyVoidIssue, "VoidIssue", "Loyalty", "913", true},
    {TranCodeLoyaltyAdd, "Add", "Loyalty", "911", false},
    {TranCodeLoyaltyVoidAdd, "VoidAdd", "Loyalty", "913", true},
    {TranCodeLoyaltySubtract, "Subtract", "Loyalty", "912", false},
    {TranCodeLoyaltyVoidSubtract, "VoidSubtract", "Loyalty", "913", true},
    {TranCodeLoyaltyBalance, "Balance", "Loyalty", "909", false},
    {TranCodeReversal, "", "", "918", false},
};

bool StartsWith(const std::string& text, const char* prefix)
{
    // Searching backwards from position 0 can match only at the start, so the rest of the text is
    // not scanned.
    return text.rfind(prefix, 0) == 0;
}

} // namespace

const CTranCodeEntry* FindTranCode(int tranCode)
{
    for (const CTranCodeEntry& entry : kTranCodeTable)
        if (entry.m_TranCode == tranCode)
            return &entry;
    return nullptr;
}

int TranCodeFromWord(const std::string& tranType, const std::string& word)
{
    // The reversal row has an empty TranType and word; without this test two empty texts would
    // match it and return 50.
    if (tranType.empty())
        return TranCodeNone;
    for (const CTranCodeEntry& entry : kTranCodeTable)
        if (tranType == entry.m_TranType && word == entry.m_Word)
            return entry.m_TranCode;
    return TranCodeNone;
}

std::string TranCodeName(int tranCode)
{
    const CTranCodeEntry* entry = FindTranCode(tranCode);
    // The reversal has a row but no word, so it must be tested apart from a missing row.
    if (entry == nullptr || tranCode == TranCodeReversal)
        return "INVALID";
    return entry->m_Word;
}

std::string NormaliseAmount(const std::string& amountText)
{
    if (amountText.empty())
        return "00";
    std::string cents;
    // "-12.50" becomes "1250".
    for (char c : amountText)
        if (c != '.' && c != '-' && c != '+')
            cents += c;
    return cents;
}

std::string CardTypeFromNumber(const std::string& number)
{
    const size_t length = number.size();
    if (length == 0)
        return "OTHER";
    const std::string firstTwo = number.substr(0, 2);
    switch (number[0]) {
    case '1':
        if (length == 15 && StartsWith(number, "1800"))
            return "JCB";
        break;
    case '2':
        if (length == 15 && StartsWith(number, "2131"))
            return "JCB";
        break;
    case '3':
        if (length == 15 && (firstTwo == "34" || firstTwo == "37"))
            return "AMEX";
        if (length == 14 && (firstTwo == "30" || firstTwo == "36" || firstTwo == "38"))
            return "DCLB";
        // Length separates the overlapping prefixes: "30" with 14 characters is DCLB, with 16 it
        // is JCB. Both sides have two characters here, so comparing text orders them like numbers.
        if (length == 16 && firstTwo >= "30" && firstTwo <= "35")
            return "JCB";
        break;
    case '4':
        if (length == 13 || length == 16 || length == 19)
            return "VISA";
        break;
    case '5':
        if (length == 16)
            return "M/C";
        break;
    case '6':
        if (length == 16 && StartsWith(number, "6011"))
            return "DCVR";
        break;
    case '8':
        if (length == 13 && StartsWith(number, "81"))
            return "DCLB";
        break;
    default:
        break;
    }
    return "OTHER";
}

bool LuhnCheck(const std::string& number)
{
    if (number.empty())
        return false;
    int total = 0;
    bool doubled = false;
    // Going from the right keeps the check digit undoubled whatever the length.
    for (auto it = number.rbegin(); it != number.rend(); ++it) {
        // A character that is not a digit cannot belong to a valid card number.
        if (*it < '0' || *it > '9')
            return false;
        int value = *it - '0';
        if (doubled) {
            value *= 2;
            // Adds the two digits of the product: 7 doubled is 14, which counts as 5.
            if (value >= 10)
                value = value / 10 + value % 10;
        }
        total += value;
        doubled = !doubled;
    }
    // "59" passes: 9, plus 5 doubled to 10 and counted as 1, makes 10.
    return total % 10 == 0;
}
