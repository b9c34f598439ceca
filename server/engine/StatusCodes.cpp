#include "server/engine/StatusCodes.h"

#include <algorithm>
#include <iterator>

namespace {

struct StatusRow {
    int code;
    const char* text; // nullptr: the text comes from the record
};

// Sorted by code (checked below). The texts are what lanes already parse and show; keep them byte for
// byte, odd spelling and the trailing blank of 1004 included.
constexpr StatusRow kStatusTable[] = {
        {100, "Card Type Not Accepted"},
        {1001, "General Failure."},
        {kStatusInvalidCommandFormat, "Invalid Command Format."},
        {1004, "Insufficient Fields "},
        {1006, "REZAR API Not Initialized."},
        {kStatusTimeout, "Timeout on Response"},
        {kStatusUserAbort, "User Abort."},
        {1011, "Empty command string."},
        {4001, "Unable To Parse Rezar Response."},
        {kStatusNoHostMessage, "Unable to parse response from REZAR(Tran Type not distinguishable)."},
        {kStatusExchangeError, nullptr},
        {kStatusWeakEncryption, "Weak Encryption Request NOT supported."},
        {kStatusClearText, "Clear Text Request NOT supported."},
        {kStatusOldClient, "Old Client NOT Supported"},
        {kStatusUnrecognizedFormat, "Unrecognized Request Format."},
        {kStatusDecryptFailed, "Error occured while decrypting request."},
        {4017, "Invalid Check Digit. Check Acct Number."},
        {kStatusMerchantIdMissing, "Merchant ID Missing."},
        {kStatusTStreamTypeMissing, "TStream Type Missing."},
        {kStatusCannotEncryptResponse, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER."},
        {4021, "Data MUST BE Magnetically Entered."},
        {kStatusInvoiceMissing, "Invoice Number Missing."},
        {4023, "Data MUST BE MICR (Magnetic or Manual)."},
        {kStatusWorkerNotStarted, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Corvanta!"},
        {kStatusReferenceMissing, "Reference Number Missing."},
        {kStatusNoRequestId, "Corvanta is Being Requested to ShutDown Restart Ravelor!"},
        {kStatusFieldTransactionType, "Transaction Type"},
        {100202, "Operator Id"},
        {100203, "Memo"},
        {kStatusFieldAccountNumber, "Account Number"},
        {kStatusFieldExpirationDate, "Expiration Date"},
        {kStatusFieldAuthCode, "Auth Code"},
        {kStatusFieldReferenceNumber, "Reference Number"},
        {kStatusFieldAuthAmount, "Auth Amount"},
        {100209, "Cash Back Amount"},
        {100210, "Gratuity Amount"},
        {kStatusFieldPurchaseAmount, "Purchase Amount"},
        {100212, "Mag Stripe"},
        {100213, "Pin Block"},
        {100214, "DervdKey"},
        {100215, "State Code"},
        {100216, "Date of Birth"},
        {100218, "Routing #"},
        {kStatusFieldTranCode, "Invalid TranCode."},
        {100220, "Merchant ID."},
        {kStatusFieldTStreamType, "TStream Type."},
        {100222, "Batch Number"},
        {100223, "Batch Item Count."},
        {100224, "MICR Input Type"},
        {100225, "Driver's License"},
        {100226, "Sequence Number"},
        {100228, "Card Type"},
        {100230, "Tax Amount"},
        {100231, "MAC Value"},
        {100232, "Account Selection"},
        {100233, "Sequence Number"},
        {kStatusFieldFormat, "Format"},
        {kStatusFieldPoints, "Points(x)"},
        {kStatusFieldUnits, "Units(x)"},
        {kStatusFieldPrice, "Price(x)"},
        {kStatusFieldPromoId, "PromoID(x)"},
};

constexpr bool SortedByCode()
{
    for (std::size_t i = 1; i < std::size(kStatusTable); ++i)
        if (kStatusTable[i - 1].code >= kStatusTable[i].code)
            return false;
    return true;
}
static_assert(SortedByCode(), "the lookup below needs the table sorted by code");

} // namespace

bool LookupStatusText(int code, std::string& text)
{
    auto it = std::lower_bound(std::begin(kStatusTable), std::end(kStatusTable), code,
                               [](const StatusRow& row, int c) { return row.code < c; });
    if (it == std::end(kStatusTable) || it->code != code) {
        text.clear();
        return false;
    }
    text = it->text ? it->text : "";
    return true;
}

std::string ErrorReplyText(int& status, const std::string& exchangeErrorText)
{
    std::string text;
    if (!LookupStatusText(status, text)) {
        status = kStatusUndefined;
        text = "Error to be defined.";
    } else if (status == kStatusExchangeError) {
        // A lane is never told of a failure without a word of what it was.
        text = exchangeErrorText.empty() ? kExchangeFailedText : exchangeErrorText;
    }
    if (status > 100200 && status < 100239)
        text = "Invalid Field - " + text;
    return text;
}
