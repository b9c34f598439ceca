#include "server/engine/CTransactionRecord.h"

#include "server/common/CommonText.h"
#include "server/engine/TranCodes.h"

CTransactionRecord::CTransactionRecord()
    : m_TranCodeName(TranCodeName(TranCodeNone))
{
}

std::string CTransactionRecord::GetSentTimeText() const
{
    std::tm local {};
    const std::time_t sent = m_SentTime;
    if (localtime_r(&sent, &local) == nullptr)
        return "";
    char text[16] = {};
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

void CTransactionRecord::ClearRezarGroup()
{
    m_Approved = false;
    m_Captured = false;
    m_RezarRequest.clear();
    m_RezarReply.clear();
    m_HostAuthCode.clear();
    m_HostRefNo.clear();
    m_ErrorText.clear();
    m_TextResponse.clear();
    m_CVVResult.clear();
    m_AVSResult.clear();
    m_Balance.clear();
    m_PrePaidExp.clear();
    m_PointsBalance.clear();
    m_LoyaltyExp.clear();
    m_AcqRefData.clear();
}

namespace {

const std::string* Find(const CItemMap& items, const char* key)
{
    auto it = items.find(key);
    return it == items.end() ? nullptr : &it->second;
}

bool IsDigits(const std::string& text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// A required item of decimal digits; the empty value passes.
bool ReadDigits(const CItemMap& items, const char* key, std::string& value)
{
    const std::string* item = Find(items, key);
    if (item == nullptr)
        return false;
    value = *item;
    return IsDigits(value);
}

bool HasACent(const std::string& cents)
{
    for (char c : cents)
        if (c >= '1' && c <= '9')
            return true;
    return false;
}

bool IsVoid(int tranCode)
{
    const CTranCodeEntry* entry = FindTranCode(tranCode);
    return entry != nullptr && entry->m_NeedsAuthCode;
}

// Card and expiry, shared by both products. Returns the refusal's status, 0 when the
// card passes.
int ReadCard(const CItemMap& items, bool& swiped, std::string& account, std::string& expiry)
{
    if (const std::string* track2 = Find(items, "Track2")) {
        swiped = true;
        account = *track2;
    } else if (const std::string* acctNo = Find(items, "AcctNo")) {
        account = *acctNo;
    } else {
        return 100204;
    }

    expiry.clear();
    if (swiped) {
        // The track's expiry after the '=' is not taken; the host gets the account only.
        account = account.substr(0, account.find('='));
    } else if (const std::string* expDate = Find(items, "ExpDate")) {
        expiry = *expDate;
        if (expiry.size() != 4)
            return 100205;
    }

    if (account.size() < 4 || account.size() > 22 || HasControlByte(account))
        return 100204;
    return 0;
}

// A void must carry the AuthCode of the transaction it voids; its first 12
// characters go to the host.
int ReadAuthCode(const CItemMap& items, int tranCode, std::string& authCode)
{
    const std::string* item = Find(items, "AuthCode");
    if (item == nullptr)
        return IsVoid(tranCode) ? 100206 : 0;
    authCode = item->substr(0, 12);
    return HasControlByte(authCode) ? 100206 : 0;
}

} // namespace

bool CTransactionRecord::AcceptCard(const CItemMap& items, int tranCode, const std::string& account,
                                    const std::string& expiry, const char* cardType)
{
    m_AcctNo = account;
    m_ExpDate = expiry;
    m_HostAcctNo = account;

    if (int refusal = ReadAuthCode(items, tranCode, m_AuthCode)) {
        m_Status = refusal;
        return false;
    }

    m_TranCode = tranCode;
    m_TranCodeName = TranCodeName(tranCode);
    m_CardType = cardType;
    return true;
}

bool CTransactionRecord::ValidatePrePaid(const CItemMap& items)
{
    m_Swiped = false;

    const std::string* word = Find(items, "TranCode");
    const int tranCode = word ? TranCodeFromWord("PrePaid", *word) : TranCodeNone;
    if (tranCode == TranCodeNone) {
        m_Status = 100219; // Invalid TranCode.
        return false;
    }

    std::string account, expiry;
    if (int refusal = ReadCard(items, m_Swiped, account, expiry)) {
        m_Status = refusal;
        return false;
    }

    if (const std::string* purchase = Find(items, "Purchase")) {
        if (!IsValidAmountText(*purchase)) {
            m_Status = 100211; // Purchase Amount
            return false;
        }
        m_Purchase = NormaliseAmount(*purchase);
        m_Authorize = m_Purchase;
        if (tranCode != TranCodePrePaidBalance && !HasACent(m_Authorize)) {
            m_Status = 100208; // Auth Amount
            return false;
        }
    } else if (tranCode == TranCodePrePaidBalance) {
        m_Purchase = NormaliseAmount("0.00");
        m_Authorize = m_Purchase;
    } else {
        m_Status = 100211;
        return false;
    }

    return AcceptCard(items, tranCode, account, expiry, "PrePaid");
}

bool CTransactionRecord::ValidateLoyalty(const CItemMap& items)
{
    m_Swiped = false;

    const std::string* word = Find(items, "TranCode");
    const int tranCode = word ? TranCodeFromWord("Loyalty", *word) : TranCodeNone;
    if (tranCode == TranCodeNone) {
        m_Status = 100219; // Invalid TranCode.
        return false;
    }

    const std::string* format = Find(items, "Format");
    if (format == nullptr || (*format != "1" && *format != "2")) {
        m_Status = 100234; // Format
        return false;
    }
    m_Format = *format;

    std::string account, expiry;
    if (int refusal = ReadCard(items, m_Swiped, account, expiry)) {
        m_Status = refusal;
        return false;
    }

    const std::string* purchase = Find(items, "Purchase");
    if (purchase == nullptr || !IsValidAmountText(*purchase)) {
        m_Status = 100211; // Purchase Amount
        return false;
    }
    m_Purchase = NormaliseAmount(*purchase);
    m_Authorize = m_Purchase;

    if (!ReadDigits(items, "Points", m_Points)) {
        m_Status = 100235; // Points(x)
        return false;
    }
    if (!ReadDigits(items, "Units", m_Units)) {
        m_Status = 100236; // Units(x)
        return false;
    }

    const std::string* price = Find(items, "Price");
    if (price == nullptr || !IsValidAmountText(*price)) {
        m_Status = 100237; // Price(x)
        return false;
    }
    m_Price = NormaliseAmount(*price);

    const std::string* promoID = Find(items, "PromoID");
    if (promoID == nullptr) {
        m_Status = 100238; // PromoID(x)
        return false;
    }
    m_PromoID = *promoID;
    if (HasControlByte(m_PromoID)) {
        m_Status = 100238;
        return false;
    }

    if (tranCode == TranCodeLoyaltyBalance) {
        m_Purchase = NormaliseAmount("0.00");
        m_Authorize = m_Purchase;
    }

    return AcceptCard(items, tranCode, account, expiry, "Loyalty");
}
