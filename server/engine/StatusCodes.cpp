#include "server/engine/StatusCodes.h"

#include <algorithm>
#include <iterator>

namespace {

struct StatusRow {
    int code;
    const char* text; // nullptr: the text comes from the record
};

// Sorted by code. The texts are what lanes already parse and show; keep them byte for
// byte, odd spelling and the trailing blank of 1004 included.
constexpr StatusRow kStatusTable[] = {
        {100, "Card Type Not Accepted"},
        {1001, "General Failure."},
        {1003, "Invalid Command Format."},
        {1004, "Insufficient Fields "},
        {1006, "REZAR API Not Initialized."},
        {1007, "Timeout on Response"},
        {1010, "User Abort."},
        {1011, "Empty command string."},
        {4001, "Unable To Parse Rezar Response."},
        {4002, "Unable to parse response from REZAR(Tran Type not distinguishable)."},
        {4003, nullptr},
        {4004, "Weak Encryption Request NOT supported."},
        {4005, "Clear Text Request NOT supported."},
        {4006, "Old Client NOT Supported"},
        {4010, "Unrecognized Request Format."},
        {4011, "Error occured while decrypting request."},
        {4017, "Invalid Check Digit. Check Acct Number."},
        {4018, "Merchant ID Missing."},
        {4019, "TStream Type Missing."},
        {4020, "Internal Server Error! Could Not Encrypt Response CALL PROVIDER."},
        {4021, "Data MUST BE Magnetically Entered."},
        {4022, "Invoice Number Missing."},
        {4023, "Data MUST BE MICR (Magnetic or Manual)."},
        {4024, "Internal Server Error - Auth Thread Failed to Start Retry Trans/Restart Corvanta!"},
        {4025, "Reference Number Missing."},
        {4027, "Corvanta is Being Requested to ShutDown Restart Ravelor!"},
        {100201, "Transaction Type"},
        {100202, "Operator Id"},
        {100203, "Memo"},
        {100204, "Account Number"},
        {100205, "Expiration Date"},
        {100206, "Auth Code"},
        {100207, "Reference Number"},
        {100208, "Auth Amount"},
        {100209, "Cash Back Amount"},
        {100210, "Gratuity Amount"},
        {100211, "Purchase Amount"},
        {100212, "Mag Stripe"},
        {100213, "Pin Block"},
        {100214, "DervdKey"},
        {100215, "State Code"},
        {100216, "Date of Birth"},
        {100218, "Routing #"},
        {100219, "Invalid TranCode."},
        {100220, "Merchant ID."},
        {100221, "TStream Type."},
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
        {100234, "Format"},
        {100235, "Points(x)"},
        {100236, "Units(x)"},
        {100237, "Price(x)"},
        {100238, "PromoID(x)"},
};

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
