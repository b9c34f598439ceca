#pragma once
// The TranCode table: the internal TranCode a record carries, the word the lane sends
// and sees in its response, and the code that starts the Rezar host message.

#include <string>

enum TranCode : int {
    TranCodeNone = 0,
    TranCodeReversal = 50, // made only by the reversal worker

    TranCodePrePaidIssue = 60,
    TranCodePrePaidVoidIssue = 61,
    TranCodePrePaidSale = 62,
    TranCodePrePaidReturn = 63,
    TranCodePrePaidReload = 64,
    TranCodePrePaidVoidSale = 65,
    TranCodePrePaidVoidReturn = 66,
    TranCodePrePaidVoidReload = 67,
    TranCodePrePaidBalance = 68,
    TranCodePrePaidNoNSFSale = 69,

    TranCodeLoyaltyIssue = 70,
    TranCodeLoyaltyVoidIssue = 71,
    TranCodeLoyaltyAdd = 72,
    TranCodeLoyaltyVoidAdd = 73,
    TranCodeLoyaltySubtract = 74,
    TranCodeLoyaltyVoidSubtract = 75,
    TranCodeLoyaltyBalance = 76,
};

struct CTranCodeEntry {
    int m_TranCode;          // internal TranCode
    const char* m_Word;      // TranCode word; empty for the reversal
    const char* m_TranType;  // "PrePaid", "Loyalty"; empty for the reversal
    const char* m_RezarCode; // first field of the host message
    bool m_NeedsAuthCode;    // the voids
};

// The row of an internal TranCode, or nullptr when the table has none.
const CTranCodeEntry* FindTranCode(int tranCode);

// The internal TranCode of a word within one TranType's part of the table; 0 when
// the word is not there (words are case-sensitive).
int TranCodeFromWord(const std::string& tranType, const std::string& word);

// The word of 60-76; "INVALID" for every other value, 0 and 50 included.
std::string TranCodeName(int tranCode);

// Cents digits of an amount text: every '.', '-' and '+' removed, so the sign is not
// kept. The empty text gives "00".
std::string NormaliseAmount(const std::string& amountText);

// Card brand by the first character and the length; "OTHER" when no rule matches.
std::string CardTypeFromNumber(const std::string& number);

// Mod-10 check; the empty number is not valid.
bool LuhnCheck(const std::string& number);
