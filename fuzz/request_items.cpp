// Lane request items (FS-separated key=value) through both product validators and the
// amount helpers. An accepted request must be one the host message can carry safely.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "server/common/CommonText.h"
#include "server/engine/CTransactionRecord.h"

namespace {

// Aborts so that libFuzzer reports the input as a crash; unlike assert, it also works in builds
// with NDEBUG.
void Require(bool condition)
{
    if (!condition)
        std::abort();
}

// An empty text passes, so an amount field that was left unset is accepted.
bool IsDigits(const std::string& text)
{
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The limits low and high are inclusive. The control byte check on the host account number covers
// the lane's one too, as both were just found equal.
void CheckAccepted(const CTransactionRecord& record, int low, int high, const char* cardType)
{
    Require(record.m_TranCode >= low && record.m_TranCode <= high);
    Require(record.m_CardType == cardType);
    Require(record.m_AcctNo == record.m_HostAcctNo);
    Require(record.m_AcctNo.size() >= 4 && record.m_AcctNo.size() <= 22);
    Require(!HasControlByte(record.m_HostAcctNo) && !HasControlByte(record.m_AuthCode) &&
            !HasControlByte(record.m_PromoID));
    Require(record.m_AuthCode.size() <= 12);
    Require(IsDigits(record.m_Purchase) && IsDigits(record.m_Authorize) && IsDigits(record.m_Price) &&
            IsDigits(record.m_Points) && IsDigits(record.m_Units));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    CItemMap items;
    size_t start = 0;
    // With <= an empty last item is still visited; once no FS is left, start becomes size + 1 and
    // the loop ends.
    while (start <= text.size()) {
        size_t end = text.find('\x1c', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string item = text.substr(start, end - start);
        // Splits at the first equals sign: A=B=C gives key A and value B=C. Items without one are
        // dropped, and a repeated key keeps its last value.
        const size_t eq = item.find('=');
        if (eq != std::string::npos)
            items[item.substr(0, eq)] = item.substr(eq + 1);
        start = end + 1;
    }

    for (const auto& [key, value] : items) {
        const std::string formatted = FormatAmountText(value);
        Require(formatted.size() >= 4);
        (void)AmountTextToCents(value);
        // Formatting must keep the cents of a valid amount; for other texts the conversion just
        // has to return.
        if (IsValidAmountText(value))
            Require(AmountTextToCents(formatted) == AmountTextToCents(value));
    }

    // Both validators get the same items but a fresh record each, so a TranCode left by one cannot
    // hide a fault in the other.
    CTransactionRecord prepaid;
    if (prepaid.ValidatePrePaid(items))
        CheckAccepted(prepaid, 60, 69, "PrePaid");
    else
        Require(prepaid.m_TranCode == 0);

    CTransactionRecord loyalty;
    if (loyalty.ValidateLoyalty(items))
        CheckAccepted(loyalty, 70, 76, "Loyalty");
    else
        Require(loyalty.m_TranCode == 0);
    return 0;
}
